#pragma once
// Turns the library's message boxes into lines for stderr.
#include <string>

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

}  // namespace quaver::cli
