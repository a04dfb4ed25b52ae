// SPDX-License-Identifier: MIT
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "res/strings.h"

namespace quaver::platform {

namespace {

// The answer is IDOK whatever buttons the flags ask for, because nobody can be asked here.
int print_to_stderr(const MessageBoxInfo& box) {
    std::fprintf(stderr, "%s: %s\n", box.caption, box.text);
    std::fflush(stderr);
    return IDOK;
}

// The lock guards the presenter, which any thread may replace; it starts with the stderr one, so
// there is something to call from the beginning.
struct PresenterSlot {
    std::mutex lock;
    MessageBoxInfoPresenter presenter = print_to_stderr;
};

PresenterSlot& slot() {
    static auto* s = new PresenterSlot;  // boxes may still be shown during exit
    return *s;
}

// Works on its own copy of the box, so filling in null strings does not touch the caller's.
// Presenters therefore receive non-null text and caption, but `file` may still be null.
int show(MessageBoxInfo box) {
    MessageBoxInfoPresenter p;
    {
        auto& s = slot();
        std::lock_guard lk(s.lock);
        p = s.presenter;
    }
    if (box.text == nullptr) box.text = "";
    if (box.caption == nullptr) box.caption = kDefaultCaption;
    // Shown without the lock: a box waits for the user, and other threads may
    // show boxes or swap the presenter meanwhile.
    return p(box);
}

}  // namespace

MessageBoxInfoPresenter set_message_box_info_presenter(MessageBoxInfoPresenter p) {
    // The slot must never hold an empty function, since show() calls it unchecked.
    if (!p) p = print_to_stderr;
    auto& s = slot();
    std::lock_guard lk(s.lock);
    return std::exchange(s.presenter, std::move(p));
}

MessageBoxPresenter set_message_box_presenter(MessageBoxPresenter p) {
    // Left empty when `p` is empty, which makes the call below restore the default.
    MessageBoxInfoPresenter wrapped;
    if (p) {
        wrapped = [p = std::move(p)](const MessageBoxInfo& box) {
            return p(box.text, box.caption, box.flags);
        };
    }
    MessageBoxInfoPresenter previous = set_message_box_info_presenter(std::move(wrapped));
    // The old presenter is wrapped to fit the text-only shape, so a box passed through it carries
    // MSG_NONE and no file.
    return [previous = std::move(previous)](const char* text, const char* caption, unsigned flags) {
        MessageBoxInfo box;
        box.text = text;
        box.caption = caption;
        box.flags = flags;
        return previous(box);
    };
}

int message_box(const char* text, const char* caption, unsigned flags) {
    return message_box_about(MSG_NONE, nullptr, text, caption, flags);
}

int message_box_about(unsigned id, const char* file, const char* text, const char* caption, unsigned flags) {
    MessageBoxInfo box;
    box.text = text;
    box.caption = caption;
    box.flags = flags;
    box.id = id;
    box.file = file;
    return show(box);
}

// The string's number doubles as the box's id, so a presenter can recognise the message without
// comparing text.
int message_box_id(unsigned string_id, unsigned flags, const char* file) {
    const char* text = quaver::res::load_string(string_id);
    return message_box_about(string_id, file, text, kDefaultCaption, flags);
}

}  // namespace quaver::platform
