// SPDX-License-Identifier: MIT
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quaver::cli {

// Builds the text of the progress line and limits how often it is redrawn. StatusLine::show()
// works out the speed from the wall time since the object was made, asks terminal_columns() for
// the width and sends the result of progress_line() to the printer. Its lock covers the timing
// state and the drawing together, so calls from several threads take turns.
std::string clock_text(double seconds, bool with_tenths) {
    // Written as a negation so that NaN, for which every ordered comparison is false, becomes 0
    // too; converting it to an integer would be undefined.
    if (!(seconds >= 0.0)) seconds = 0.0;
    // Cut, not rounded: 3661.25 s gives 36612 tenths, so s is 3661 and the text "1:01:01.2".
    const auto tenths = static_cast<std::uint64_t>(seconds * 10.0);
    const std::uint64_t s = tenths / 10;
    char buf[48];
    if (!with_tenths) {
        if (s >= 3600)
            std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                          static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
        else
            std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                          static_cast<unsigned long long>(s % 60));
        return buf;
    }
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu.%llu",
                      static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s / 60 % 60),
                      static_cast<unsigned long long>(s % 60),
                      static_cast<unsigned long long>(tenths % 10));
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu.%llu", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60),
                      static_cast<unsigned long long>(tenths % 10));
    return buf;
}

std::string progress_line(double elapsed, double total, double speed, unsigned columns) {
    // Keeps the percentage at 100 or below and `filled` within the bar; a larger value would make
    // bar - filled wrap round.
    if (total > 0.0) elapsed = std::min(elapsed, total);
    char numbers[96];
    if (total > 0.0) {
        std::snprintf(numbers, sizeof numbers, " %3u%% time=%s/%s speed=%.1fx",
                      static_cast<unsigned>(elapsed * 100.0 / total), clock_text(elapsed).c_str(),
                      clock_text(total).c_str(), speed);
    } else {
        std::snprintf(numbers, sizeof numbers, " time=%s speed=%.1fx", clock_text(elapsed).c_str(),
                      speed);
    }
    std::string line = numbers;
    // The last column stays free: writing into it makes some terminals wrap.
    const std::size_t room = columns > 1 ? columns - 1 : 0;
    // When the numbers alone take all the room they are cut to it; 0 or 1 columns give an empty
    // line.
    if (line.size() >= room) return line.substr(0, room);
    const std::size_t bar = room - line.size() - 2;
    if (total > 0.0 && bar >= 10) {
        // Rounded down, so the bar is full only at the end: half of 41 columns is 20 '#' and 21
        // '.'.
        const auto filled = static_cast<std::size_t>(elapsed / total * static_cast<double>(bar));
        line = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "]" + line;
    }
    return line;
}

unsigned terminal_columns() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* c = std::getenv("COLUMNS")) {
        // Text that does not start with a number gives 0, which the range check turns away,
        // leaving the default of 80.
        const long n = std::strtol(c, nullptr, 10);
        if (n > 0 && n < 10000) return static_cast<unsigned>(n);
    }
    return 80;
}

void StatusLine::show(double elapsed, double total, bool force) {
    if (!enabled_) return;
    std::lock_guard lk(lock_);
    const auto now = std::chrono::steady_clock::now();
    // The first call passes because drawn_ is still false. A skipped call leaves last_ alone, so
    // the 100 ms count from the last line drawn.
    if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double wall = std::chrono::duration<double>(now - start_).count();
    // 30 s of audio after 2 s of wall time is 15.0x; the test avoids dividing by zero.
    const double speed = wall > 0.0 ? elapsed / wall : 0.0;
    out_.status(progress_line(elapsed, total, speed, terminal_columns()));
    drawn_ = true;
}

}  // namespace quaver::cli
