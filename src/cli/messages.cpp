#include "cli/messages.h"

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

}  // namespace quaver::cli
