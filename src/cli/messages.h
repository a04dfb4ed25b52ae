// SPDX-License-Identifier: MIT
#pragma once
// Turns what the library reports (the reports the command's streams and
// outputs hold, and the message boxes of the few entry points that show
// them) into one-line errors for stderr. The line is chosen by the number of
// the report, not by its text, and names the file as the user gave it.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace quaver::cli {

// Every error line of the command starts with this.
constexpr const char* kPrefix = "quaver: ";

// Prints "quaver: " + text to stderr as one line.
void print_error(const std::string& text);

// What to say about `path` (a file the library opened, shown as `shown`)
// when no Layer III frame was found in it: which kind of MPEG audio it is
// when that is the reason, else that none was found.
std::string no_layer3_reason(const std::string& path);

// What the command says where a stream goes on in another format, which
// its output cannot hold: "NAME: changes to 22050 Hz, 1 channel at
// 0:20.036: the rest is not written" (`seconds` of audio before the change).
std::string format_change_line(const std::string& shown, unsigned sample_rate, unsigned channels, double seconds);

// Whether a Decoder's PCM after a change of the stream's format is still
// the output's format (another rate converted to the same one, a channel
// choice that gives one channel of either): then the output goes on.
// (A quaver::PcmFormat; a template, so that this header needs no Decoder.)
template <typename PcmFormat>
bool same_format(const PcmFormat& a, const PcmFormat& b) {
    return a.channels == b.channels && a.sample_rate == b.sample_rate && a.sample_format == b.sample_format;
}

class MessageLines {
 public:
    // Messages about the library's name for a file show the user's name for it
    // (standard input is read through a temporary copy, for instance).
    void name_file(const std::string& library_name, const std::string& shown_name);
    // The same for an input read once, as its bytes arrived: what it held is
    // gone, so a missing header is told without opening it again (a FIFO's
    // open would wait for another writer).
    void name_stream(const std::string& library_name, const std::string& shown_name);
    // The error line for a box, without the prefix; empty for a box that only
    // repeats what the line before it said (the header failure that follows a
    // failed open).
    std::string line(const platform::MessageBoxInfo& box);
    // The same for a report, which says what its box would.
    std::string line(const platform::Report& report);

 private:
    std::string shown(const char* file) const;

    std::map<std::string, std::string> names_;
    std::set<std::string> streams_;  // library names of inputs read once
    std::string failed_open_;  // file whose open failed, so its header failure is no news
};

// Prints the reports of the library as error lines on stderr (from
// whichever thread tells them), and counts them. The command may keep one
// status line drawn (progress, a clock); an error line first ends it.
class MessagePrinter {
 public:
    MessagePrinter() = default;
    MessagePrinter(const MessagePrinter&) = delete;
    MessagePrinter& operator=(const MessagePrinter&) = delete;

    // See MessageLines::name_file and name_stream.
    void name_file(const std::string& library_name, const std::string& shown_name);
    void name_stream(const std::string& library_name, const std::string& shown_name);
    // Prints the line of each report (or box) and counts it.
    void tell(const std::vector<platform::Report>& reports);
    void tell(const platform::MessageBoxInfo& box);
    // Reports and boxes told so far.
    unsigned count();
    // Prints "quaver: " + line, below any status line.
    void error(const std::string& line);
    // Redraws the one status line.
    void status(const std::string& text);
    // Prints `text` (whole lines) in the status line's place; the status
    // line is drawn again below it by the next status().
    void note(const std::string& text);
    // Ends the status line, leaving it as last drawn.
    void end_status();

 private:
    void print(const std::string& line);  // with lock_ held

    std::mutex lock_;
    MessageLines lines_;
    unsigned count_ = 0;
    bool mid_line_ = false;
};

// While it lives, the library's message boxes are told by `printer`, each
// answered OK: around the entry points whose work is to show them (the
// workers of quaver play, which tell what their sound output refuses, and the
// windows' commands).
class BoxesAsLines {
 public:
    explicit BoxesAsLines(MessagePrinter& printer);
    ~BoxesAsLines();
    BoxesAsLines(const BoxesAsLines&) = delete;
    BoxesAsLines& operator=(const BoxesAsLines&) = delete;

 private:
    platform::MessageBoxInfoPresenter previous_;
};

}  // namespace quaver::cli
