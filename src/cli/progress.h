// SPDX-License-Identifier: MIT
#pragma once
// The progress line of quaver decode: a bar, the audio time decoded and in
// all, and the speed (seconds of audio per second of wall time). It fits the
// terminal's width and draws nothing when disabled (stderr no terminal, -q).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "cli/messages.h"

namespace quaver::cli {

// "m:ss.s", or "h:mm:ss.s" from an hour on.
std::string clock_text(double seconds, bool with_tenths = true);

// The progress line for `columns` columns (at least the numbers, the bar
// takes what is left); elapsed and total in seconds of audio, speed as a
// factor. A total of 0 (not known) gives no bar and no percentage.
std::string progress_line(double elapsed, double total, double speed, unsigned columns);

// The progress line of one run, drawn through the printer that also prints
// the run's errors (which may come from the decoding thread).
class StatusLine {
 public:
    StatusLine(MessagePrinter& out, bool enabled) : out_(out), enabled_(enabled) {}
    // Redraws the line (at most ten times a second unless `force`).
    void show(double elapsed, double total, bool force = false);
    // Ends the progress line, leaving it as last drawn.
    void finish() { out_.end_status(); }
    // Prints an error line below any progress line.
    void error(const std::string& line) { out_.error(line); }

 private:
    MessagePrinter& out_;
    bool enabled_;
    std::mutex lock_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

// Columns of the terminal on stderr; 80 when that is not known.
unsigned terminal_columns();

}  // namespace quaver::cli
