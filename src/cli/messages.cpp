// SPDX-License-Identifier: MIT
#include "cli/messages.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "res/strings.h"
#include "stream/measure.h"

namespace quaver::cli {

std::string format_change_line(const std::string& shown, unsigned sample_rate, unsigned channels, double seconds) {
    // The negated test catches NaN as well as negatives, since NaN fails each comparison;
    // converting either to an unsigned integer would be undefined.
    if (!(seconds >= 0.0)) seconds = 0.0;
    // Rounding to whole milliseconds comes before the split into fields, so a carry reaches the
    // seconds and minutes: 59.9996 becomes 60000 ms and prints as 1:00.000, not 0:59.1000.
    const auto ms = static_cast<unsigned long long>(seconds * 1000.0 + 0.5);
    const unsigned long long s = ms / 1000;
    char at[48];
    // The hours field appears from one hour on: 3725.5 s gives s = 3725 and prints 1:02:05.500,
    // while 20.036 s prints 0:20.036.
    if (s >= 3600)
        std::snprintf(at, sizeof at, "%llu:%02llu:%02llu.%03llu", s / 3600, s / 60 % 60, s % 60, ms % 1000);
    else
        std::snprintf(at, sizeof at, "%llu:%02llu.%03llu", s / 60, s % 60, ms % 1000);
    return shown + ": changes to " + std::to_string(sample_rate) + " Hz, " + std::to_string(channels) +
           (channels == 1 ? " channel" : " channels") + " at " + at + ": the rest is not written";
}

void print_error(const std::string& text) {
    std::fprintf(stderr, "%s%s\n", kPrefix, text.c_str());
    std::fflush(stderr);
}

namespace {

// A RIFF WAVE file whose format chunk says PCM (plain or extensible).
bool is_pcm_wave(const std::string& path) {
    // The first 4096 bytes are all that is searched; a format chunk that starts beyond them gives
    // false.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    unsigned char b[4096];
    const std::size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    if (n < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return false;
    // Chunks start after the 12-byte RIFF header. Ten bytes must remain because the body reads an
    // 8-byte chunk header and the 2-byte format tag behind it.
    for (std::size_t at = 12; at + 10 <= n;) {
        // The top byte is widened to unsigned first; as a promoted int, a value of 0x80 or more
        // shifted by 24 would run into the sign bit.
        const std::uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | static_cast<std::uint32_t>(b[at + 7]) << 24;
        if (std::memcmp(b + at, "fmt ", 4) == 0) {
            const unsigned tag = b[at + 8] | b[at + 9] << 8;
            return tag == 1 || tag == 0xFFFE;
        }
        // A chunk larger than what was read leaves no later chunk in the buffer. Stopping here
        // also keeps the 32-bit sum below from wrapping, which could leave the walk going round in
        // place.
        if (size > n) break;
        // Chunk bodies are padded to an even length: a 25-byte chunk at 12 puts the next one at 12
        // + 8 + 25 + 1 = 46.
        at += 8 + size + (size & 1u);
    }
    return false;
}

}  // namespace

namespace {

// stat only: a FIFO is not opened again.
bool empty_file(const std::string& path) {
    struct stat st {};
    // A pipe has no size to tell; whatever came through it has been read.
    return ::stat(path.c_str(), &st) == 0 && st.st_size == 0 && !S_ISFIFO(st.st_mode);
}

}  // namespace

// The checks run from the plainest cause to the most general, and the first match wins. They open
// the file by its path, so line() does not come here for inputs marked by name_stream().
std::string no_layer3_reason(const std::string& path) {
    if (empty_file(path)) return "the file is empty";
    if (is_pcm_wave(path)) return "a RIFF WAVE file of PCM audio, not MP3 (play it with quaver play)";
    switch (stream::classify_unplayable(path.c_str())) {
        case stream::Unplayable::FreeFormat:
            return "MPEG audio with a free-format bit rate, which cannot be decoded";
        case stream::Unplayable::Mpeg25:
            return "MPEG-2.5 audio (8 to 12 kHz) in frames of a kind not decoded";
        case stream::Unplayable::OtherLayers:
            return "MPEG audio of Layer I or II only, in frames of a kind not decoded";
        case stream::Unplayable::None: break;
    }
    return "no MPEG audio frame found";
}

void MessageLines::name_file(const std::string& library_name, const std::string& shown_name) {
    names_[library_name] = shown_name;
    // A library name may be used again for another input, so the mark an earlier name_stream()
    // left must go.
    streams_.erase(library_name);
}

void MessageLines::name_stream(const std::string& library_name, const std::string& shown_name) {
    names_[library_name] = shown_name;
    streams_.insert(library_name);
}

std::string MessageLines::shown(const char* file) const {
    // An empty result makes line() leave out the "NAME: " prefix.
    if (file == nullptr) return {};
    const auto it = names_.find(file);
    return it == names_.end() ? std::string(file) : it->second;
}

// The result depends on earlier calls through failed_open_, so boxes must be passed in the order
// they occurred.
std::string MessageLines::line(const platform::MessageBoxInfo& box) {
    const std::string file = shown(box.file);
    const std::string about = file.empty() ? std::string() : file + ": ";
    switch (box.id) {
        case platform::MSG_OPEN_FAILED:
            failed_open_ = box.file ? box.file : "";
            return about + "cannot be opened";
        case platform::MSG_NO_FIRST_HEADER:
        case platform::MSG_NO_HEADER_FOR:
            // An empty line tells the caller to print nothing. The comparison uses the library's
            // name, as stored at the failed open, not the shown one.
            if (box.file != nullptr && failed_open_ == box.file) return {};
            if (box.file != nullptr && streams_.count(box.file) != 0)
                return about + (empty_file(box.file) ? "the file is empty" : "no MPEG audio frame found");
            return about + no_layer3_reason(box.file ? box.file : "");
        case platform::MSG_READ_FAILED: return about + "reading failed";
        case platform::MSG_SEARCH_LIMIT:
            // The header failure that follows says nothing new.
            failed_open_ = box.file ? box.file : "";
            return about + "no MPEG audio header in the first 16 MiB, and the input has no end to stop the search";
        case platform::MSG_SAMPLE_RATE: return about + "sampling frequency not supported";
        case res::IDS_OPEN_FAILED: return about + "cannot be created";
        case res::IDS_WRITE_FAILED:
        case platform::MSG_WRITE_ADVANCE: return about + "writing failed";
        case res::IDS_CLOSE_FILE_FAILED: return about + "closing failed";
        default: break;
    }
    // Other ids fall back to the box's own text, led by its caption unless that is the default
    // one.
    std::string out = about;
    if (box.caption != nullptr && std::strcmp(box.caption, platform::kDefaultCaption) != 0)
        out += std::string(box.caption) + ": ";
    return out + (box.text ? box.text : "");
}

std::string MessageLines::line(const platform::Report& report) {
    platform::MessageBoxInfo box;
    box.text = report.text.c_str();
    // An empty caption is replaced by the default so that line() skips it rather than printing a
    // bare ": ".
    box.caption = report.caption.empty() ? platform::kDefaultCaption : report.caption.c_str();
    box.flags = report.flags;
    box.id = report.id;
    // The box borrows its strings from the report, which outlives the call below.
    box.file = report.file ? report.file->c_str() : nullptr;
    return line(box);
}

void MessagePrinter::print(const std::string& line) {
    // The newline leaves the status text standing and starts the error on a line of its own.
    if (mid_line_) std::fputc('\n', stderr);
    mid_line_ = false;
    print_error(line);
}

void MessagePrinter::tell(const std::vector<platform::Report>& reports) {
    // Held for the whole batch, so lines from other threads cannot fall between its reports.
    std::lock_guard lk(lock_);
    for (const platform::Report& r : reports) {
        // Counted before the line is made, so a report whose line is suppressed still counts.
        ++count_;
        const std::string line = lines_.line(r);
        if (!line.empty()) print(line);
    }
}

void MessagePrinter::tell(const platform::MessageBoxInfo& box) {
    std::lock_guard lk(lock_);
    ++count_;
    const std::string line = lines_.line(box);
    if (!line.empty()) print(line);
}

// The presenter keeps a reference to the printer, which must outlive this object. Nested objects
// must end in reverse order, as each puts back the presenter it found.
BoxesAsLines::BoxesAsLines(MessagePrinter& printer) {
    previous_ = platform::set_message_box_info_presenter([&printer](const platform::MessageBoxInfo& box) {
        printer.tell(box);
        return static_cast<int>(platform::IDOK);
    });
}

BoxesAsLines::~BoxesAsLines() { platform::set_message_box_info_presenter(previous_); }

void MessagePrinter::name_file(const std::string& library_name, const std::string& shown_name) {
    std::lock_guard lk(lock_);
    lines_.name_file(library_name, shown_name);
}

void MessagePrinter::name_stream(const std::string& library_name, const std::string& shown_name) {
    std::lock_guard lk(lock_);
    lines_.name_stream(library_name, shown_name);
}

unsigned MessagePrinter::count() {
    std::lock_guard lk(lock_);
    return count_;
}

// Leaves count_ alone, which covers told reports and boxes, not the command's own errors.
void MessagePrinter::error(const std::string& line) {
    std::lock_guard lk(lock_);
    print(line);
}

void MessagePrinter::status(const std::string& text) {
    std::lock_guard lk(lock_);
    // \r and clearing to the end of the line: the line may have got shorter.
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    // No newline was written, so the next print(), note() or end_status() has to deal with the
    // open line.
    mid_line_ = true;
}

// Unlike an error, this erases the status line. The text goes out as given, so it must end in a
// newline, or the next status() would draw over its last line.
void MessagePrinter::note(const std::string& text) {
    std::lock_guard lk(lock_);
    if (mid_line_) std::fputs("\r\x1b[K", stderr);
    mid_line_ = false;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void MessagePrinter::end_status() {
    std::lock_guard lk(lock_);
    // Does nothing when no status line is open, so repeated calls add no blank lines.
    if (mid_line_) std::fputc('\n', stderr);
    mid_line_ = false;
}

}  // namespace quaver::cli
