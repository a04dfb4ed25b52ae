// SPDX-License-Identifier: MIT
// The commands that speak in their own lines (decode, info, pcm, play) raise
// no message box on any failure: the streams, blocks and outputs they build
// hold their reports, and the command prints them. With QUAVER_TEST_NO_BOXES
// set, a box that reaches the presenter ends the program with status 99, so
// each failure is run with it and without it: the same lines and status
// both times, and never 99.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

constexpr int kBoxRaised = 99;


// Sets QUAVER_TEST_NO_BOXES for the programs started while it lives.
class NoBoxes {
 public:
    NoBoxes() { ::setenv("QUAVER_TEST_NO_BOXES", "1", 1); }
    ~NoBoxes() { ::unsetenv("QUAVER_TEST_NO_BOXES"); }
    NoBoxes(const NoBoxes&) = delete;
    NoBoxes& operator=(const NoBoxes&) = delete;
};

struct Case {
    std::vector<std::string> args;
    std::vector<std::string> err;  // the lines, exactly
    int status = 1;
    std::string out = "";  // standard output: empty, a shell redirection target
};

CliResult run(const Case& c, const std::string& dir) {
    if (c.out.empty()) return run_quaver(c.args);
    std::string command = "'" QUAVER_CLI_PATH "'";
    for (const std::string& a : c.args) command += " '" + a + "'";
    command += " < /dev/null > " + c.out + " 2> '" + dir + "/err.txt'";
    const int st = std::system(command.c_str());
    CliResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.err = slurp(dir + "/err.txt");
    return r;
}

TEST(NoMessageBoxes, EveryFailureOfTheCommandsIsItsOwnLine) {
    const std::string dir = scratch_dir();
    const std::string missing = dir + "/missing.mp3";
    const std::string text = dir + "/text.mp3";
    {
        std::ofstream f(text);
        for (int i = 0; i < 200; ++i) f << "not an audio file\n";
    }
    const std::string empty = dir + "/empty.mp3";
    write_file(empty, {});
    // Reading it at offset 0 fails with EIO: a read error on a regular file.
    const std::string unreadable = "/proc/self/mem";
    const std::string mono = data_path("l3_44k_mono_64_cbr.mp3");
    const std::string no_dir = dir + "/no/such/dir";
    const std::string limit =
        "no MPEG audio header in the first 16 MiB, and the input has no end to stop the search";
    auto q = [](const std::string& file) { return "quaver: " + file + ": "; };
    const std::string capture = "capture:" + dir + "/capture.wav";

    std::vector<Case> cases;
    for (const std::string command : {"decode", "pcm", "play", "info"}) {
        auto with = [&](const std::string& file) {
            std::vector<std::string> a = {command};
            if (command == "play") a.insert(a.end(), {"--device", capture, "--fast"});
            a.push_back(file);
            if (command == "decode") a.insert(a.end(), {"-o", dir + "/out.wav"});
            return a;
        };
        cases.push_back({with(missing), {q(missing) + "No such file or directory"}});
        cases.push_back({with(text), {q(text) + "no MPEG audio frame found"}});
        cases.push_back({with(empty), {q(empty) + "the file is empty"}});
        cases.push_back({with("/dev/zero"), {q("/dev/zero") + limit}});
        // info says the first thing that went wrong only.
        std::vector<std::string> read_lines = {q(unreadable) + "reading failed"};
        if (command != "info") read_lines.push_back(q(unreadable) + "the file is empty");
        cases.push_back({with(unreadable), read_lines});
    }
    // Outputs that cannot be written.
    cases.push_back({{"decode", mono, "-o", no_dir + "/out.wav"},
                     {q(no_dir + "/out.wav") + "cannot be created: No such file or directory"}});
    cases.push_back(
        {{"decode", "-q", mono, "-o", "/dev/full"}, {q("/dev/full") + "No space left on device"}});
    cases.push_back({{"decode", "-q", mono, "-o", "-"},
                     {"quaver: standard output: No space left on device"},
                     1,
                     "/dev/full"});
    cases.push_back({{"pcm", mono},
                     {"44100 Hz, 1 channel, s16le", "quaver: standard output: No space left on device"},
                     1,
                     "/dev/full"});
    cases.push_back({{"play", "--device", "capture:" + no_dir + "/c.wav", "--fast", mono},
                     {"Playing " + mono, "  MPEG-1 Layer III, 64 kb/s, 44100 Hz, Single channel",
                      "quaver: cannot open the sound device 'capture:" + no_dir +
                          "/c.wav': cannot create the capture file " + no_dir + "/c.wav"}});
    // A format the sound output refuses: the WAVE player's worker says so as
    // the box of its entry point, which play turns into its line.
    const std::string three =
        WaveBuilder().fmt(3, 44100).chunk("data", std::vector<std::uint8_t>(600)).write("three.wav");
    cases.push_back({{"play", "--device", capture, "--fast", three},
                     {"Playing " + three, "  WAVE, 16 bit, 44100 Hz, 3 channels",
                      "quaver: This WAVE audio cannot be played: only 16-bit PCM with one or two channels is "
                      "supported."}});

    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        const CliResult plain = run(c, dir);
        CliResult watched;
        {
            const NoBoxes no_boxes;
            watched = run(c, dir);
        }
        EXPECT_NE(watched.status, kBoxRaised) << watched.err;
        EXPECT_EQ(watched.status, c.status);
        EXPECT_EQ(lines_of(watched.err), c.err);
        EXPECT_EQ(plain.status, watched.status);
        EXPECT_EQ(plain.err, watched.err);
    }
}

}  // namespace
// A read that fails part way through the file ends the output where it
// failed and the command with a failure, in its own line.
TEST(NoMessageBoxes, AReadFailingPartWayIsAFailure) {
    const NoBoxes no_boxes;
    const std::string dir = scratch_dir();
    // 180 kB; the budget ends the reading a little past half of it.
    const std::string mp3 = data_path("corpus/l3_22k_mono_24_long60s.mp3");
    ::setenv("QUAVER_TEST_READ_BUDGET", "100000", 1);
    const CliResult pcm = run_quaver({"pcm", mp3});
    const CliResult decode = run_quaver({"decode", "-q", "-j", "1", mp3, "-o", dir + "/cut.wav"});
    // On several threads the pieces read the file as well.
    const CliResult pieces = run_quaver({"decode", "-q", "-j", "4", mp3, "-o", dir + "/pieces.wav"});
    const CliResult floats = run_quaver({"pcm", "--format", "f32", mp3});
    // info describes no file from part of it.
    const CliResult info = run_quaver({"info", mp3});
    const CliResult info_json = run_quaver({"info", "--json", mp3});
    ::unsetenv("QUAVER_TEST_READ_BUDGET");
    for (const CliResult* r : {&pcm, &decode, &pieces, &floats, &info, &info_json}) {
        EXPECT_EQ(r->status, 1) << r->err;
        EXPECT_NE(r->err.find("quaver: " + mp3 + ": reading failed\n"), std::string::npos) << r->err;
    }
    EXPECT_EQ(info.out, "");
    EXPECT_EQ(info_json.out, "{\"file\":\"" + mp3 + "\",\"error\":\"reading failed\"}\n");
    // What was decoded before the failure still came out, and the WAVE file
    // is a whole one of what it holds.
    EXPECT_FALSE(pcm.out.empty());
    const Wave cut = read_wave(dir + "/cut.wav");
    EXPECT_EQ(cut.channels, 1u);
}

}  // namespace quaver::test
