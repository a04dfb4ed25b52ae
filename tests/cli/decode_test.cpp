// SPDX-License-Identifier: MIT
// quaver decode, run as a separate program: outputs, options, failures and
// the Ctrl-C stop.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "cli/cli_runner.h"
#include "engine/engine.h"
#include "engine/rate_converter.h"
#include "quaver/decoder.h"
#include "platform/sync.h"
#include "stream/args.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

namespace fs = std::filesystem;

// 41 frames, one channel, 44.1 kHz.
constexpr const char* kMono = "l3_44k_mono_64_cbr.mp3";
constexpr std::uint32_t kMonoFrames = 41;
// Two channels, 44.1 kHz.
constexpr const char* kStereo = "l3_44k_js_128_cbr.mp3";

std::string copy_in(const std::string& dir, const char* name) {
    const std::string to = dir + "/" + name;
    fs::copy_file(data_path(name), to);
    return to;
}

TEST(DecodeCli, DefaultOutputReplacesTheExtension) {
    const std::string dir = scratch_dir();
    const std::string in = copy_in(dir, kMono);
    const CliResult r = run_quaver({"decode", in, "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // -q: nothing to say on success

    const std::string out = dir + "/l3_44k_mono_64_cbr.wav";
    ASSERT_TRUE(file_exists(out));
    const Wave w = read_wave(out);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.pcm.size(), std::size_t{kMonoFrames} * 1152);
}

TEST(DecodeCli, WithoutATerminalThereIsNoProgressBar) {
    const std::string dir = scratch_dir();
    const CliResult r = run_quaver({"decode", data_path(kMono), "-o", dir + "/x.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_NE(r.err.find("wrote " + dir + "/x.wav ("), std::string::npos) << r.err;
}

TEST(DecodeCli, ChannelChoicesGiveOneChannelOfTheRightSignal) {
    const std::string dir = scratch_dir();
    auto decode = [&](const char* choice) {
        const std::string out = dir + "/" + choice + ".wav";
        const CliResult r = run_quaver({"decode", data_path(kStereo), "-o", out, "--channels", choice, "-q"});
        EXPECT_EQ(r.status, 0) << choice << ": " << r.err;
        return read_wave(out);
    };
    const Wave both = decode("both");
    ASSERT_EQ(both.channels, 2u);
    ASSERT_FALSE(both.pcm.empty());
    const std::size_t n = both.pcm.size() / 2;

    const Wave left = decode("left");
    const Wave right = decode("right");
    const Wave mix = decode("mix");
    for (const Wave* w : {&left, &right, &mix}) {
        EXPECT_EQ(w->channels, 1u);
        EXPECT_EQ(w->rate, both.rate);
        ASSERT_EQ(w->pcm.size(), n);
    }
    int worst_mix = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(left.pcm[i], both.pcm[2 * i]) << "left, sample " << i;
        ASSERT_EQ(right.pcm[i], both.pcm[2 * i + 1]) << "right, sample " << i;
        const int mean = (both.pcm[2 * i] + both.pcm[2 * i + 1]) / 2;
        worst_mix = std::max(worst_mix, std::abs(mix.pcm[i] - mean));
    }
    // The mix is formed before synthesis; truncation in both paths leaves a
    // difference of a step or two.
    EXPECT_LE(worst_mix, 2);
}

TEST(DecodeCli, ScaleSetsTheFullScaleOfTheOutput) {
    const std::string dir = scratch_dir();
    ASSERT_EQ(run_quaver({"decode", data_path(kMono), "-o", dir + "/full.wav", "-q"}).status, 0);
    ASSERT_EQ(run_quaver({"decode", data_path(kMono), "-o", dir + "/half.wav", "--scale", "16384", "-q"}).status, 0);
    const Wave full = read_wave(dir + "/full.wav");
    const Wave half = read_wave(dir + "/half.wav");
    ASSERT_EQ(full.pcm.size(), half.pcm.size());
    int worst = 0;
    long peak = 0;
    for (std::size_t i = 0; i < full.pcm.size(); ++i) {
        worst = std::max(worst, std::abs(full.pcm[i] / 2 - half.pcm[i]));
        peak = std::max<long>(peak, std::abs(full.pcm[i]));
    }
    EXPECT_GT(peak, 1000);  // there is a signal to compare
    EXPECT_LE(worst, 1);
}

// Runs `command` through the shell (for pipes); its exit status.
int shell(const std::string& command) {
    const int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// What `command` writes on standard output (its standard error passes through).
std::string shell_output(const std::string& command) {
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// What the library's own WAVE converter writes for `mp3` (the decoding worker
// with output mode 2), to compare the command's output with.
std::vector<std::uint8_t> library_conversion(const std::string& mp3) {
    const std::string out = scratch_dir() + "/library.wav";
    // The command decodes the frames of every layer.
    MPEG_Args block(mp3.c_str(), out.c_str(), true);
    block.Mutex = platform::create_mutex("m");
    block.OutputMode = 2;
    EXPECT_EQ(mp3Worker(&block), 0u);
    return read_file(out);
}

TEST(DecodeCli, OutputIsTheLibrarysConversionOnEveryRoute) {
    const std::string dir = scratch_dir();
    const std::string mp3 = data_path(kStereo);
    const auto expected = library_conversion(mp3);
    ASSERT_GT(expected.size(), kWaveHeaderBytes);

    // A file, and standard output redirected to a file: the sizes are filled in.
    ASSERT_EQ(run_quaver({"decode", "-q", mp3, "-o", dir + "/file.wav"}).status, 0);
    EXPECT_EQ(read_file(dir + "/file.wav"), expected);
    const CliResult to_stdout = run_quaver({"decode", "-q", "-", "-o", "-"}, mp3);
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(std::vector<std::uint8_t>(to_stdout.out.begin(), to_stdout.out.end()), expected);

    // Through pipes both ways: the sizes cannot be filled in and say "as long
    // as there is"; everything else is the same.
    ASSERT_EQ(shell("cat '" + mp3 + "' | '" QUAVER_CLI_PATH "' decode -q - | cat > '" + dir + "/pipe.wav'"), 0);
    auto piped = read_file(dir + "/pipe.wav");
    ASSERT_EQ(piped.size(), expected.size());
    EXPECT_EQ(le32(piped, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(piped, 42), 0xFFFFFFFFu);
    auto patched = piped;
    std::copy(expected.begin() + 4, expected.begin() + 8, patched.begin() + 4);
    std::copy(expected.begin() + 42, expected.begin() + 46, patched.begin() + 42);
    EXPECT_EQ(patched, expected);

    // A FIFO as input is read once.
    const std::string fifo = dir + "/in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { write_file(fifo, read_file(mp3)); });
    const CliResult from_fifo = run_quaver({"decode", "-q", fifo, "-o", dir + "/fifo.wav"});
    writer.join();
    EXPECT_EQ(from_fifo.status, 0) << from_fifo.err;
    EXPECT_EQ(read_file(dir + "/fifo.wav"), expected);

    // A writer that opens the FIFO after the command did: the command waits
    // for it. (The writer gives up once no reader is left, so a command that
    // read nothing fails here instead of hanging.)
    const std::string late = dir + "/late.fifo";
    ASSERT_EQ(::mkfifo(late.c_str(), 0600), 0);
    bool written = false;
    std::thread late_writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int fd = -1;
        for (int i = 0; i < 500 && fd < 0; ++i) {
            fd = ::open(late.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const auto bytes = read_file(mp3);
        written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
    });
    const CliResult from_late = run_quaver({"decode", "-q", late, "-o", dir + "/late.wav"});
    late_writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(from_late.status, 0) << from_late.err;
    EXPECT_EQ(read_file(dir + "/late.wav"), expected);

    // Devices and --test take the audio without complaint.
    const CliResult null = run_quaver({"decode", mp3, "-o", "/dev/null"});
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_NE(null.err.find("wrote /dev/null"), std::string::npos) << null.err;
    const CliResult test = run_quaver({"decode", "--test", mp3, "-o", dir + "/never.wav"});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_NE(test.err.find("nothing written"), std::string::npos) << test.err;
    EXPECT_FALSE(file_exists(dir + "/never.wav"));
}

// -j N cuts the file into pieces decoded at once; the file is the same for
// every N, for streams whose state reaches across frames in every way, and
// for a pipe (which is decoded on one thread).
TEST(DecodeCli, JobsWriteTheSameFile) {
    const std::string dir = scratch_dir();
    for (const char* file : {"synth/m1_joint_switch.mp3", "synth/m1_is_mixed.mp3", "corpus/l2_l3_switch_44k_mono.mp3",
                             "corpus/l3_44k_js_128_corrupt.mp3", "corpus/l3_44k_js_128_truncated.mp3",
                             "corpus/l3_22k_mono_24_long60s.mp3"}) {
        SCOPED_TRACE(file);
        const std::string mp3 = data_path(file);
        const auto expected = library_conversion(mp3);
        ASSERT_GT(expected.size(), kWaveHeaderBytes);
        for (const char* j : {"1", "2", "7", "16"}) {
            SCOPED_TRACE(std::string("-j ") + j);
            const CliResult r = run_quaver({"decode", "-q", "-j", j, mp3, "-o", dir + "/j.wav"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(dir + "/j.wav"), expected);
        }
        const CliResult piped = run_quaver({"decode", "-q", "-j", "4", "-", "-o", dir + "/p.wav"}, mp3);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(read_file(dir + "/p.wav"), expected);
        // Standard output that is a file is written by position too; a pipe
        // takes the pieces in order, behind sizes that say "as long as there is".
        const CliResult to_stdout = run_quaver({"decode", "-q", "-j", "7", mp3, "-o", "-"});
        EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
        EXPECT_EQ(std::vector<std::uint8_t>(to_stdout.out.begin(), to_stdout.out.end()), expected);
        ASSERT_EQ(shell("'" QUAVER_CLI_PATH "' decode -q -j 7 '" + mp3 + "' -o - | cat > '" + dir + "/pipe.wav'"), 0);
        auto through_pipe = read_file(dir + "/pipe.wav");
        ASSERT_EQ(through_pipe.size(), expected.size());
        std::copy(expected.begin() + 4, expected.begin() + 8, through_pipe.begin() + 4);
        std::copy(expected.begin() + 42, expected.begin() + 46, through_pipe.begin() + 42);
        EXPECT_EQ(through_pipe, expected);
    }
    // Gapless trimming and one channel, on files with an info frame and with
    // a reservoir that reaches far back: the bytes of -j 1.
    for (const char* file : {"corpus/l3_44k_js_128_cbr.mp3", "corpus/l3_22k_js_vbr_v5.mp3", "synth/m1_joint_switch.mp3"}) {
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{"--gapless"}, std::vector<std::string>{"--channels", "mix", "--gapless"},
              std::vector<std::string>{"--channels", "right"}}) {
            SCOPED_TRACE(std::string(file) + " " + extra.front() + " " + extra.back());
            auto decode = [&](const char* j) {
                std::vector<std::string> args = {"decode", "-q", "-j", j, data_path(file), "-o", dir + "/o.wav"};
                args.insert(args.end(), extra.begin(), extra.end());
                const CliResult r = run_quaver(args);
                EXPECT_EQ(r.status, 0) << r.err;
                return read_file(dir + "/o.wav");
            };
            const auto one = decode("1");
            ASSERT_GT(one.size(), kWaveHeaderBytes);
            for (const char* j : {"2", "7", "16"}) EXPECT_EQ(decode(j), one) << "-j " << j;
        }
    }
    EXPECT_EQ(run_quaver({"decode", "-j", "0", data_path(kStereo)}).status, 2);
}

// Several files with -d: each becomes DIR/NAME.wav, the conversion of one
// file; one line each and a summary; a failure anywhere fails the run but
// not the other files; -n holds for each.
TEST(DecodeCli, SeveralFilesIntoADirectory) {
    const std::string dir = scratch_dir();
    const std::string out = dir + "/out";
    fs::create_directory(out);
    const std::string a = data_path(kStereo), b = data_path(kMono), c = data_path("synth/m1_joint_switch.mp3");
    const CliResult r = run_quaver({"decode", "-j", "2", a, dir + "/missing.mp3", b, c, "-d", out});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(read_file(out + "/l3_44k_js_128_cbr.wav"), library_conversion(a));
    EXPECT_EQ(read_file(out + "/l3_44k_mono_64_cbr.wav"), library_conversion(b));
    EXPECT_EQ(read_file(out + "/m1_joint_switch.wav"), library_conversion(c));
    EXPECT_FALSE(file_exists(out + "/missing.wav"));
    EXPECT_NE(r.err.find("missing.mp3: "), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;
    EXPECT_NE(r.err.find("3 of 4 files converted, 1 failed"), std::string::npos) << r.err;

    // -n: the files there are kept; a new one is still written.
    fs::remove(out + "/m1_joint_switch.wav");
    const CliResult again = run_quaver({"decode", "-q", "-n", a, c, "-d", out});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(read_file(out + "/m1_joint_switch.wav"), library_conversion(c));

    // All converted: status 0; two inputs of the same name would write one file.
    const CliResult ok = run_quaver({"decode", a, c, "-d", out + "/"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.err.find("2 of 2 files converted"), std::string::npos) << ok.err;
    const CliResult twice = run_quaver({"decode", "-q", a, a, "-d", out});
    EXPECT_EQ(twice.status, 1) << twice.err;

    EXPECT_EQ(run_quaver({"decode", a, c}).status, 2);
    EXPECT_EQ(run_quaver({"decode", a, "-o", dir + "/x.wav", "-d", out}).status, 2);
    EXPECT_EQ(run_quaver({"decode", a, "-d", dir + "/no-such-dir"}).status, 1);
}

// SIGTERM to the command: the files in progress are finished as valid
// files, no more are started, and the status tells the signal. The inputs
// are FIFOs, so that no run can end before the signal: each goes on only as
// far as the test feeds it.
TEST(DecodeCli, SeveralFilesStopWithValidFiles) {
    const std::string dir = scratch_dir();
    const std::string sample = std::string(QUAVER_TEST_DATA_DIR) + "/../../samples/sample.mp3";
    ASSERT_TRUE(file_exists(sample)) << sample;
    const auto one = read_file(sample);
    std::vector<std::string> args = {"decode", "-q", "-j", "2", "-d", dir + "/out"};
    fs::create_directory(dir + "/out");
    for (int i = 0; i < 6; ++i) {
        const std::string in = dir + "/long" + std::to_string(i) + ".mp3";
        ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
        args.push_back(in);
    }
    Process p(args, dir);
    ASSERT_GT(p.pid(), 0);
    // The two runs begun open the first two FIFOs; each gets three copies
    // of the sample and waits for more.
    int feed[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const std::string in = dir + "/long" + std::to_string(i) + ".mp3";
        for (int tries = 0; tries < 60000 && feed[i] < 0 && !p.ended(); ++tries) {
            feed[i] = ::open(in.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (feed[i] < 0) ::usleep(1000);
        }
        ASSERT_GE(feed[i], 0) << in << " was not opened";
        ::fcntl(feed[i], F_SETFL, ::fcntl(feed[i], F_GETFL) & ~O_NONBLOCK);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(::write(feed[i], one.data(), one.size()), static_cast<ssize_t>(one.size()));
    }
    for (const char* name : {"/out/long0.wav", "/out/long1.wav"}) {
        std::error_code ec;
        for (int tries = 0; tries < 60000 && (fs::file_size(dir + name, ec) < 200000 || ec); ++tries) ::usleep(1000);
        ASSERT_FALSE(ec) << name;
    }
    ASSERT_FALSE(p.ended());
    ::kill(p.pid(), SIGTERM);
    // A little more for each (less than a pipe holds, so that the write
    // cannot wait), then the end. A run that has stopped already has closed
    // its FIFO: the write fails instead of ending the test.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    for (const int fd : feed) {
        (void)!::write(fd, one.data(), 16384);
        ::close(fd);
    }
    std::signal(SIGPIPE, previous);
    const CliResult r = p.wait();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    // A run that met the end of its input before the signal reached it has
    // converted its file; one stopped part way has not.
    EXPECT_NE(r.err.find(" of 6 files converted, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" not converted (stopped by "), std::string::npos) << r.err;
    std::size_t present = 0;
    for (const auto& e : fs::directory_iterator(dir + "/out")) {
        ++present;
        const Wave w = read_wave(e.path().string());
        EXPECT_GT(w.pcm.size(), 0u) << e.path();
    }
    EXPECT_EQ(present, 2u);
}

TEST(DecodeCli, GaplessLeavesOutWhatTheEncoderAdded) {
    struct Case {
        const char* file;
        std::size_t skip;  // samples per channel left out at the start
        std::size_t keep;  // samples per channel that remain
    };
    const Case cases[] = {
        // Info frame 1152 + delay 576 + decoder delay 529; 26 frames less 576 + 711.
        {"corpus/l3_44k_js_128_cbr.mp3", 2257, 26 * 1152 - 1287},
        // MPEG-2: 576-sample frames; padding 644.
        {"corpus/l3_22k_js_vbr_v5.mp3", 576 + 576 + 529, 27 * 576 - 1220},
        // Cut short: what there is after the start, none of it taken for padding.
        {"corpus/l3_44k_js_128_truncated.mp3", 2257, 18 * 1152 - 2257},
        // Without an info frame nothing is left out.
        {"corpus/l3_44k_stereo_192_cbr_noinfo.mp3", 0, 26 * 1152},
    };
    const std::string dir = scratch_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string mp3 = data_path(c.file);
        ASSERT_EQ(run_quaver({"decode", "-q", mp3, "-o", dir + "/full.wav"}).status, 0);
        ASSERT_EQ(run_quaver({"decode", "-q", "--gapless", mp3, "-o", dir + "/gapless.wav"}).status, 0);
        const Wave full = read_wave(dir + "/full.wav");
        const Wave gapless = read_wave(dir + "/gapless.wav");
        ASSERT_EQ(gapless.pcm.size(), c.keep * gapless.channels);
        ASSERT_GE(full.pcm.size(), (c.skip + c.keep) * full.channels);
        const auto from = full.pcm.begin() + static_cast<std::ptrdiff_t>(c.skip * full.channels);
        EXPECT_TRUE(std::equal(gapless.pcm.begin(), gapless.pcm.end(), from));
        // Read once through a pipe, the info frame alone says what to leave out.
        ASSERT_EQ(shell("cat '" + mp3 + "' | '" QUAVER_CLI_PATH "' decode -q --gapless - -o '" + dir + "/piped.wav'"), 0);
        EXPECT_EQ(read_file(dir + "/piped.wav"), read_file(dir + "/gapless.wav"));
    }
}

// Files joined end to end and read once through a pipe: the first info
// frame's end is no end while frames follow it, so the pipe gives what the
// joined file gives, where a walk sees every frame first; only the padding
// where the stream really ends is left out.
TEST(DecodeCli, GaplessFromAPipeKeepsTheFilesJoinedBehind) {
    const std::string dir = scratch_dir();
    for (const char* file : {"corpus/l3_44k_js_128_cbr.mp3", "corpus/l3_22k_js_vbr_v5.mp3"}) {
        const std::vector<std::uint8_t> one = read_file(data_path(file));
        ASSERT_FALSE(one.empty()) << file;
        for (const int copies : {2, 3}) {
            SCOPED_TRACE(std::string(file) + " joined " + std::to_string(copies) + " times");
            std::vector<std::uint8_t> joined;
            for (int k = 0; k < copies; ++k) joined.insert(joined.end(), one.begin(), one.end());
            const std::string mp3 = dir + "/joined.mp3";
            write_file(mp3, joined);
            ASSERT_EQ(run_quaver({"decode", "-q", "--gapless", mp3, "-o", dir + "/walked.wav"}).status, 0);
            ASSERT_EQ(shell("cat '" + mp3 + "' | '" QUAVER_CLI_PATH "' decode -q --gapless - -o '" + dir +
                            "/piped.wav'"),
                      0);
            EXPECT_EQ(read_file(dir + "/piped.wav"), read_file(dir + "/walked.wav"));
        }
    }
}

// Frames of every layer give floats, in the file as from Decoder: a Layer II
// stream and one that switches between Layer I and Layer III.
TEST(DecodeCli, FloatFormatTakesEveryLayer) {
    const std::string dir = scratch_dir();
    for (const char* name : {"conformance/l2-fl10.bit", "corpus/l1_l3_mix_32k_mono.mp3"}) {
        SCOPED_TRACE(name);
        const std::string mp3 = data_path(name);
        DecoderOptions o;
        o.sample_format = SampleFormat::f32;
        Decoder d(o);
        ASSERT_TRUE(d.open(mp3.c_str()));
        const std::size_t block = d.format().block_align();
        std::vector<std::uint8_t> pcm(d.length() * block + 1);
        pcm.resize(d.read(pcm.data(), pcm.size()));
        ASSERT_EQ(pcm.size(), d.length() * block);
        const CliResult r = run_quaver({"decode", "-q", "--format", "f32", mp3, "-o", dir + "/layers.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::uint8_t> file = read_file(dir + "/layers.wav");
        constexpr std::size_t kHeader = 58;
        ASSERT_EQ(file.size(), kHeader + pcm.size());
        EXPECT_EQ(le32(file, 46), d.length());
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + kHeader));
    }
}

// --format f32: a WAVE file of format 3 (IEEE float) whose "fact" chunk
// holds the samples per channel and whose data are Decoder's float samples;
// to a pipe the sizes say "as long as there is".
TEST(DecodeCli, FloatFormatWritesAnIeeeFloatWaveFile) {
    const std::string dir = scratch_dir();
    for (const bool gapless : {false, true}) {
        SCOPED_TRACE(gapless ? "gapless" : "whole");
        const std::string mp3 = data_path(kStereo);
        DecoderOptions o;
        o.sample_format = SampleFormat::f32;
        o.gapless = gapless;
        Decoder d(o);
        ASSERT_TRUE(d.open(mp3.c_str()));
        std::vector<std::uint8_t> pcm(d.length() * 8 + 1);
        pcm.resize(d.read(pcm.data(), pcm.size()));
        ASSERT_EQ(pcm.size(), d.length() * 8);

        std::vector<std::string> args = {"decode", "-q", "--format", "f32", mp3, "-o", dir + "/f.wav"};
        if (gapless) args.push_back("--gapless");
        const CliResult r = run_quaver(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::uint8_t> file = read_file(dir + "/f.wav");
        constexpr std::size_t kHeader = 58;  // RIFF, 18-byte "fmt ", 4-byte "fact", "data"
        ASSERT_EQ(file.size(), kHeader + pcm.size());
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
        EXPECT_EQ(le32(file, 4), file.size() - 8);
        EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le32(file, 16), 18u);
        EXPECT_EQ(le16(file, 20), 3u);  // IEEE float
        EXPECT_EQ(le16(file, 22), 2u);
        EXPECT_EQ(le32(file, 24), 44100u);
        EXPECT_EQ(le32(file, 28), 44100u * 8);
        EXPECT_EQ(le16(file, 32), 8u);
        EXPECT_EQ(le16(file, 34), 32u);
        EXPECT_EQ(le16(file, 36), 0u);
        EXPECT_EQ(std::string(file.begin() + 38, file.begin() + 42), "fact");
        EXPECT_EQ(le32(file, 42), 4u);
        EXPECT_EQ(le32(file, 46), d.length());
        EXPECT_EQ(std::string(file.begin() + 50, file.begin() + 54), "data");
        EXPECT_EQ(le32(file, 54), pcm.size());
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + kHeader));

        // Standard output that is a pipe: the same bytes behind the largest sizes.
        const std::string piped_path = dir + "/piped.wav";
        const std::string command = "'" + std::string(QUAVER_CLI_PATH) + "' decode -q --format f32 " +
                                    (gapless ? "--gapless '" : "'") + mp3 + "' -o - | cat > '" + piped_path + "'";
        ASSERT_EQ(std::system(("bash -o pipefail -c \"" + command + "\"").c_str()), 0);
        const std::vector<std::uint8_t> piped = read_file(piped_path);
        ASSERT_EQ(piped.size(), file.size());
        for (const std::size_t size_at : {4, 46, 54}) EXPECT_EQ(le32(piped, size_at), 0xFFFFFFFFu) << size_at;
        EXPECT_TRUE(std::equal(piped.begin() + kHeader, piped.end(), file.begin() + kHeader));
    }
    EXPECT_EQ(run_quaver({"decode", "--format", "u8", data_path(kStereo), "-o", dir + "/x.wav"}).status, 2);
}

// --format s24 and s32: WAVE_FORMAT_EXTENSIBLE files that sox and ffprobe
// read as 24- and 32-bit PCM, whose data are Decoder's samples in that format;
// -j falls back to one thread for them and gives the same file.
TEST(DecodeCli, WideIntegerFormatsWriteExtensibleWaveFiles) {
    const std::string dir = scratch_dir();
    struct Case {
        const char* format;
        SampleFormat sample_format;
        const char* mp3;
        const char* sox;      // what sox --i says of the precision and the encoding
        const char* ffprobe;  // codec, channels, bits per sample
    };
    const Case cases[] = {
        {"s24", SampleFormat::s24, kStereo, "24\nSigned Integer PCM\n", "pcm_s24le,2,24"},
        {"s24", SampleFormat::s24, kMono, "24\nSigned Integer PCM\n", "pcm_s24le,1,24"},
        {"s32", SampleFormat::s32, kStereo, "32\nSigned Integer PCM\n", "pcm_s32le,2,32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.mp3);
        const std::string mp3 = data_path(c.mp3);
        DecoderOptions o;
        o.sample_format = c.sample_format;
        Decoder d(o);
        ASSERT_TRUE(d.open(mp3.c_str()));
        std::vector<std::uint8_t> pcm(d.length() * d.format().block_align() + 1);
        pcm.resize(d.read(pcm.data(), pcm.size()));
        ASSERT_EQ(pcm.size(), d.length() * d.format().block_align());
        const std::string wav = dir + "/wide.wav";
        const CliResult r = run_quaver({"decode", "-q", "--format", c.format, mp3, "-o", wav});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::uint8_t> file = read_file(wav);
        constexpr std::size_t kHeader = 68;  // RIFF, 40-byte "fmt ", "data"
        ASSERT_EQ(file.size(), kHeader + pcm.size() + (pcm.size() & 1));
        EXPECT_EQ(le16(file, 20), 0xFFFEu);
        EXPECT_EQ(le32(file, 64), pcm.size());
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + kHeader));
        EXPECT_EQ(shell_output("sox --i -p '" + wav + "' && sox --i -e '" + wav + "'"), c.sox);
        EXPECT_EQ(shell_output("ffprobe -v error -select_streams a:0 -show_entries "
                               "stream=codec_name,bits_per_sample,channels -of csv=p=0 '" + wav + "'"),
                  std::string(c.ffprobe) + "\n");
        const CliResult j = run_quaver({"decode", "-q", "-j", "4", "--format", c.format, mp3, "-o", dir + "/j.wav"});
        ASSERT_EQ(j.status, 0) << j.err;
        EXPECT_EQ(read_file(dir + "/j.wav"), file);
    }
}

// --stereo: a one-channel stream's samples in both channels of the file,
// as Decoder gives them (and quaver pcm --stereo too); a two-channel stream
// is written as without it; it cannot go with a one-channel choice.
TEST(DecodeCli, StereoWritesTwoChannelsFromOne) {
    const std::string dir = scratch_dir();
    for (const char* name : {kMono, kStereo}) {
        for (const char* format : {"s16", "s24"}) {
            SCOPED_TRACE(std::string(name) + " " + format);
            const std::string mp3 = data_path(name);
            DecoderOptions o;
            o.channels = DecoderOptions::Channels::stereo;
            o.sample_format = std::string(format) == "s16" ? SampleFormat::s16 : SampleFormat::s24;
            Decoder d(o);
            ASSERT_TRUE(d.open(mp3.c_str()));
            ASSERT_EQ(d.format().channels, 2u);
            std::vector<std::uint8_t> pcm(d.length() * d.format().block_align() + 1);
            pcm.resize(d.read(pcm.data(), pcm.size()));
            const CliResult r = run_quaver({"decode", "-q", "--stereo", "--format", format, mp3, "-o", dir + "/st.wav"});
            ASSERT_EQ(r.status, 0) << r.err;
            const CliResult plain = run_quaver({"decode", "-q", "--format", format, mp3, "-o", dir + "/plain.wav"});
            ASSERT_EQ(plain.status, 0) << plain.err;
            const std::vector<std::uint8_t> file = read_file(dir + "/st.wav");
            const std::size_t header = file.size() - pcm.size();
            ASSERT_GE(file.size(), pcm.size());
            EXPECT_EQ(le16(file, 22), 2u);
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + static_cast<std::ptrdiff_t>(header)));
            if (std::string(name) == kStereo) {
                EXPECT_EQ(file, read_file(dir + "/plain.wav"));
            }
            const CliResult piped = run_quaver({"pcm", "--stereo", "--format", format, mp3});
            ASSERT_EQ(piped.status, 0) << piped.err;
            EXPECT_EQ(piped.err.substr(piped.err.find(", ") + 2), "2 channels, " + std::string(format) + "le\n");
            EXPECT_TRUE(std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()) == pcm);
        }
    }
    const CliResult both = run_quaver({"decode", "--stereo", "--channels", "left", data_path(kMono), "-o", dir + "/x.wav"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--stereo: cannot go with --channels left"), std::string::npos) << both.err;
}

// The samples of a WAVE file of 32-bit floats (format 3, its 58-byte header).
std::vector<float> float_samples(const std::string& path) {
    const std::vector<std::uint8_t> b = read_file(path);
    std::vector<float> f(b.size() > 58 ? (b.size() - 58) / 4 : 0);
    if (!f.empty()) std::memcpy(f.data(), b.data() + 58, f.size() * 4);
    return f;
}

// RMS, in dB of full scale, of what `x` holds below `cutoff` (a fraction of
// its sampling rate): x through a windowed-sinc low-pass (Blackman, 1023
// taps), over the middle half.
double pass_band_rms_db(const std::vector<double>& x, double cutoff) {
    constexpr int kHalf = 511;
    std::vector<double> taps(2 * kHalf + 1);
    const double pi = std::acos(-1.0);
    for (int k = -kHalf; k <= kHalf; ++k) {
        const double sinc = k == 0 ? 2 * cutoff : std::sin(2 * pi * cutoff * k) / (pi * k);
        const double w = 0.42 + 0.5 * std::cos(pi * k / kHalf) + 0.08 * std::cos(2 * pi * k / kHalf);
        taps[static_cast<std::size_t>(k + kHalf)] = sinc * w;
    }
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = x.size() / 4; i < 3 * x.size() / 4; ++i, ++n) {
        double y = 0;
        for (int k = -kHalf; k <= kHalf; ++k) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) + k;
            if (at >= 0 && at < static_cast<std::ptrdiff_t>(x.size()))
                y += taps[static_cast<std::size_t>(k + kHalf)] * x[static_cast<std::size_t>(at)];
        }
        sum += y * y;
    }
    return 10 * std::log10(sum / static_cast<double>(n) + 1e-300);
}

// --rate: a 44.1 kHz file at 48 and 16 kHz is what sox's very high quality
// rate makes of the 44.1 kHz decoding, within -80 dB of full scale in the
// pass band (below 90 % of the lower Nyquist frequency), with the input's
// length times the ratio, and the samples quaver::Decoder gives at that rate.
TEST(DecodeCli, RateMatchesSoxAndTheDecoder) {
    const std::string dir = scratch_dir();
    if (!engine::rate_conversion_available()) {
        // Built without libsoxr: the command says so.
        const CliResult r = run_quaver({"decode", "--rate", "48000", data_path(kStereo), "-o", dir + "/x.wav"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot convert the sampling rate"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/x.wav"));
        return;
    }
    for (const char* name : {"l3_44k_mono_tone_3s.mp3", "l3_44k_dual_128_bursts.mp3"}) {
        const std::string mp3 = data_path(name);
        const std::string wav44 = dir + "/r44.wav";
        ASSERT_EQ(run_quaver({"decode", "-q", "--format", "f32", mp3, "-o", wav44}).status, 0);
        const std::vector<float> in = float_samples(wav44);
        ASSERT_FALSE(in.empty());
        for (const unsigned rate : {48000u, 16000u}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate));
            const std::string ours = dir + "/ours.wav", theirs = dir + "/sox.wav";
            const CliResult r = run_quaver({"decode", "-q", "--format", "f32", "--rate", std::to_string(rate), mp3,
                                            "-o", ours});
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(shell("sox -V1 '" + wav44 + "' -e floating-point -b 32 '" + theirs + "' rate -v " +
                            std::to_string(rate)),
                      0);
            const std::vector<std::uint8_t> file = read_file(ours);
            const std::uint32_t channels = le16(file, 22);
            EXPECT_EQ(le32(file, 24), rate);
            const std::vector<float> a = float_samples(ours), b = float_samples(theirs);
            const std::uint64_t frames_in = in.size() / channels;
            EXPECT_EQ(a.size() / channels, (frames_in * rate + 44099) / 44100);
            EXPECT_LE(std::max(a.size(), b.size()) - std::min(a.size(), b.size()), channels);
            for (std::uint32_t c = 0; c < channels; ++c) {
                std::vector<double> diff;
                for (std::size_t i = c; i < std::min(a.size(), b.size()); i += channels) diff.push_back(a[i] - b[i]);
                const double db = pass_band_rms_db(diff, 0.9 * std::min(44100u, rate) / 2 / rate);
                std::printf("%s at %u Hz, channel %u: difference %.1f dB of full scale\n", name, rate, c, db);
                EXPECT_LT(db, -80.0);
            }
            DecoderOptions o;
            o.sample_format = SampleFormat::f32;
            o.rate = rate;
            Decoder d(o);
            ASSERT_TRUE(d.open(mp3.c_str()));
            std::vector<std::uint8_t> pcm(d.length() * d.format().block_align() + 1);
            pcm.resize(d.read(pcm.data(), pcm.size()));
            ASSERT_EQ(file.size(), 58 + pcm.size());
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + 58));
        }
    }
}

// --rate over files of two rates joined end to end: both parts at the one
// rate in one file (each the length of its own conversion), as Decoder
// gives them on both sides of the change; without --rate it ends at the change.
TEST(DecodeCli, RateFollowsAChangeOfTheStreamsRate) {
    const std::string dir = scratch_dir();
    const std::string joined = dir + "/joined.mp3";
    const std::string second_name = data_path("l3_24k_mono_48_crc.mp3");
    std::vector<std::uint8_t> bytes = read_file(data_path("l3_44k_mono_tone_3s.mp3"));
    const std::vector<std::uint8_t> second = read_file(second_name);
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(second.empty());
    bytes.insert(bytes.end(), second.begin(), second.end());
    write_file(joined, bytes);
    DecoderOptions o;
    o.rate = 48000;
    Decoder d(o);
    if (!engine::rate_conversion_available()) {
        EXPECT_FALSE(d.open(joined.c_str()));
        EXPECT_EQ(d.error(), Decoder::Error::unsupported);
        return;
    }
    ASSERT_TRUE(d.open(joined.c_str()));
    const std::uint64_t first = d.length();
    std::vector<std::uint8_t> pcm(4 * 48000 * 2 * 4);
    std::size_t n = d.read(pcm.data(), pcm.size());
    EXPECT_EQ(n, first * 2);
    EXPECT_EQ(d.read(pcm.data() + n, pcm.size() - n), 0u);
    ASSERT_EQ(d.error(), Decoder::Error::new_format);
    EXPECT_EQ(d.format().sample_rate, 48000u);
    n += d.read(pcm.data() + n, pcm.size() - n);
    ASSERT_LT(n, pcm.size());
    pcm.resize(n);
    Decoder plain_second;
    ASSERT_TRUE(plain_second.open(second_name.c_str()));
    EXPECT_EQ(n / 2, first + (plain_second.length() * 48000 + plain_second.format().sample_rate - 1) /
                                 plain_second.format().sample_rate);

    const CliResult r = run_quaver({"decode", "-q", "--rate", "48000", joined, "-o", dir + "/joined.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::uint8_t> file = read_file(dir + "/joined.wav");
    ASSERT_EQ(file.size(), 46 + pcm.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + 46));
    const CliResult piped = run_quaver({"pcm", "--rate", "48000", joined});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()) == pcm);
    EXPECT_EQ(run_quaver({"decode", "-q", joined, "-o", dir + "/cut.wav"}).status, 1);
}

TEST(DecodeCli, ErrorsAreOneLineWithTheReason) {
    const std::string dir = scratch_dir();
    const std::string text = dir + "/text.mp3";
    {
        std::ofstream f(text);
        for (int i = 0; i < 200; ++i) f << "not an audio file\n";
    }
    const std::string existing = dir + "/existing.wav";
    write_file(existing, {1, 2, 3});
    const std::string mono = data_path(kMono);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> err;  // the lines, exactly
    };
    const std::vector<Case> cases = {
        {{dir + "/missing.mp3"}, {"quaver: " + dir + "/missing.mp3: No such file or directory"}},
        {{dir}, {"quaver: " + dir + ": Is a directory"}},
        {{text}, {"quaver: " + text + ": no MPEG audio frame found"}},
        {{"-"}, {"quaver: standard input: the file is empty"}},
        {{mono, "-o", dir + "/no/such/dir/out.wav"},
         {"quaver: " + dir + "/no/such/dir/out.wav: cannot be created: No such file or directory"}},
        {{mono, "-n", "-o", existing}, {"quaver: " + existing + ": already exists; not overwritten (-n)"}},
        {{mono, "-o", mono}, {"quaver: " + mono + ": the output would overwrite the input"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (std::find(c.args.begin(), c.args.end(), "-o") == c.args.end()) {
            args.push_back("-o");
            args.push_back(dir + "/out.wav");
        }
        const CliResult r = run_quaver(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_of(r.err), c.err);
        EXPECT_FALSE(file_exists(dir + "/out.wav"));
    }
    EXPECT_EQ(read_file(existing), (std::vector<std::uint8_t>{1, 2, 3}));

    // Standard output appended to the input is the input too.
    const std::string copy = dir + "/copy.mp3";
    write_file(copy, read_file(mono));
    EXPECT_EQ(shell("'" QUAVER_CLI_PATH "' decode -q '" + copy + "' -o - >> '" + copy + "' 2> '" + dir + "/err.txt'"), 1);
    EXPECT_EQ(slurp(dir + "/err.txt"), "quaver: " + copy + ": the output would overwrite the input\n");
    EXPECT_EQ(read_file(copy), read_file(mono));

    // A device that takes nothing: the system's reason, before any decoding.
    const CliResult full = run_quaver({"decode", mono, "-o", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(lines_of(full.err), (std::vector<std::string>{"quaver: /dev/full: No space left on device"}));

    // A reader that goes away in the middle has what it wanted: the run
    // stops, quietly and with success, as it does for `head`.
    ASSERT_EQ(shell("( '" QUAVER_CLI_PATH "' decode -q '" + data_path(kStereo) + "' -o - 2> '" + dir +
                    "/err.txt'; echo $? > '" + dir + "/rc.txt' ) | head -c 100 > /dev/null"),
              0);
    EXPECT_EQ(slurp(dir + "/rc.txt"), "0\n");
    EXPECT_EQ(slurp(dir + "/err.txt"), "");
}

TEST(DecodeCli, UsageErrorsAndHelp) {
    const std::string mp3 = data_path(kMono);
    const std::vector<std::vector<std::string>> bad = {
        {"decode"},
        {"decode", mp3, "--channels", "centre"},
        {"decode", mp3, "--channels"},
        {"decode", mp3, "--scale", "nan"},
        {"decode", mp3, "--scale=2x"},
        {"decode", mp3, "-o"},
        {"decode", mp3, "--frobnicate"},
        {"decode", mp3, mp3},
        {"frobnicate"},
        {"help", "frobnicate"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args.back());
        const CliResult r = run_quaver(args);
        EXPECT_EQ(r.status, 2);
        const auto err = lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("quaver: ", 0), 0u) << r.err;
        EXPECT_NE(err[0].find("--help')"), std::string::npos) << r.err;
    }

    // --opt=value and bundled short options.
    const std::string dir = scratch_dir();
    const CliResult bundled = run_quaver({"decode", "-qn", "--channels=left", mp3, "--output=" + dir + "/x.wav"});
    EXPECT_EQ(bundled.status, 0) << bundled.err;
    EXPECT_EQ(bundled.err, "");
    EXPECT_EQ(read_wave(dir + "/x.wav").channels, 1u);

    const CliResult version = run_quaver({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quaver 1.0.0.5\n");

    // Every help text fits 80 columns; "help COMMAND" is the command's --help.
    for (const char* command : {"info", "decode", "play", "pcm", "player", "decoder"}) {
        SCOPED_TRACE(command);
        const CliResult help = run_quaver({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("Usage: quaver ") + command), std::string::npos) << help.out;
        EXPECT_EQ(run_quaver({"help", command}).out, help.out);
        for (const std::string& line : lines_of(help.out)) EXPECT_LE(line.size(), 80u) << line;
    }
    const CliResult top = run_quaver({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const std::string& line : lines_of(top.out)) EXPECT_LE(line.size(), 80u) << line;
}

// Ctrl-C, SIGTERM (timeout) and SIGHUP (a closed terminal) stop the decoding
// and leave a complete WAVE file with what was decoded so far, on one thread
// and on several. The program is paused (SIGSTOP) once it has written some
// audio, so that the signal finds it at work however fast it is; a run that
// ended before that is tried again.
TEST(DecodeCli, StopSignalsLeaveAValidFile) {
    const std::string dir = scratch_dir();
    const std::string sample = std::string(QUAVER_TEST_DATA_DIR) + "/../../samples/sample.mp3";
    ASSERT_TRUE(file_exists(sample)) << "bundled sample missing: " << sample;
    // Half an hour of audio: long enough to be caught in the middle.
    const std::string in = dir + "/long.mp3";
    {
        const auto one = read_file(sample);
        std::ofstream f(in, std::ios::binary);
        for (int i = 0; i < 30; ++i) f.write(reinterpret_cast<const char*>(one.data()), one.size());
    }
    for (const char* jobs : {"1", "4"}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string("-j ") + jobs + ", signal " + std::to_string(sig));
            const std::string out = dir + "/long.wav";
            CliResult r;
            bool caught = false;
            for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
                Process p({"decode", "-j", jobs, in, "-o", out}, dir);
                ASSERT_GT(p.pid(), 0);
                std::error_code ec;
                while (!p.ended() && (fs::file_size(out, ec) < 200000 || ec)) ::usleep(1000);
                if (!p.pause()) continue;
                caught = true;
                ::kill(p.pid(), sig);
                p.resume();
                r = p.wait();
            }
            ASSERT_TRUE(caught) << "the decoding ended every time before it could be stopped";
            EXPECT_EQ(r.status, 128 + sig) << r.err;
            EXPECT_NE(r.err.find("stopped by"), std::string::npos) << r.err;
            const Wave w = read_wave(out);
            EXPECT_EQ(w.channels, 1u);
            EXPECT_GT(w.pcm.size(), 0u);
            EXPECT_LT(w.pcm.size(), 30u * 60u * 22050u);
            EXPECT_EQ(w.pcm.size() % 576, 0u);  // whole frames only
            fs::remove(out);
        }
    }
}

// Inputs that are not regular files are decoded as their bytes arrive, with
// no copy anywhere: a live stream starts at once, an endless one that holds
// no audio ends at the search limit, and nothing lands in the temporary
// directory.
TEST(DecodeCli, PipesAndDevicesAreReadAsTheyArrive) {
    const std::string dir = scratch_dir();
    const std::string tmp = dir + "/tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::vector<std::uint8_t> mp3 = read_file(data_path(kStereo));

    // The first frames go in and the pipe stays open: PCM must come out
    // before the rest is written. (A program that read its whole input first
    // would wait here for ever; the test's time-out would tell.)
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[1]);
        ::close(out[0]);
        ::execl(QUAVER_CLI_PATH, QUAVER_CLI_PATH, "pcm", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    const std::size_t head = 3 * 418;  // three frames of the 128 kbit/s stream
    ASSERT_EQ(::write(in[1], mp3.data(), head), static_cast<ssize_t>(head));
    std::uint8_t first[4608];
    std::size_t got = 0;
    while (got < sizeof first) {
        const ssize_t n = ::read(out[0], first + got, sizeof first - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(::write(in[1], mp3.data() + head, mp3.size() - head), static_cast<ssize_t>(mp3.size() - head));
    ::close(in[1]);
    std::uint8_t rest[65536];
    while (::read(out[0], rest, sizeof rest) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A reader that has enough ends a long stream at once.
    const std::string longer = dir + "/long.mp3";
    {
        std::ofstream f(longer, std::ios::binary);
        for (int i = 0; i < 200; ++i) f.write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
    }
    EXPECT_EQ(shell("cat '" + longer + "' | '" QUAVER_CLI_PATH "' pcm - 2>/dev/null | head -c 100000 | wc -c > '" + dir + "/n.txt'"), 0);
    EXPECT_EQ(slurp(dir + "/n.txt"), "100000\n");

    // An endless device without audio: the search stops at 16 MiB with one line.
    const CliResult zero = run_quaver({"decode", "/dev/zero", "-o", dir + "/zero.wav"});
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(lines_of(zero.err),
              (std::vector<std::string>{"quaver: /dev/zero: no MPEG audio header in the first 16 MiB, and the input "
                                        "has no end to stop the search"}));
    EXPECT_FALSE(file_exists(dir + "/zero.wav"));

    // Standard input through a pipe: the same file as from the file itself.
    EXPECT_EQ(shell("cat '" + data_path(kStereo) + "' | '" QUAVER_CLI_PATH "' decode -q - -o '" + dir + "/piped.wav'"), 0);
    ASSERT_EQ(run_quaver({"decode", "-q", data_path(kStereo), "-o", dir + "/direct.wav"}).status, 0);
    EXPECT_EQ(read_file(dir + "/piped.wav"), read_file(dir + "/direct.wav"));

    EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary file was left in " << tmp;
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace quaver::test
