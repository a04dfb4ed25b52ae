// SPDX-License-Identifier: MIT
// quaver info and quaver play on inputs that are read once, as their bytes
// arrive (pipes, FIFOs, devices): nothing is copied aside, playing starts
// with the first frames, and an endless input without audio ends at the
// search limit.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

namespace fs = std::filesystem;

// Feeds `bytes` whole.
std::function<void(int)> feeding(const std::vector<std::uint8_t>& bytes) {
    return [&bytes](int fd) { write_all(fd, bytes.data(), bytes.size()); };
}

// The temporary directory of the runs, checked empty at the end: a command
// that copied its input aside would leave it there (or fill it).
class StreamInput : public ::testing::Test {
 protected:
    void SetUp() override {
        tmp_ = scratch_dir() + "/tmp";
        fs::create_directories(tmp_);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        EXPECT_TRUE(fs::is_empty(tmp_)) << "something was written to " << tmp_;
    }
    std::string tmp_;
};

// The value of the first member `key` of a JSON line (a number or a
// literal) replaced by `value`, `more` put behind it.
std::string with_member(std::string line, const std::string& key, const std::string& value,
                        const std::string& more = "") {
    const std::size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return line + " (no " + key + ")";
    const std::size_t from = at + key.size() + 3;
    const std::size_t to = line.find_first_of(",}", from);
    return line.replace(from, to - from, value + more);
}

// What `quaver info --json` says of a file, as a stream read once says it
// at its end: the same figures (the frames and the duration are counted
// either way), the estimate from the size unknown (one from the info
// frame's count is the same), the CD sectors from the counted duration, and
// the input marked as streamed.
std::string as_streamed(std::string line, const std::string& name) {
    line = with_member(line, "file", "\"" + name + "\"");
    const double duration = std::strtod(line.c_str() + line.find("\"duration_s\":") + 13, nullptr);
    if (line.find("\"info_frame\":{\"tag\":\"Xing\",\"frames\"") == std::string::npos &&
        line.find("\"info_frame\":{\"tag\":\"Info\",\"frames\"") == std::string::npos)
        line = with_member(line, "estimated_duration_s", "null");
    line = with_member(line, "sectors", std::to_string(static_cast<unsigned>(duration * 75.0 + 1e-6)));
    const std::size_t vbr = line.find("\"vbr\":") + 6;
    return with_member(line, "vbr", line.substr(vbr, line.find_first_of(",}", vbr) - vbr), ",\"streamed\":true");
}

// The line a stream's first frames give at once: the file's figures of
// its first frames, and what cannot be known yet left out.
std::string streamed_start(const std::string& final_line) {
    const std::size_t frames = final_line.find(",\"frames\":");
    const std::size_t estimate = final_line.find(",\"estimated_duration_s\":");
    const std::size_t estimate_end = final_line.find(',', estimate + 1);
    const std::size_t info = final_line.find(",\"info_frame\":");
    std::string info_frame;
    if (info != std::string::npos)
        info_frame = final_line.substr(info, final_line.find('}', info) + 1 - info);
    return final_line.substr(0, frames) + final_line.substr(estimate, estimate_end - estimate) +
           ",\"streamed\":true,\"partial\":true" + info_frame + "}";
}

// The lines of a stream's JSON description: the one at once, the one at the end.
void expect_streamed_json(const std::string& out, const std::string& file_line, const std::string& name) {
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    const std::string final_line = as_streamed(file_line, name);
    EXPECT_EQ(lines[1], final_line);
    EXPECT_EQ(lines[0], streamed_start(final_line));
}

// The line of a text description with `label`, empty when there is none.
std::string labelled(const std::vector<std::string>& lines, const std::string& label) {
    for (const std::string& l : lines)
        if (l.rfind("  " + label + " ", 0) == 0) return l;
    return "";
}

TEST_F(StreamInput, InfoOnAPipeSaysWhatTheFileSaysAndWhatIsNotKnown) {
    // Constant and variable bit rate (with an info frame stating the
    // length), a tag at the start, Layer II, free format.
    for (const char* name : {"l3_44k_mono_64_cbr.mp3", "l3_22k_js_vbr_v5.mp3", "tags/id3v23.mp3",
                             "layers/l2_22k_js_56_crc_twolame.mp2", "layers/l3_44k_free_400.mp3"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = read_file(data_path(name));
        const CliResult file = run_quaver({"info", "--json", data_path(name)});
        ASSERT_EQ(file.status, 0) << file.err;
        const CliResult piped = run_quaver_fed({"info", "--json", "-"}, feeding(bytes));
        EXPECT_EQ(piped.status, 0) << piped.err;
        expect_streamed_json(piped.out, file.out.substr(0, file.out.size() - 1), "standard input");

        // The text says the same, and which figures are counted.
        const std::vector<std::string> file_text = lines_of(run_quaver({"info", data_path(name)}).out);
        const std::vector<std::string> text = lines_of(run_quaver_fed({"info", "-"}, feeding(bytes)).out);
        ASSERT_GE(text.size(), 10u);
        for (const char* label : {"  frames ", "  bit rate ", "  PCM ", "  title ", "  tags "}) {
            auto find = [label](const std::vector<std::string>& v) {
                for (const std::string& l : v)
                    if (l.rfind(label, 0) == 0) return l;
                return std::string();
            };
            EXPECT_EQ(find(text), find(file_text)) << label;
        }
        const std::string file_duration = labelled(file_text, "duration");
        const std::string duration = labelled(text, "duration");
        EXPECT_EQ(duration.rfind(file_duration.substr(0, file_duration.find(" (")) + " (counted;", 0), 0u)
            << duration;
        EXPECT_NE(duration.find("no size to estimate from)"), std::string::npos) << duration;
        EXPECT_NE(labelled(text, "CD sectors").find("(from the duration counted)"), std::string::npos);
        // The same lines in the same order, the stream's own ones added.
        EXPECT_EQ(text.size(), file_text.size() + 1);
    }
    // The length an info frame states is told beside the count.
    const CliResult xing = run_quaver_fed({"info", "-"}, feeding(read_file(data_path("l3_22k_js_vbr_v5.mp3"))));
    EXPECT_NE(xing.out.find("0.705 s (counted; the Xing frame states 27 frames; no size to estimate from)"),
              std::string::npos)
        << xing.out;
}

// A live stream may never end: what its first frames show is printed as
// soon as they have come, and the counted figures when the input ends.
TEST_F(StreamInput, InfoTellsTheFirstFramesAtOnce) {
    const std::vector<std::uint8_t> bytes = read_file(data_path("info/lame_22k_js_vbr_xing.mp3"));
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        int p[2];
        // Not inherited: the command's input ends when this end is closed.
        ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        const std::string dir = scratch_dir() + (json ? "/json" : "/text");
        fs::create_directories(dir);
        std::vector<std::string> args = {"info", "-"};
        if (json) args.insert(args.begin() + 1, "--json");
        Process info(args, dir, p[0]);
        ::close(p[0]);
        // The Xing frame and a few audio frames; the input stays open.
        const std::size_t first = 2000;
        write_all(p[1], bytes.data(), first);
        const std::string at_once = json ? "\"partial\":true" : "  PCM ";
        std::string shown;
        for (int i = 0; i < 2000 && shown.find(at_once) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            shown = slurp(info.out_path());
        }
        EXPECT_NE(shown.find(at_once), std::string::npos) << shown;
        EXPECT_NE(shown.find(json ? "\"bitrate\":\"112 kb/s\"" : "  bit rate      112 kb/s\n"), std::string::npos)
            << shown;
        EXPECT_EQ(shown.find(json ? "\"sectors\":" : "  frames "), std::string::npos) << "counted before the end: " << shown;
        EXPECT_FALSE(info.ended());
        write_all(p[1], bytes.data() + first, bytes.size() - first);
        ::close(p[1]);
        const CliResult r = info.wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(shown, 0), 0u) << "what was shown stays as it was";
        EXPECT_NE(r.out.find(json ? "\"frames\":117," : "  frames        117 and the Xing frame\n"),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(StreamInput, InfoWaitsForAFifosWriter) {
    const std::string mp3 = data_path("l3_44k_mono_64_cbr.mp3");
    const std::string fifo = scratch_dir() + "/in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer comes late: the command waits for it instead of reading an
    // empty input.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        write_file(fifo, read_file(mp3));
    });
    const CliResult r = run_quaver({"info", "--json", fifo});
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    const CliResult file = run_quaver({"info", "--json", mp3});
    expect_streamed_json(r.out, file.out.substr(0, file.out.size() - 1), fifo);
}

TEST_F(StreamInput, InfoCountsAPipedWaveFileToItsEnd) {
    const std::vector<std::uint8_t> samples(16000, 1);
    // As a writer that cannot seek back writes it: both sizes 0xFFFFFFFF.
    std::vector<std::uint8_t> unsized = read_file(WaveBuilder().fmt(1, 8000).chunk("data", samples).write("a.wav"));
    const std::vector<std::uint8_t> sized = unsized;
    for (std::size_t at : {std::size_t{4}, unsized.size() - samples.size() - 4})
        for (int i = 0; i < 4; ++i) unsized[at + i] = 0xFF;
    struct Case {
        const std::vector<std::uint8_t>* bytes;
        std::uint32_t stated;
        const char* text;
    };
    for (const Case& c : {Case{&sized, 16000, "16000 bytes (counted, as stated)"},
                          Case{&unsized, 0xFFFFFFFFu, "16000 bytes (counted; stated: 4294967295)"}}) {
        SCOPED_TRACE(c.stated);
        const CliResult json = run_quaver_fed({"info", "--json", "-"}, feeding(*c.bytes));
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.out,
                  "{\"file\":\"standard input\",\"type\":\"wave\",\"format_tag\":1,\"channels\":1,\"sample_rate\":"
                  "8000,\"bits_per_sample\":16,\"data_length\":16000,\"duration_s\":1.000000,"
                  "\"stated_data_length\":" + std::to_string(c.stated) + ",\"streamed\":true}\n");
        const CliResult text = run_quaver_fed({"info", "-"}, feeding(*c.bytes));
        EXPECT_NE(text.out.find("  data length   " + std::string(c.text) + "\n  duration      1.000 s\n"),
                  std::string::npos)
            << text.out;
    }
}

constexpr std::size_t kWaveHeader = 46;

// The capture of playing `path` named as a file.
std::vector<std::uint8_t> capture_of_file(const std::string& path) {
    const std::string capture = scratch_dir() + "/from_file.wav";
    const CliResult r = run_quaver({"play", path, "--device", "capture:" + capture, "--fast"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(capture);
}

TEST_F(StreamInput, PlayStartsWithTheFirstFramesOfAPipe) {
    const std::string mp3 = std::string(QUAVER_TEST_DATA_DIR) + "/../../samples/sample.mp3";
    const std::vector<std::uint8_t> bytes = read_file(mp3);
    ASSERT_GT(bytes.size(), 100000u);
    const std::string dir = scratch_dir();
    const std::string capture = dir + "/piped.wav";
    bool started_early = false;
    std::string said_early;
    const CliResult r = run_quaver_fed({"play", "-", "--device", "capture:" + capture, "--fast"}, [&](int fd) {
        // A third of the stream, and the pipe stays open: the device must
        // get audio before the rest is written. (A command that read its
        // whole input first would get none.)
        const std::size_t part = bytes.size() / 3;
        ASSERT_TRUE(write_all(fd, bytes.data(), part));
        for (int i = 0; i < 1000 && !started_early; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            struct stat st {};
            started_early = ::stat(capture.c_str(), &st) == 0 && st.st_size > static_cast<off_t>(kWaveHeader);
        }
        said_early = slurp(dir + "/stderr.txt");
        write_all(fd, bytes.data() + part, bytes.size() - part);
    }, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(started_early) << "no audio reached the device before the whole input had come";
    EXPECT_EQ(said_early.rfind("Playing standard input\n", 0), 0u) << said_early;
    // All of it, as from the file.
    EXPECT_EQ(read_file(capture), capture_of_file(mp3));
}

TEST_F(StreamInput, PlayTakesPipedWaveAndMpegInRiff) {
    const std::string mp3 = data_path("l3_44k_mono_tone_3s.mp3");
    const std::string wav = scratch_dir() + "/tone.wav";
    ASSERT_EQ(run_quaver({"decode", "-q", mp3, "-o", wav}).status, 0);
    for (const std::string& path : {wav, data_path("corpus/l3_22k_js_32_riff_wrapped.mp3")}) {
        SCOPED_TRACE(path);
        const std::vector<std::uint8_t> bytes = read_file(path);
        const std::string capture = scratch_dir() + "/piped.wav";
        const CliResult r = run_quaver_fed({"play", "-", "--device", "capture:" + capture, "--fast"}, feeding(bytes));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(capture), capture_of_file(path));
    }
}

// Bytes without a single 0xFF, so without a frame header anywhere, for ever
// (or until 64 MiB, which a command that keeps reading would take).
void endless_junk(int fd, bool& cut_off) {
    std::vector<std::uint8_t> block(1 << 16);
    std::uint32_t x = 12345;
    for (std::size_t sent = 0; sent < (64u << 20); sent += block.size()) {
        for (std::uint8_t& b : block) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>((x >> 16) & 0x7F);
        }
        if (!write_all(fd, block.data(), block.size())) {
            cut_off = true;
            return;
        }
    }
}

TEST_F(StreamInput, EndlessOrEmptyInputsEndWithOneLine) {
    const std::string limit = "no MPEG audio header in the first 16 MiB, and the input has no end to stop the search";
    const std::string capture = scratch_dir() + "/never.wav";
    const std::vector<std::vector<std::string>> commands = {{"info"}, {"info", "--json"},
                                                            {"play", "--device", "capture:" + capture}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.size());
        std::vector<std::string> args = command;
        args.push_back("/dev/zero");
        const CliResult zero = run_quaver(args);
        EXPECT_EQ(zero.status, 1);
        EXPECT_EQ(lines_of(zero.err), std::vector<std::string>{"quaver: /dev/zero: " + limit});

        args.back() = "-";
        bool cut_off = false;
        const CliResult junk = run_quaver_fed(args, [&](int fd) { endless_junk(fd, cut_off); });
        EXPECT_TRUE(cut_off) << "the command read on past the search limit";
        EXPECT_EQ(junk.status, 1);
        EXPECT_EQ(lines_of(junk.err), std::vector<std::string>{"quaver: standard input: " + limit});

        const CliResult empty = run_quaver_fed(args, [](int) {});
        EXPECT_EQ(empty.status, 1);
        EXPECT_EQ(lines_of(empty.err), std::vector<std::string>{"quaver: standard input: the file is empty"});
        if (command.size() == 2) {
            EXPECT_EQ(empty.out, "{\"file\":\"standard input\",\"error\":\"the file is empty\"}\n");
        }

        const std::vector<std::uint8_t> text = {'n', 'o', ' ', 'a', 'u', 'd', 'i', 'o', '\n'};
        const CliResult short_junk = run_quaver_fed(args, feeding(text));
        EXPECT_EQ(short_junk.status, 1);
        EXPECT_EQ(lines_of(short_junk.err), std::vector<std::string>{"quaver: standard input: no MPEG audio frame found"});
    }
    EXPECT_FALSE(file_exists(capture));
}

// Audio followed by noise that never ends: every command stops reading a
// stretch of 256 KiB after the audio, says where the audio ended and
// succeeds; a file with junk behind its audio says the same.
TEST_F(StreamInput, NoiseAfterTheAudioEndsItWithOneLine) {
    const std::string dir = scratch_dir();
    const std::string path = data_path("l3_44k_js_128_cbr.mp3");
    const std::vector<std::uint8_t> audio = read_file(path);
    ASSERT_FALSE(audio.empty()) << "test data missing: " << path;
    auto noise = [&](int fd, bool& cut_off) {
        if (!write_all(fd, audio.data(), audio.size())) return;
        std::vector<std::uint8_t> block(1 << 16);
        std::uint32_t x = 777;
        for (std::size_t sent = 0; sent < (64u << 20); sent += block.size()) {
            for (std::uint8_t& b : block) {
                x = x * 1103515245u + 12345u;
                b = static_cast<std::uint8_t>(x >> 24);
            }
            if (!write_all(fd, block.data(), block.size())) {
                cut_off = true;
                return;
            }
        }
    };
    const std::string line = ": the audio ends at byte " + std::to_string(audio.size()) +
                             ": no MPEG audio frame in the 256 KiB after it";
    const std::vector<std::vector<std::string>> commands = {
        {"info", "-"}, {"play", "--device", "capture:" + dir + "/c.wav", "-"},
        {"decode", "-q", "-", "-o", dir + "/d.wav"}, {"pcm", "-"}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        bool cut_off = false;
        const CliResult r = run_quaver_fed(args, [&](int fd) { noise(fd, cut_off); });
        EXPECT_TRUE(cut_off) << "read on to the end of 64 MiB of noise";
        EXPECT_EQ(r.status, 0);
        const std::vector<std::string> err = lines_of(r.err);
        EXPECT_NE(std::find(err.begin(), err.end(), "quaver: standard input" + line), err.end()) << r.err;
    }
    std::vector<std::uint8_t> with_junk = audio;
    for (std::uint32_t i = 0, x = 5; i < (1u << 20); ++i) with_junk.push_back(static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24));
    const std::string file = dir + "/junk_after.mp3";
    write_file(file, with_junk);
    const CliResult r = run_quaver({"decode", "-q", file, "-o", dir + "/e.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_of(r.err), std::vector<std::string>{"quaver: " + file + line});
}

// Whether the program `pid` waits in the open of a FIFO for its writer.
bool waits_for_writer(pid_t pid) {
    const std::string wchan = slurp("/proc/" + std::to_string(pid) + "/wchan");
    return wchan == "wait_for_partner" || wchan == "fifo_open";
}

// A stop signal while a command waits for a FIFO's writer ends it at once,
// with the status of that signal. (Ctrl-C only for the commands that catch
// it: a test run in the background of a shell may ignore it.)
TEST_F(StreamInput, StopSignalsEndAWaitForAFifosWriter) {
    const std::string dir = scratch_dir();
    const std::string fifo = dir + "/nobody.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        int sig;
    };
    const Case cases[] = {
        {{"decode", "-q", fifo, "-o", dir + "/d.wav"}, SIGINT},
        {{"decode", "-q", fifo, "-o", dir + "/d.wav"}, SIGTERM},
        {{"play", "--device", "capture:" + dir + "/c.wav", fifo}, SIGINT},
        {{"play", "--device", "capture:" + dir + "/c.wav", fifo}, SIGTERM},
        {{"info", fifo}, SIGTERM},
        {{"pcm", fifo}, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + strsignal(c.sig));
        Process p(c.args, dir);
        ASSERT_GT(p.pid(), 0);
        bool waiting = false;
        for (int i = 0; i < 500 && !(waiting = waits_for_writer(p.pid())); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(waiting) << "not waiting for the FIFO's writer after 5 s";
        ASSERT_EQ(::kill(p.pid(), c.sig), 0);
        bool ended = false;
        for (int i = 0; i < 500 && !(ended = p.ended()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended) ::kill(p.pid(), SIGKILL);
        ASSERT_TRUE(ended) << "still waiting 5 s after the signal";
        EXPECT_EQ(p.wait().status, 128 + c.sig);
    }
    EXPECT_FALSE(file_exists(dir + "/d.wav"));
    EXPECT_FALSE(file_exists(dir + "/c.wav"));
}

// A FIFO whose writer sent a few bytes of no audio and left: every command
// says so and ends, without opening the FIFO again to look at what it held
// (which would wait for a writer that never comes).
TEST_F(StreamInput, EveryCommandEndsOnAFifoWithoutAudio) {
    const std::string dir = scratch_dir();
    const std::string fifo = dir + "/junk.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"info", fifo}, {"play", "--device", "capture:" + dir + "/c.wav", fifo},
        {"decode", "-q", fifo, "-o", dir + "/d.wav"}, {"pcm", fifo}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        Process p(args, dir);
        ASSERT_GT(p.pid(), 0);
        write_file(fifo, {'n', 'o', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
        bool ended = false;
        for (int i = 0; i < 500 && !(ended = p.ended()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(ended) << "still running 5 s after its input ended";
        const CliResult r = p.wait();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_of(r.err), std::vector<std::string>{"quaver: " + fifo + ": no MPEG audio frame found"});
    }
}

}  // namespace
}  // namespace quaver::test
