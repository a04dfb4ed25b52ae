// SPDX-License-Identifier: MIT
// The progress line: its layout at any width, and that it is drawn on a
// terminal only.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/progress.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

using cli::clock_text;
using cli::progress_line;

TEST(ProgressLine, ClockAndLayout) {
    EXPECT_EQ(clock_text(0.0), "0:00.0");
    EXPECT_EQ(clock_text(61.25), "1:01.2");
    EXPECT_EQ(clock_text(3725.0), "1:02:05.0");

    EXPECT_EQ(progress_line(30.0, 120.0, 42.0, 80),
              "[##########...............................]  25% time=0:30.0/2:00.0 speed=42.0x");
    // Every width gives a line that leaves the last column free; a narrow
    // terminal drops the bar first, then cuts the numbers.
    for (unsigned columns : {200u, 80u, 60u, 45u, 20u, 1u}) {
        SCOPED_TRACE(columns);
        const std::string line = progress_line(59.9, 60.0, 123.4, columns);
        EXPECT_LE(line.size(), columns > 1 ? columns - 1 : 0);
        if (columns >= 60) {
            EXPECT_EQ(line.size(), columns - 1);
        }
    }
    EXPECT_EQ(progress_line(10.0, 5.0, 1.0, 80).find("100% time=0:05.0/0:05.0"), 45u);  // never past the end
    EXPECT_EQ(progress_line(3.0, 0.0, 1.5, 80), " time=0:03.0 speed=1.5x");  // total unknown
}

// Runs quaver with stderr on a pseudo-terminal of `columns` columns; what the
// terminal showed.
std::string on_terminal(const std::vector<std::string>& args, unsigned short columns) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    const std::string slave_name = ::ptsname(master);
    const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    struct winsize ws {};
    ws.ws_col = columns;
    ws.ws_row = 24;
    ::ioctl(slave, TIOCSWINSZ, &ws);

    Process p(args, scratch_dir(), "/dev/null", slave);
    ::close(slave);

    std::string shown;
    char buf[4096];
    for (;;) {
        struct pollfd p {master, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;
        const ssize_t got = ::read(master, buf, sizeof buf);
        if (got <= 0) break;  // the program has ended and closed the terminal
        shown.append(buf, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(p.wait().status, 0) << shown;
    ::close(master);
    return shown;
}

TEST(ProgressLine, DrawnOnATerminalWithinItsWidth) {
    const std::string shown =
        on_terminal({"decode", data_path("corpus/l3_22k_mono_24_long60s.mp3"), "-o", scratch_dir() + "/x.wav"}, 64);
    EXPECT_NE(shown.find("speed="), std::string::npos) << shown;
    EXPECT_NE(shown.find("100% time=1:00.0/1:00.0"), std::string::npos) << shown;
    // Each redraw starts with a carriage return and clears what is behind it.
    std::size_t at = 0;
    int redraws = 0;
    while ((at = shown.find('\r', at)) != std::string::npos) {
        const std::size_t end = shown.find_first_of("\x1b\r\n", at + 1);
        if (end != std::string::npos && shown[end] == '\x1b') {
            EXPECT_LE(end - at - 1, 63u);
            ++redraws;
        }
        ++at;
    }
    EXPECT_GE(redraws, 1);
    // -q draws nothing, not even on a terminal.
    const std::string quiet =
        on_terminal({"decode", "-q", data_path("corpus/l3_22k_mono_24_long60s.mp3"), "-o", scratch_dir() + "/y.wav"}, 64);
    EXPECT_EQ(quiet, "");
}

// The manual page names every option the commands take.
TEST(Manual, DescribesEveryOption) {
    std::ifstream f(std::string(QUAVER_SOURCE_DIR) + "/man/quaver.1");
    ASSERT_TRUE(f) << "man/quaver.1 missing";
    const std::string man((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string roff_free;
    for (std::size_t i = 0; i < man.size(); ++i) {
        if (man[i] == '\\' && i + 1 < man.size() && man[i + 1] == '-') continue;  // "\-" is "-"
        roff_free += man[i];
    }
    for (const char* command : {"info", "decode", "play", "pcm", "player", "decoder"}) {
        const CliResult help = run_quaver({command, "--help"});
        std::size_t at = 0;
        while ((at = help.out.find("--", at)) != std::string::npos) {
            const std::size_t end = help.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
            const std::string option = help.out.substr(at, end - at);
            if (option.size() > 2) {
                EXPECT_NE(roff_free.find(option), std::string::npos) << command << " " << option;
            }
            at = end;
        }
    }
}

}  // namespace
}  // namespace quaver::test
