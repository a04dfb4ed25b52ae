// SPDX-License-Identifier: MIT
// quaver play driven by its keys on a pseudo-terminal: stops that get
// through a pause whenever it comes, and the time line after a seek.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

using Clock = std::chrono::steady_clock;

// quaver with a terminal of its own as standard input, output and error
// and as its controlling terminal, so that Ctrl-C is a SIGINT as at a shell.
class OnTerminal {
 public:
    // `input` non-empty: standard input reads that file instead.
    explicit OnTerminal(const std::vector<std::string>& args, const std::string& input = {}) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const std::string slave = ::ptsname(master_);
        std::vector<std::string> all = {QUAVER_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The terminal as a shell would leave it, taken before the program
        // can change it (once forked, it may set its raw mode first).
        termios t{};
        ::tcgetattr(master_, &t);
        saved_ = t;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            const int fd = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
            if (fd < 0) ::_exit(127);
            ::ioctl(fd, TIOCSCTTY, 0);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (fd > 2) ::close(fd);
            if (!input.empty()) {
                const int in = ::open(input.c_str(), O_RDONLY);
                if (in < 0 || ::dup2(in, 0) < 0) ::_exit(127);
                ::close(in);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    bool started() const { return pid_ > 0; }
    void send(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
    // Keeps reading what the program shows for `ms`, or until it ends.
    void pump(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
            char buf[4096];
            const ssize_t got = ::read(master_, buf, sizeof buf);
            if (got <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            shown_.append(buf, static_cast<std::size_t>(got));
        }
    }
    // Reads what the program shows until it has shown `text`; false when it
    // has not after `ms`.
    bool wait_shown(const std::string& text, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (shown_.find(text) == std::string::npos && Clock::now() < end) pump(10);
        return shown_.find(text) != std::string::npos;
    }
    // The exit status (128 + signal), or -1 when it is still running after `ms`.
    int wait_end(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!ended() && Clock::now() < end) pump(10);
        return ended() ? status_ : -1;
    }
    // Whether the program put the terminal back as it found it.
    bool terminal_restored() const {
        termios t{};
        if (::tcgetattr(master_, &t) != 0) return false;
        return (t.c_lflag & (ICANON | ECHO)) == (saved_.c_lflag & (ICANON | ECHO));
    }
    // Whether the terminal is in the program's mode: keys one at a time, unechoed.
    bool raw() const {
        termios t{};
        return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0;
    }
    // Puts the terminal back in the mode it was found in, as a shell does
    // when it takes the terminal back.
    void cook() { ::tcsetattr(master_, TCSANOW, &saved_); }
    void signal(int sig) { ::kill(pid_, sig); }
    // How many times `text` has been shown.
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (std::size_t at = shown_.find(text); at != std::string::npos; at = shown_.find(text, at + 1)) ++n;
        return n;
    }
    // Reads until `text` has been shown `times` times; false after `ms`.
    bool wait_count(const std::string& text, std::size_t times, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (count(text) < times && Clock::now() < end) pump(10);
        return count(text) >= times;
    }
    const std::string& shown() const { return shown_; }

 private:
    bool ended() {
        if (reaped_) return true;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        reaped_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    termios saved_{};
    std::string shown_;
};

// The end of a stream waits for the device to play out what it holds, with
// the block's mutex taken; a pause there used to park that wait, and the stop
// that followed waited for the mutex for ever. Each run pauses at another
// point of the 3 s file (the capture device plays it at its own pace; decoding
// reaches the end long before the device does), then stops with q or Ctrl-C.
TEST(PlayKeys, StopGetsThroughAPauseAtAnyPointOfTheEnd) {
    const std::string mp3 = data_path("l3_44k_mono_tone_3s.mp3");
    struct Run {
        int pause_ms;
        bool ctrl_c;
        std::unique_ptr<OnTerminal> term;
    };
    std::vector<Run> runs;
    for (int at = 300; at <= 3300; at += 250)
        runs.push_back({at, (at / 250) % 2 == 0, nullptr});
    // All at once, each on its own terminal and capture file.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string capture = scratch_dir() + "/stop_" + std::to_string(i) + ".wav";
        runs[i].term = std::make_unique<OnTerminal>(
            std::vector<std::string>{"play", mp3, "--device", "capture:" + capture});
        ASSERT_TRUE(runs[i].term->started());
    }
    const auto t0 = Clock::now();
    auto at = [&](int ms) {
        while (Clock::now() < t0 + std::chrono::milliseconds(ms))
            for (auto& r : runs) r.term->pump(1);
    };
    std::vector<std::pair<int, std::size_t>> events;  // (time, run): pause, then the stop 200 ms on
    for (std::size_t i = 0; i < runs.size(); ++i) {
        events.push_back({runs[i].pause_ms, i});
        events.push_back({runs[i].pause_ms + 200, i});
    }
    std::sort(events.begin(), events.end());
    std::vector<bool> paused(runs.size(), false);
    for (const auto& [ms, i] : events) {
        at(ms);
        if (!paused[i]) {
            runs[i].term->send(" ");
            paused[i] = true;
        } else {
            runs[i].term->send(runs[i].ctrl_c ? "\x03" : "q");
        }
    }
    // Every terminal is read until the end, so that none blocks its program
    // with a full output buffer. A hang never ends; a stop takes a fraction
    // of a second.
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    bool all_ended = false;
    while (!all_ended && Clock::now() < give_up) {
        all_ended = true;
        for (auto& r : runs) all_ended = r.term->wait_end(1) >= 0 && all_ended;
    }
    for (auto& r : runs) {
        SCOPED_TRACE("paused at " + std::to_string(r.pause_ms) + " ms, stopped with " + (r.ctrl_c ? "Ctrl-C" : "q"));
        const int status = r.term->wait_end(0);
        if (r.ctrl_c) {
            // The file may have ended before the key came.
            EXPECT_TRUE(status == 130 || status == 0) << status << "\n" << r.term->shown();
        } else {
            EXPECT_EQ(status, 0) << r.term->shown();
        }
        EXPECT_TRUE(r.term->terminal_restored());
    }
}

// The time line, read off the terminal: every time shown after the seek key
// is at least the target, through a pause and a resume right after the seek.
TEST(PlayKeys, TimeLineStaysAtTheSoughtTimeThroughAPause) {
    const std::string capture = scratch_dir() + "/seek_pause.wav";
    OnTerminal term({"play", data_path("corpus/l3_22k_mono_24_long60s.mp3"), "--device", "capture:" + capture});
    ASSERT_TRUE(term.started());
    // Keys count once playing has begun, which the first time line shows.
    ASSERT_TRUE(term.wait_shown(" / ", 5000)) << term.shown();
    term.send("\x1b[C");
    const std::size_t from = term.shown().size();
    term.pump(150);
    term.send(" ");
    term.pump(700);
    term.send(" ");
    term.pump(1200);
    term.send("q");
    EXPECT_EQ(term.wait_end(5000), 0) << term.shown();
    const std::string after = term.shown().substr(from);
    // "  0:12 / 1:00": minutes and seconds before " / ". Lines drawn before
    // the key was read may still have been on their way; from the first that
    // shows the target on, none goes back.
    int lines = 0;
    for (std::size_t at = after.find(" / "); at != std::string::npos; at = after.find(" / ", at + 3)) {
        const std::size_t colon = after.rfind(':', at);
        const std::size_t start = after.find_last_not_of("0123456789", colon - 1) + 1;
        ASSERT_NE(colon, std::string::npos);
        const int seconds = std::stoi(after.substr(start, colon - start)) * 60 + std::stoi(after.substr(colon + 1, 2));
        if (lines == 0 && seconds < 10) continue;
        EXPECT_GE(seconds, 10) << after;
        ++lines;
    }
    EXPECT_GT(lines, 0) << after;
}

// The right arrow within 10 s of the end asks for a target past it: the
// file ends there as it does at its last frame, with status 0 and no
// message, whether the worker has to walk the frames to find the target
// (44.1 kHz: frames of two sizes) or only places the file (32 kHz, WAVE).
TEST(PlayKeys, SeekPastTheEndEndsTheFileNormally) {
    const std::string wave = WaveBuilder().fmt(2, 44100).chunk("data", std::vector<std::uint8_t>(3 * 176400, 1)).write("3s.wav");
    for (const std::string& file : {data_path("l3_44k_mono_tone_3s.mp3"), data_path("l3_32k_mono_32_cbr.mp3"), wave}) {
        SCOPED_TRACE(file);
        const std::string capture = scratch_dir() + "/past_end.wav";
        OnTerminal term({"play", file, "--device", "capture:" + capture});
        ASSERT_TRUE(term.started());
        // Playing has begun once the time line is shown.
        ASSERT_TRUE(term.wait_shown(" / ", 5000)) << term.shown();
        term.send("\x1b[C");
        EXPECT_EQ(term.wait_end(5000), 0) << term.shown();
        EXPECT_EQ(term.shown().find("quaver:"), std::string::npos) << term.shown();
        EXPECT_TRUE(term.terminal_restored());
    }
}

// n, p within 3 s of the start, p later on: the next file, the previous
// one, and this one from its start, each announced anew.
TEST(PlayKeys, NextPreviousAndRestart) {
    const std::string a = data_path("corpus/l3_22k_mono_24_long60s.mp3");
    const std::string b = data_path("l3_44k_mono_tone_3s.mp3");
    const std::string capture = scratch_dir() + "/next.wav";
    OnTerminal term({"play", a, b, "--device", "capture:" + capture});
    ASSERT_TRUE(term.started());
    const std::string playing_a = "Playing " + a, playing_b = "Playing " + b;
    ASSERT_TRUE(term.wait_shown(" / ", 5000)) << term.shown();
    term.send("n");
    ASSERT_TRUE(term.wait_shown(playing_b, 5000)) << term.shown();
    term.send("<");
    ASSERT_TRUE(term.wait_count(playing_a, 2, 5000)) << term.shown();
    // Playing again (the status line is drawn anew), then more than 3 s into the file.
    const std::size_t drawn = term.shown().size();
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (term.shown().find("vol 100%", drawn) == std::string::npos && Clock::now() < give_up) term.pump(10);
    term.send("\x1b[C");
    ASSERT_TRUE(term.wait_shown("0:1", 5000)) << term.shown();
    term.send("p");
    ASSERT_TRUE(term.wait_count(playing_a, 3, 5000)) << term.shown();
    EXPECT_EQ(term.count(playing_b), 1u) << term.shown();
    term.send("q");
    EXPECT_EQ(term.wait_end(5000), 0) << term.shown();
    EXPECT_TRUE(term.terminal_restored());
}

// The volume keys in the status line, the key list, the file's details and
// a jump to a tenth of the file.
TEST(PlayKeys, VolumeHelpDetailsAndJumps) {
    const std::string file = data_path("corpus/l3_22k_mono_24_long60s.mp3");
    OnTerminal term({"play", file, "--volume", "50", "--device", "capture:" + scratch_dir() + "/vol.wav"});
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_shown("vol 50%", 5000)) << term.shown();
    struct Step {
        const char* keys;
        const char* shown;
    };
    const Step steps[] = {
        {"+", "vol 56%"}, {"+", "vol 63%"}, {"-", "vol 56%"}, {"m", "muted"}, {"m", "vol 56%"},
        {"h", "previous file"}, {"?", "this list of keys"}, {"i", "    MPEG-2 Layer III"}, {"5", "0:3"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        const std::size_t before = term.count(s.shown);
        term.send(s.keys);
        EXPECT_TRUE(term.wait_count(s.shown, before + 1, 5000)) << term.shown();
    }
    term.send("q");
    EXPECT_EQ(term.wait_end(5000), 0) << term.shown();
}

// With the audio on standard input the keys still come from the terminal.
TEST(PlayKeys, KeysComeFromTheTerminalWhenTheAudioIsOnStandardInput) {
    OnTerminal term({"play", "-", "--device", "capture:" + scratch_dir() + "/stdin.wav"},
                    data_path("corpus/l3_22k_mono_24_long60s.mp3"));
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_shown("vol 100%", 5000)) << term.shown();
    term.send("q");
    EXPECT_EQ(term.wait_end(5000), 0) << term.shown();
    EXPECT_TRUE(term.terminal_restored());
}

// Ctrl-Z gives the terminal back as it was; after fg (the shell has put its
// own mode back) the keys work again without Enter.
TEST(PlayKeys, KeysWorkAgainAfterSuspendAndContinue) {
    OnTerminal term({"play", data_path("corpus/l3_22k_mono_24_long60s.mp3"), "--device",
                     "capture:" + scratch_dir() + "/tstp.wav"});
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_shown(" / ", 5000)) << term.shown();
    ASSERT_TRUE(term.raw());
    term.signal(SIGTSTP);
    term.pump(100);
    term.cook();
    term.signal(SIGCONT);
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (!term.raw() && Clock::now() < give_up) term.pump(10);
    EXPECT_TRUE(term.raw());
    term.send("q");
    EXPECT_EQ(term.wait_end(5000), 0) << term.shown();
    EXPECT_TRUE(term.terminal_restored());
}

// The time line shows the position as heard: on the capture device at its
// own pace the second it shows changes when the capture file holds that
// much audio, not when the decoder has got there (seconds earlier, with
// the device's queue in between). The capture's length is read on both
// sides of the change, so the program's and this test's delays only widen
// the window the change must fall in.
TEST(PlayKeys, TheTimeShownIsThePositionAsHeard) {
    const std::string capture = scratch_dir() + "/heard.wav";
    // 22050 Hz, one channel: 44100 bytes a second.
    OnTerminal term({"play", data_path("corpus/l3_22k_mono_24_long60s.mp3"), "--device", "capture:" + capture});
    ASSERT_TRUE(term.started());
    const auto captured_seconds = [&] {
        struct stat st {};
        if (::stat(capture.c_str(), &st) != 0 || st.st_size < 46) return 0.0;
        return double(st.st_size - 46) / 44100.0;
    };
    for (const char* second : {"0:01 /", "0:02 /"}) {
        SCOPED_TRACE(second);
        double before = captured_seconds();
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (term.shown().find(second) == std::string::npos && Clock::now() < give_up) {
            before = captured_seconds();
            term.pump(1);
        }
        const double after = captured_seconds();
        ASSERT_NE(term.shown().find(second), std::string::npos) << term.shown();
        const double at = second[3] - '0';
        EXPECT_LE(before, at + 0.05);
        EXPECT_GE(after, at - 0.05);
    }
    term.send("q");
    EXPECT_EQ(term.wait_end(5000), 0) << term.shown();
}

}  // namespace
}  // namespace quaver::test
