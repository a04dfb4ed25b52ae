#pragma once
// Turns the library's message boxes into lines for stderr.
#include <mutex>
#include <string>

#include "platform/message_box.h"

namespace quaver::cli {

// The library's texts name what failed but not always which file, and its
// header message does not say what was looked for. A line gets the command's
// prefix, the file (unless the text names it), the caption (unless it is the
// default one), the text, and for a file that opened but held no Layer III
// frame an explanation of "Error getting header".
class MessageLines {
 public:
    explicit MessageLines(std::string prefix) : prefix_(std::move(prefix)) {}

    // The file the following messages are about; empty for none.
    void set_file(std::string file);
    std::string line(const char* text, const char* caption);

 private:
    std::string prefix_;
    std::string file_;
    bool open_failed_ = false;  // after a failed open the header message only repeats it
};

// While it lives, the library's message boxes become lines on stderr (from
// whichever thread shows them), each answered OK and counted.
class MessagePrinter {
 public:
    explicit MessagePrinter(std::string prefix);
    ~MessagePrinter();
    MessagePrinter(const MessagePrinter&) = delete;
    MessagePrinter& operator=(const MessagePrinter&) = delete;

    void set_file(std::string file);
    unsigned count();
    // Redraws the one status line; a message that follows starts a fresh line.
    void status(const std::string& text);
    void end_status();

 private:
    platform::MessageBoxPresenter previous_;
    std::mutex lock_;
    MessageLines lines_;
    unsigned count_ = 0;
    bool mid_line_ = false;
};

}  // namespace quaver::cli
