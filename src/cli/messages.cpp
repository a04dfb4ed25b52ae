#include "cli/messages.h"

#include <cstdio>
#include <cstring>

#include "platform/message_box.h"

namespace quaver::cli {

void MessageLines::set_file(std::string file) {
    file_ = std::move(file);
    open_failed_ = false;
}

std::string MessageLines::line(const char* text, const char* caption) {
    if (text == nullptr) text = "";
    std::string out = prefix_;
    if (!file_.empty() && std::strstr(text, file_.c_str()) == nullptr) out += file_ + ": ";
    if (caption != nullptr && std::strcmp(caption, platform::kDefaultCaption) != 0)
        out += std::string(caption) + ": ";
    out += text;
    const bool opening = std::strncmp(text, "Error opening file", 18) == 0;
    if (!opening && !open_failed_ && std::strcmp(text, "Error getting header") == 0)
        out += " (no MPEG audio Layer III frame found)";
    open_failed_ = open_failed_ || opening;
    return out;
}

MessagePrinter::MessagePrinter(std::string prefix) : lines_(std::move(prefix)) {
    previous_ = platform::set_message_box_presenter([this](const char* text, const char* caption, unsigned) {
        std::lock_guard lk(lock_);
        ++count_;
        if (mid_line_) std::fputc('\n', stderr);
        mid_line_ = false;
        std::fprintf(stderr, "%s\n", lines_.line(text, caption).c_str());
        std::fflush(stderr);
        return static_cast<int>(platform::IDOK);
    });
}

MessagePrinter::~MessagePrinter() { platform::set_message_box_presenter(previous_); }

void MessagePrinter::set_file(std::string file) {
    std::lock_guard lk(lock_);
    lines_.set_file(std::move(file));
}

void MessagePrinter::status(const std::string& text) {
    std::lock_guard lk(lock_);
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    mid_line_ = true;
}

void MessagePrinter::end_status() {
    std::lock_guard lk(lock_);
    if (mid_line_) std::fputc('\n', stderr);
    mid_line_ = false;
}

unsigned MessagePrinter::count() {
    std::lock_guard lk(lock_);
    return count_;
}

}  // namespace quaver::cli
