#include "platform/message_box.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "res/strings.h"

namespace quaver::platform {

namespace {

int print_to_stderr(const char* text, const char* caption, unsigned /*flags*/) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  return IDOK;
}

struct PresenterSlot {
  std::mutex lock;
  MessageBoxPresenter presenter = print_to_stderr;
};

PresenterSlot& slot() {
  static auto* s = new PresenterSlot;  // boxes may still be shown during exit
  return *s;
}

}  // namespace

MessageBoxPresenter set_message_box_presenter(MessageBoxPresenter p) {
  if (!p) p = print_to_stderr;
  auto& s = slot();
  std::lock_guard lk(s.lock);
  return std::exchange(s.presenter, std::move(p));
}

int message_box(const char* text, const char* caption, unsigned flags) {
  MessageBoxPresenter p;
  {
    auto& s = slot();
    std::lock_guard lk(s.lock);
    p = s.presenter;
  }
  // Shown without the lock: a box waits for the user, and other threads may
  // show boxes or swap the presenter meanwhile.
  return p(text ? text : "", caption ? caption : kDefaultCaption, flags);
}

int message_box_id(unsigned string_id, unsigned flags) {
  const char* text = quaver::res::load_string(string_id);
  return message_box(text ? text : "", kDefaultCaption, flags);
}

}  // namespace quaver::platform
