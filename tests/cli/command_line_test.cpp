// SPDX-License-Identifier: MIT
// The command's edges: closed pipes and terminals as standard output, the
// names that look like options, help and version, and the reasons given for
// files that are not MP3.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

// Runs quaver with standard output on `out_fd` (stderr to a file); the status.
CliResult run_with_stdout(const std::vector<std::string>& args, int out_fd) {
    Process p(args, scratch_dir(), Process::StdoutTo{out_fd});
    if (p.pid() <= 0) return {};
    return p.wait();
}

int shell_status(const std::string& command) {
    const std::string shell = "bash -c \"" + command + "\"; echo $?";
    std::FILE* p = ::popen(shell.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    return std::stoi(std::string(buf, n));
}

// A reader that is gone before anything was written (the header included),
// and one that goes after a few bytes: both end the command quietly with 0.
TEST(CommandLine, ClosedPipeEndsQuietlyWithZero) {
    const std::string mp3 = data_path("corpus/l3_22k_mono_24_long60s.mp3");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody will ever read
    for (const auto& args : std::vector<std::vector<std::string>>{{"decode", mp3, "-o", "-"},
                                                                  {"decode", "-q", mp3, "-o", "-"},
                                                                  {"pcm", mp3}}) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        const CliResult r = run_with_stdout(args, fds[1]);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Broken pipe"), std::string::npos) << r.err;
    }
    ::close(fds[1]);
    const std::string err = scratch_dir() + "/head_err.txt";
    for (const std::string& command : {"decode -q '" + mp3 + "' -o -", "pcm '" + mp3 + "'"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(shell_status("set -o pipefail; '" + std::string(QUAVER_CLI_PATH) + "' " + command + " 2>'" + err +
                               "' | head -c 20 >/dev/null"),
                  0);
        EXPECT_EQ(slurp(err).find("Broken pipe"), std::string::npos) << slurp(err);
    }
}

// A terminal cannot take audio data: a usage error (2) for every command that
// would write it there, and pcm's hint names the options for the very stream.
TEST(CommandLine, TerminalAsStandardOutputIsAUsageError) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"decode", data_path("l3_44k_js_128_cbr.mp3"), "-o", "-"}, "give -o FILE"},
        {{"pcm", data_path("l3_44k_js_128_cbr.mp3")}, "aplay -f cd)"},
        {{"pcm", data_path("corpus/l3_22k_mono_24_long60s.mp3")}, "aplay -f S16_LE -r 22050 -c 1)"},
        {{"pcm", data_path("l3_24k_mono_48_crc.mp3")}, "aplay -f S16_LE -r 24000 -c 1)"},
        {{"pcm", data_path("l3_22k_js_vbr_v5.mp3")}, "aplay -f S16_LE -r 22050 -c 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        const CliResult r = run_with_stdout(c.args, slave);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("standard output is a terminal"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    ::close(slave);
    ::close(master);
}

// A file named like an option: the parser takes it for one, and the message
// says how to name it.
TEST(CommandLine, NameStartingWithADashNeedsTheDoubleDash) {
    const std::string dir = scratch_dir();
    {
        std::ofstream f(dir + "/-lead.mp3", std::ios::binary);
        const auto bytes = read_file(data_path("l3_44k_js_128_cbr.mp3"));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    for (const char* command : {"decode", "info", "pcm", "play"}) {
        SCOPED_TRACE(command);
        const CliResult r = run_quaver({command, "-lead.mp3"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("a file name starting with '-' needs '--' before it (quaver " + std::string(command) +
                             " -- -lead.mp3)"),
                  std::string::npos)
            << r.err;
    }
    const std::string lead = dir + "/-lead.mp3";
    const CliResult ok = run_quaver({"decode", "-q", "-o", dir + "/lead.wav", "--", lead});
    EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(CommandLine, HelpAloneListsTheCommandsAndVersionIsTheNumber) {
    const CliResult help = run_quaver({"help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"info", "decode", "play", "pcm", "player", "decoder", "help"})
        EXPECT_NE(help.out.find("\n  " + std::string(command) + " "), std::string::npos) << command << "\n" << help.out;
    EXPECT_EQ(help.out, run_quaver({"--help"}).out);
    EXPECT_EQ(run_quaver({"--version"}).out, "quaver 1.0.0.5\n");
}

// The texts say what the commands do: help alone lists the commands (it
// describes no command in full), and play plays every layer, as it does.
TEST(CommandLine, HelpTextsSayWhatTheCommandsDo) {
    const std::string summary = run_quaver({"--help"}).out;
    const std::size_t help_line = summary.find("\n  help ");
    ASSERT_NE(help_line, std::string::npos) << summary;
    const std::string line = summary.substr(help_line + 1, summary.find('\n', help_line + 1) - help_line - 1);
    EXPECT_EQ(line.find("all of them"), std::string::npos) << line;
    EXPECT_NE(line.find("list"), std::string::npos) << line;
    const std::string play = run_quaver({"play", "--help"}).out;
    EXPECT_NE(play.find("Layers I, II and III"), std::string::npos) << play;
}

// How the command line is taken: each line gives the one error line it
// should, or gets through to the file (which does not exist, status 1).
TEST(CommandLine, EachLineIsTakenOrRefusedWithItsReason) {
    const std::string missing = "quaver: a.mp3: No such file or directory";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    const std::vector<Case> cases = {
        // Taken: values after a space, after '=', glued to a short option;
        // bundled flags; a flag with a stated value; the next argument as
        // a value whatever it looks like; "--" ending the options.
        {{"decode", "a.mp3", "-j", "2", "--channels=left", "-qn"}, 1, missing},
        {{"decode", "-j2", "a.mp3", "--test=true", "-o", "-q"}, 1, missing},
        {{"decode", "a.mp3", "--scale", "1e-50"}, 1, missing},
        {{"info", "--", "a.mp3"}, 1, missing},
        {{"info", "a.mp3", "--", "--json"},
         1,
         missing},  // and "--json" is a file too (its line follows)
        // Refused.
        {{"decode", "a.mp3", "--bogus"}, 2,
         "quaver: The following argument was not expected: --bogus (see 'quaver decode --help')"},
        {{"decode", "a.mp3", "-qnx"}, 2,
         "quaver: The following argument was not expected: -x (see 'quaver decode --help')"},
        {{"decode", "a.mp3", "-xd", "y"}, 2,
         "quaver: The following argument was not expected: -xd (see 'quaver decode --help')"},
        {{"decode", "a.mp3", "--out", "x"}, 2,
         "quaver: The following argument was not expected: --out (see 'quaver decode --help')"},
        {{"--", "decode", "a.mp3"}, 2,
         "quaver: The following argument was not expected: -- (see 'quaver decode --help')"},
        {{"decode", "a", "b", "--x", "--y"}, 2,
         "quaver: The following arguments were not expected: --x --y (see 'quaver decode --help')"},
        {{"--bogus", "decode", "a.mp3"}, 2,
         "quaver: The following argument was not expected: --bogus (see 'quaver decode --help')"},
        {{"pcm", "a.mp3", "b.mp3"}, 2, "quaver: The following argument was not expected: b.mp3 (see 'quaver pcm --help')"},
        {{"decode", "a.mp3", "--jobs"}, 2, "quaver: --jobs: 1 required N:UINT in [1 - 1024] missing (see 'quaver decode --help')"},
        {{"decode", "a.mp3", "-j", "0"}, 2, "quaver: --jobs: Value 0 not in range 1 to 1024 (see 'quaver decode --help')"},
        {{"decode", "a.mp3", "-j", "4294967297"}, 2,
         "quaver: --jobs: Value 4294967297 not in range 1 to 1024 (see 'quaver decode --help')"},
        {{"decode", "a.mp3", "-j", "-1"}, 2, "quaver: --jobs: Value -1 not in range 1 to 1024 (see 'quaver decode --help')"},
        {{"decode", "a.mp3", "--channels", "up"}, 2,
         "quaver: --channels: up not in {both,left,right,mix} (see 'quaver decode --help')"},
        {{"decode", "a.mp3", "-o", "x", "--output=y"}, 2,
         "quaver: --output: At Most 1 required but received 2 (see 'quaver decode --help')"},
        {{"decode", "a.mp3", "--gapless=x"}, 2, "quaver: Could not convert: --gapless = x (see 'quaver decode --help')"},
        {{"decode", "a.mp3", "--scale", "1e50"}, 2,
         "quaver: --scale: a finite number is needed, not '1e50' (see 'quaver decode --help')"},
        {{"play", "a.mp3", "--device="}, 2, "quaver: --device: 1 required NAME missing (see 'quaver play --help')"},
        {{"play", "a.mp3", "--device", ""}, 2, "quaver: --device: --device needs a name (see 'quaver play --help')"},
        {{"-x"}, 2, "quaver: A subcommand is required (see 'quaver --help')"},
        {{"help", "decode", "extra"}, 2,
         "quaver: The following argument was not expected: extra (see 'quaver help --help')"},
    };
    const std::string dir = scratch_dir();
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Process p(c.args, dir);
        const CliResult r = p.wait();
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<std::string> err = lines_of(r.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], c.line);
    }
    // Help comes before what is wrong after it, and -h before a sub-command
    // is that command's help.
    const std::string decode_help = run_quaver({"decode", "--help"}).out;
    EXPECT_EQ(run_quaver({"decode", "--bogus", "-h"}).out, decode_help);
    EXPECT_EQ(run_quaver({"-h", "decode"}).out, decode_help);
    EXPECT_EQ(run_quaver({"-hV"}).out, "quaver 1.0.0.5\n");
}

// What a file that is not MP3 is called, by each command that reads MP3:
// a WAVE file written by quaver decode itself, an MPEG-4 (AAC) file and
// text. Real Layer I and II streams are MP3 enough: they decode.
TEST(CommandLine, FilesThatAreNotMp3AreCalledWhatTheyAre) {
    const std::string dir = scratch_dir();
    const std::string wav = dir + "/decoded.wav";
    ASSERT_EQ(run_quaver({"decode", "-q", data_path("l3_44k_js_128_cbr.mp3"), "-o", wav}).status, 0);
    const std::string tone_wav = dir + "/tone.wav";
    ASSERT_EQ(run_quaver({"decode", "-q", data_path("l3_44k_mono_tone_3s.mp3"), "-o", tone_wav}).status, 0);
    const std::string text = dir + "/notes.txt";
    {
        std::ofstream f(text);
        for (int i = 0; i < 100; ++i) f << "not audio\n";
    }
    struct Case {
        std::string file;
        std::string reason;
    };
    const std::string wave_reason = "a RIFF WAVE file of PCM audio, not MP3 (play it with quaver play)";
    const Case cases[] = {
        {wav, wave_reason},
        {tone_wav, wave_reason},
        {data_path("aac_44k_mono_1s.m4a"), "no MPEG audio frame found"},
        {text, "no MPEG audio frame found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string line = "quaver: " + c.file + ": " + c.reason + "\n";
        const CliResult decode = run_quaver({"decode", c.file, "-o", dir + "/out.wav"});
        EXPECT_EQ(decode.status, 1);
        EXPECT_EQ(decode.err, line);
        const CliResult pcm = run_quaver({"pcm", c.file});
        EXPECT_EQ(pcm.status, 1);
        EXPECT_EQ(pcm.err, line);
        const CliResult info = run_quaver({"info", c.file});
        if (c.reason == wave_reason) {
            // info describes WAVE files itself.
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_NE(info.out.find("RIFF WAVE"), std::string::npos) << info.out;
        } else {
            EXPECT_EQ(info.status, 1);
            EXPECT_NE(info.err.find(c.reason), std::string::npos) << info.err;
        }
    }
    for (const char* stream : {"conformance/l2-fl10.bit", "conformance/l1-fl1.bit"}) {
        SCOPED_TRACE(stream);
        const CliResult decode = run_quaver({"decode", "-q", data_path(stream), "-o", dir + "/out.wav"});
        EXPECT_EQ(decode.status, 0) << decode.err;
        EXPECT_EQ(decode.err, "");
    }
}

// The manual reads with man once scripts/install-deps.sh has run.
TEST(CommandLine, InstallDepsBringsTheManualReader) {
    std::ifstream f(std::string(QUAVER_SOURCE_DIR) + "/scripts/install-deps.sh");
    ASSERT_TRUE(f);
    const std::string script((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The full set, which scripts/test.sh installs.
    const std::size_t list = script.find("\n    all)");
    ASSERT_NE(list, std::string::npos);
    const std::string packages = script.substr(list, script.find(";;", list) - list);
    EXPECT_NE(packages.find(" man-db"), std::string::npos) << packages;
}

}  // namespace
}  // namespace quaver::test
