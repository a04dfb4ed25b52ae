// SPDX-License-Identifier: MIT
#pragma once
// Turns the library's message boxes into one-line errors for stderr. The
// line is chosen by the box's number, not by its text, and names the file as
// the user gave it.
#include <map>
#include <mutex>
#include <set>
#include <string>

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

 private:
    std::string shown(const char* file) const;

    std::map<std::string, std::string> names_;
    std::set<std::string> streams_;  // library names of inputs read once
    std::string failed_open_;  // file whose open failed, so its header failure is no news
};

// While it lives, the library's message boxes become error lines on stderr
// (from whichever thread shows them), each answered OK and counted. The
// command may keep one status line drawn (progress, a clock); an error line
// first ends it.
class MessagePrinter {
 public:
    MessagePrinter();
    ~MessagePrinter();
    MessagePrinter(const MessagePrinter&) = delete;
    MessagePrinter& operator=(const MessagePrinter&) = delete;

    // See MessageLines::name_file and name_stream.
    void name_file(const std::string& library_name, const std::string& shown_name);
    void name_stream(const std::string& library_name, const std::string& shown_name);
    // Boxes shown so far.
    unsigned count();
    // Prints "quaver: " + line, below any status line.
    void error(const std::string& line);
    // Redraws the one status line.
    void status(const std::string& text);
    // Ends the status line, leaving it as last drawn.
    void end_status();

 private:
    platform::MessageBoxInfoPresenter previous_;
    std::mutex lock_;
    MessageLines lines_;
    unsigned count_ = 0;
    bool mid_line_ = false;
};

}  // namespace quaver::cli
