#include "cli/messages.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "res/strings.h"
#include "stream/measure.h"

namespace quaver::cli {

void print_error(const std::string& text) {
    std::fprintf(stderr, "%s%s\n", kPrefix, text.c_str());
    std::fflush(stderr);
}

std::string no_layer3_reason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size == 0) return "the file is empty";
    switch (stream::classify_unplayable(path.c_str())) {
        case stream::Unplayable::FreeFormat:
            return "MPEG audio with a free-format bit rate, which cannot be decoded";
        case stream::Unplayable::Mpeg25:
            return "MPEG-2.5 audio (8 to 12 kHz), which cannot be decoded";
        case stream::Unplayable::OtherLayers:
            return "MPEG audio of Layer I or II only; only Layer III is decoded";
        case stream::Unplayable::None: break;
    }
    return "no MPEG audio frame found";
}

void MessageLines::name_file(const std::string& library_name, const std::string& shown_name) {
    names_[library_name] = shown_name;
}

std::string MessageLines::shown(const char* file) const {
    if (file == nullptr) return {};
    const auto it = names_.find(file);
    return it == names_.end() ? std::string(file) : it->second;
}

std::string MessageLines::line(const platform::MessageBoxInfo& box) {
    const std::string file = shown(box.file);
    const std::string about = file.empty() ? std::string() : file + ": ";
    switch (box.id) {
        case platform::MSG_OPEN_FAILED:
            failed_open_ = box.file ? box.file : "";
            return about + "cannot be opened";
        case platform::MSG_NO_FIRST_HEADER:
        case platform::MSG_NO_HEADER_FOR:
            if (box.file != nullptr && failed_open_ == box.file) return {};
            return about + no_layer3_reason(box.file ? box.file : "");
        case platform::MSG_READ_FAILED: return about + "reading failed";
        case platform::MSG_SAMPLE_RATE: return about + "sampling frequency not supported";
        case res::IDS_OPEN_FAILED: return about + "cannot be created";
        case res::IDS_WRITE_FAILED:
        case platform::MSG_WRITE_ADVANCE: return about + "writing failed";
        case res::IDS_CLOSE_FILE_FAILED: return about + "closing failed";
        default: break;
    }
    std::string out = about;
    if (box.caption != nullptr && std::strcmp(box.caption, platform::kDefaultCaption) != 0)
        out += std::string(box.caption) + ": ";
    return out + (box.text ? box.text : "");
}

MessagePrinter::MessagePrinter() {
    previous_ = platform::set_message_box_info_presenter([this](const platform::MessageBoxInfo& box) {
        std::lock_guard lk(lock_);
        ++count_;
        const std::string line = lines_.line(box);
        if (line.empty()) return static_cast<int>(platform::IDOK);
        if (mid_line_) std::fputc('\n', stderr);
        mid_line_ = false;
        print_error(line);
        return static_cast<int>(platform::IDOK);
    });
}

MessagePrinter::~MessagePrinter() { platform::set_message_box_info_presenter(previous_); }

void MessagePrinter::name_file(const std::string& library_name, const std::string& shown_name) {
    std::lock_guard lk(lock_);
    lines_.name_file(library_name, shown_name);
}

unsigned MessagePrinter::count() {
    std::lock_guard lk(lock_);
    return count_;
}

void MessagePrinter::error(const std::string& line) {
    std::lock_guard lk(lock_);
    if (mid_line_) std::fputc('\n', stderr);
    mid_line_ = false;
    print_error(line);
}

void MessagePrinter::status(const std::string& text) {
    std::lock_guard lk(lock_);
    // \r and clearing to the end of the line: the line may have got shorter.
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    mid_line_ = true;
}

void MessagePrinter::end_status() {
    std::lock_guard lk(lock_);
    if (mid_line_) std::fputc('\n', stderr);
    mid_line_ = false;
}

}  // namespace quaver::cli
