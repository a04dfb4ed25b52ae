// SPDX-License-Identifier: MIT
// The player and decoder commands where they must refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "cli/cli_runner.h"
#include "support/test_support.h"

namespace {

using namespace quaver::test;

// Runs quaver with the display variables as given (empty = unset).
CliResult run_with_display(const std::vector<std::string>& args, const char* qpa, const char* display) {
    // A null value removes the variable, while an empty string would leave it set but empty.
    auto set = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    // getenv returns pointers into the environment, which the setenv and unsetenv calls below may
    // invalidate. The text is therefore copied first, and afterwards the pointers serve only to
    // tell a variable that was unset from one that was set.
    const char* old_qpa = std::getenv("QT_QPA_PLATFORM");
    const char* old_display = std::getenv("DISPLAY");
    const std::string keep_qpa = old_qpa ? old_qpa : "", keep_display = old_display ? old_display : "";
    set("QT_QPA_PLATFORM", qpa);
    set("DISPLAY", display);
    ::unsetenv("WAYLAND_DISPLAY");
    CliResult r = run_quaver(args);
    set("QT_QPA_PLATFORM", old_qpa ? keep_qpa.c_str() : nullptr);
    set("DISPLAY", old_display ? keep_display.c_str() : nullptr);
    return r;
}

TEST(WindowCommands, WithoutADisplayTheySaySoInsteadOfAborting) {
    for (const char* command : {"player", "decoder"}) {
        // Both arguments are null, so neither a Qt platform nor an X display is named, and the
        // helper also drops the Wayland one.
        const CliResult r = run_with_display({command, data_path("l3_44k_mono_64_cbr.mp3")}, nullptr, nullptr);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find(std::string("quaver ") + command + ": cannot open a window: no display"), std::string::npos)
            << r.err;
    }
}

TEST(WindowCommands, AFileThatCannotBeOpenedIsNamedAndFails) {
    // The scratch directory starts empty, so nothing can exist under this name.
    const std::string missing = scratch_dir() + "/missing.mp3";
    for (const char* command : {"player", "decoder"}) {
        // The offscreen platform needs no display, so the failure must come from the file and not
        // from the window.
        const CliResult r = run_with_display({command, missing}, "offscreen", nullptr);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
    }
}

// Usage errors exit with 2, unlike the 1 of a command that was understood but could not run; help
// and version exit with 0.
TEST(WindowCommands, UsageErrorsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"player"}, 2, "FILE is required (see 'quaver player --help')"},
        {{"player", "a.mp3", "b.mp3"}, 2, "not expected: b.mp3"},
        {{"player", "a.mp3", "--device"}, 2, "--device: 1 required NAME missing"},
        {{"decoder", "a.mp3", "b.wav", "c.wav"}, 2, "not expected: c.wav"},
        {{"decoder", "a.mp3", "--bogus"}, 2, "not expected: --bogus"},
        {{"player", "--help"}, 0, "Usage: quaver player [OPTIONS] FILE"},
        {{"decoder", "-h"}, 0, "Usage: quaver decoder [OPTIONS] FILE [OUT]"},
        {{"--version"}, 0, "quaver 1.0.0.5\n"},
    };
    for (const Case& c : cases) {
        const CliResult r = run_quaver(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        // Both streams are searched together, so a row need not say which one carries its text.
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
}

TEST(WindowCommands, APlayerWhoseDeviceDoesNotOpenSaysWhyOnStderr) {
    const std::string dir = scratch_dir();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    struct Case {
        std::vector<std::string> device;
        const char* alsa_config;  // ALSA_CONFIG_PATH, or null to leave it
        const char* expected;
    };
    // The parent folders are not created, so the capture file cannot be either.
    const std::string unwritable = "capture:" + dir + "/no/such/dir/c.wav";
    const Case cases[] = {
        {{"--device", unwritable}, nullptr,
         "quaver player: cannot open the sound device: cannot create the capture file"},
        // A machine without a sound card: the default device is a card that does not exist.
        {{}, "alsa/no_card.conf",
         "quaver player: no sound device was found (ALSA device 'default': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const char* pulse = std::getenv("PULSE_SERVER");
        const std::string keep_pulse = pulse ? pulse : "";
        if (c.alsa_config) {
            ::setenv("ALSA_CONFIG_PATH", data_path(c.alsa_config).c_str(), 1);
            ::unsetenv("PULSE_SERVER");
        }
        std::vector<std::string> args = {"player", data_path("l3_44k_mono_64_cbr.mp3")};
        args.insert(args.end(), c.device.begin(), c.device.end());
        // The child keeps the environment it was started with, so the variables can be put back at
        // once without affecting it.
        Process p(args, dir);
        ::unsetenv("ALSA_CONFIG_PATH");
        if (pulse) ::setenv("PULSE_SERVER", keep_pulse.c_str(), 1);
        // kill() with a pid of 0 or -1 would signal a whole group of processes, so the test stops
        // here if the start failed.
        ASSERT_GT(p.pid(), 0);
        std::string err;
        // Waits up to about 10 s (1000 rounds of 10 ms), ending early once the message appears or
        // the process exits.
        for (int i = 0; i < 1000 && err.find(c.expected) == std::string::npos && !p.ended(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            err = slurp(dir + "/stderr.txt");
        }
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        // The window stays open, showing "Stopped", until the user closes it.
        EXPECT_FALSE(p.ended());
        ::kill(p.pid(), SIGTERM);
        // Both cases use the same directory, so the first player has to be gone before the next
        // one starts.
        p.wait();
    }
}

// The windows decode what the command decodes: a Layer II file plays in
// the player window as it does in quaver play.
TEST(WindowCommands, ThePlayerPlaysEveryLayerThatPlayDoes) {
    const std::string dir = scratch_dir();
    const std::string capture = dir + "/c.wav";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Process p({"player", data_path("layers/l2_44k_stereo_192_ffmpeg.mp2"), "--device", "capture:" + capture}, dir);
    ASSERT_GT(p.pid(), 0);
    // A quarter of a second of 44.1 kHz stereo heard.
    const std::uintmax_t heard = 44 + 44100;
    // On an error file_size returns the largest uintmax_t, which would pass for enough data; a
    // capture file not yet created therefore counts as 0 bytes.
    auto size = [&capture] {
        std::error_code missing;
        const std::uintmax_t n = std::filesystem::file_size(capture, missing);
        return missing ? 0 : n;
    };
    // At 44100 samples a second, 2 channels and 2 bytes each, a second takes 176400 bytes, so the
    // threshold is 44100 bytes of sound plus 44 for the header. The wait gives up after about 10
    // s.
    for (int i = 0; i < 2000 && size() < heard && !p.ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(p.ended()) << slurp(dir + "/stderr.txt");
    // The player is still writing, so the size can only be checked against a minimum.
    EXPECT_GE(size(), heard);
    ::kill(p.pid(), SIGTERM);
    p.wait();
}

}  // namespace
