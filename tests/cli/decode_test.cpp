// quaver decode, run as a separate program: outputs, options, failures and
// the Ctrl-C stop.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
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
    EXPECT_NE(r.err.find("wrote " + dir + "/x.wav"), std::string::npos) << r.err;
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

TEST(DecodeCli, InputThatCannotBeDecodedFailsWithTheReason) {
    const std::string dir = scratch_dir();
    const std::string text = dir + "/text.mp3";
    {
        std::ofstream f(text);
        for (int i = 0; i < 200; ++i) f << "not an audio file\n";
    }
    struct Case {
        std::string input;
        const char* reason;
    };
    for (const Case& c : {Case{dir + "/missing.mp3", "Error opening file: "}, Case{text, "Error getting header"}}) {
        SCOPED_TRACE(c.input);
        const std::string out = dir + "/out.wav";
        const CliResult r = run_quaver({"decode", c.input, "-o", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(out));
    }
}

TEST(DecodeCli, OutputThatCannotBeWrittenFailsWithTheReason) {
    const std::string dir = scratch_dir();
    struct Case {
        std::string output;
        const char* reason;
    };
    std::vector<Case> cases = {{dir + "/no/such/dir/out.wav", "Failed to open file."}};
    // A device that refuses every write: the header cannot be written.
    if (file_exists("/dev/full")) cases.push_back({"/dev/full", "Failed to write file."});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const CliResult r = run_quaver({"decode", data_path(kMono), "-o", c.output});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("could not be created"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(file_exists(dir + "/no"));
}

TEST(DecodeCli, OutputNamedLikeTheInputIsRefused) {
    const std::string dir = scratch_dir();
    const std::string in = copy_in(dir, kMono);
    const auto before = read_file(in);
    const CliResult r = run_quaver({"decode", in, "-o", in});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("overwrite the input"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(in), before);
}

TEST(DecodeCli, UsageErrorsAndHelp) {
    const std::string mp3 = data_path(kMono);
    const std::vector<std::vector<std::string>> bad = {
        {"decode"},
        {"decode", mp3, "--channels", "centre"},
        {"decode", mp3, "--channels"},
        {"decode", mp3, "--scale", "nan"},
        {"decode", mp3, "--scale", "2x"},
        {"decode", mp3, "-o"},
        {"decode", mp3, "--frobnicate"},
        {"decode", mp3, mp3},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args.back());
        const CliResult r = run_quaver(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Usage: quaver decode"), std::string::npos) << r.err;
    }
    const CliResult help = run_quaver({"decode", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: quaver decode"), std::string::npos);
    EXPECT_NE(help.out.find("--channels"), std::string::npos);
}

// Ctrl-C: the program stops the worker and leaves a complete WAVE file with
// what was decoded so far.
TEST(DecodeCli, InterruptStopsAndLeavesAValidFile) {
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
    const std::string out = dir + "/long.wav";
    Process p({"decode", in, "-o", out}, dir);
    ASSERT_GT(p.pid(), 0);
    std::error_code ec;
    while (!p.ended() && (fs::file_size(out, ec) < 200000 || ec)) ::usleep(1000);
    if (p.ended()) GTEST_SKIP() << "the decoding ended before it could be interrupted";
    ::kill(p.pid(), SIGINT);
    const CliResult r = p.wait();

    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    const Wave w = read_wave(out);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_GT(w.pcm.size(), 0u);
    EXPECT_LT(w.pcm.size(), 30u * 60u * 22050u);
    EXPECT_EQ(w.pcm.size() % 576, 0u);  // whole frames only
}

}  // namespace
}  // namespace quaver::test
