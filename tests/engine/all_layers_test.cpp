// Every kind of MPEG audio frame through the paths that decode them all
// (quaver::Decoder, the command, the worker and the pull interface asked for
// all layers), against independent reference decodes; and the exported
// functions' Layer III-only answers when nobody asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "engine/engine.h"
#include "platform/sync.h"
#include "quaver/decoder.h"
#include "stream/args.h"
#include "support/message_boxes.h"
#include "support/pcm_compare.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

using namespace quaver::test::pcm;

struct Case {
    const char* file;       // under tests/data
    const char* reference;  // under tests/data
    RefFormat format;
    std::uint32_t channels, rate, frame_samples;
    std::uint64_t frames;   // frames Decoder::frames() counts
};

// Layer I and II (MPEG-1 and the lower rates), MPEG-2.5 at its three rates,
// free format, and streams that switch layers. The two compliance streams
// have references that leave out the last frame.
constexpr Case kCases[] = {
    {"conformance/l1-fl1.bit", "conformance/l1-fl1.pcm", RefFormat::s16, 2, 32000, 384, 49},
    {"conformance/l2-fl10.bit", "conformance/l2-fl10.pcm", RefFormat::s16, 2, 32000, 1152, 49},
    {"layers/l2_44k_stereo_192_ffmpeg.mp2", "layers/l2_44k_stereo_192_ffmpeg.mpg123.f32", RefFormat::f32, 2, 44100, 1152, 58},
    {"layers/l2_22k_js_56_crc_twolame.mp2", "layers/l2_22k_js_56_crc_twolame.mpg123.f32", RefFormat::f32, 2, 22050, 1152, 29},
    {"layers/l3_8k_mono_mpeg25.mp3", "layers/l3_8k_mono_mpeg25.mpg123.f32", RefFormat::f32, 1, 8000, 576, 0},
    {"layers/l3_11k_js_mpeg25.mp3", "layers/l3_11k_js_mpeg25.mpg123.f32", RefFormat::f32, 2, 11025, 576, 0},
    {"layers/l3_12k_mono_mpeg25.mp3", "layers/l3_12k_mono_mpeg25.mpg123.f32", RefFormat::f32, 1, 12000, 576, 0},
    {"layers/l3_44k_free_400.mp3", "layers/l3_44k_free_400.mpg123.f32", RefFormat::f32, 2, 44100, 1152, 0},
    {"corpus/l3_8k_mono_16_mpeg25.mp3", "corpus/l3_8k_mono_16_mpeg25.mpg123.f32", RefFormat::f32, 1, 8000, 576, 0},
    {"corpus/l3_44k_js_free_400.mp3", "corpus/l3_44k_js_free_400.mpg123.f32", RefFormat::f32, 2, 44100, 1152, 0},
    // mpg123 decodes the first Layer III frame after each Layer II run
    // differently from FFmpeg and libmad; this decoder gives the latter's.
    {"corpus/l2_l3_switch_44k_mono.mp3", "corpus/l2_l3_switch_44k_mono.ffmpeg.f32", RefFormat::f32, 1, 44100, 1152, 62},
    {"corpus/l1_l3_mix_32k_mono.mp3", "corpus/l1_l3_mix_32k_mono.mpg123.f32", RefFormat::f32, 1, 32000, 384, 0},
};

std::vector<std::uint8_t> read_all(Decoder& d) {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(3001);
    for (;;) {
        const std::size_t n = d.read(buffer.data(), buffer.size());
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < buffer.size()) break;
    }
    return all;
}

std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

class AllLayers : public ::testing::TestWithParam<Case> {};

TEST_P(AllLayers, DecoderIsWithinTruncationErrorOfTheReference) {
    const Case& c = GetParam();
    Decoder d(data_path(c.file).c_str());
    ASSERT_TRUE(d.is_open()) << c.file;
    EXPECT_EQ(d.format().channels, c.channels);
    EXPECT_EQ(d.format().sample_rate, c.rate);
    if (c.frames != 0) {
        EXPECT_EQ(d.frames(), c.frames);
    }
    const std::vector<std::int16_t> pcm = samples_of(read_all(d));
    // Every frame gives its samples: the length the walk announced.
    EXPECT_EQ(pcm.size() / c.channels, d.length());
    const auto ref = load_reference({data_path(c.reference), c.format});
    const Figures f = compare(pcm, ref, c.channels, c.frame_samples);
    ASSERT_TRUE(f.compared);
    std::printf("%-40s shift %+d  rms %.3f  max %.0f LSB  (%zu of %zu samples)\n", c.file, f.shift_frames, f.rms,
                f.max_abs, f.overlap, pcm.size() / c.channels);
    EXPECT_EQ(f.shift_frames, 0);
    EXPECT_LE(f.rms, kMaxRmsLsb);
    EXPECT_LE(f.max_abs, kMaxAbsLsb);
    EXPECT_GE(f.overlap + kLengthSlackFrames * 1152, pcm.size() / c.channels);
}

// The command decodes through the worker with the block's AllLayers: the
// same bytes as the Decoder.
TEST_P(AllLayers, CommandWritesTheDecodersBytes) {
    const Case& c = GetParam();
    const std::string out = scratch_dir() + "/out.wav";
    const CliResult r = run_quaver({"decode", data_path(c.file), "-o", out, "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wave wave = read_wave(out);
    Decoder d(data_path(c.file).c_str());
    const std::vector<std::int16_t> ours = samples_of(read_all(d));
    EXPECT_EQ(wave.pcm, ours);
}

// A seek lands on the samples a decoding from the start gives there, also
// where frames change length (Layer I among Layer III).
TEST_P(AllLayers, SeekGivesTheSamplesOfADecodingFromTheStart) {
    const Case& c = GetParam();
    Decoder whole(data_path(c.file).c_str());
    const std::vector<std::uint8_t> all = read_all(whole);
    const std::uint32_t align = whole.format().block_align();
    for (const std::uint64_t target : {std::uint64_t{0}, whole.length() / 3, whole.length() * 4 / 5 + 7}) {
        SCOPED_TRACE(target);
        Decoder d(data_path(c.file).c_str());
        ASSERT_TRUE(d.seek(target));
        EXPECT_EQ(d.position(), target);
        const std::vector<std::uint8_t> rest = read_all(d);
        ASSERT_EQ(rest.size(), all.size() - target * align);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + static_cast<std::ptrdiff_t>(target * align)));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, AllLayers, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.file;
    n = n.substr(n.find('/') + 1);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// The worker converting to a WAVE file: a block made for all layers gives
// every frame of a mixed stream (the Decoder's bytes), one made the usual
// way only the Layer III frames' (and a Layer II file no header at all).
TEST(AllLayersWorker, WaveFileOfEveryFrameOnlyWhenTheBlockAsks) {
    BoxCatcher boxes;
    const std::string mixed = data_path("corpus/l1_l3_mix_32k_mono.mp3");
    auto convert = [](const std::string& in, bool all_layers) {
        const std::string out = scratch_dir() + "/out.wav";
        MPEG_Args block(in.c_str(), out.c_str(), all_layers);
        EXPECT_TRUE(block.Header && block.Header->synced);
        block.Mutex = platform::create_mutex("m");
        block.OutputMode = 2;
        EXPECT_EQ(mp3Worker(&block), 0u);
        return read_wave(out).pcm;
    };
    const std::vector<std::int16_t> every = convert(mixed, true);
    Decoder d(mixed.c_str());
    EXPECT_EQ(every, samples_of(read_all(d)));
    const std::vector<std::int16_t> layer3_only = convert(mixed, false);
    EXPECT_LT(layer3_only.size(), every.size());
    EXPECT_FALSE(layer3_only.empty());

    MPEG_Args refused(data_path("conformance/l2-fl10.bit").c_str(), nullptr);
    EXPECT_FALSE(refused.Header->synced);
    MPEG_Args taken(data_path("conformance/l2-fl10.bit").c_str(), nullptr, true);
    EXPECT_TRUE(taken.Header->synced);
    EXPECT_EQ(taken.Header->layer(), 2u);
}

// The pull interface: Mp3Open keeps to Layer III; the all-layers opening
// gives the Decoder's bytes.
TEST(AllLayersPull, Mp3OpenRefusesOtherLayersTheAllLayersOpenDecodesThem) {
    BoxCatcher boxes;
    const std::string layer2 = data_path("conformance/l2-fl10.bit");
    EXPECT_EQ(Mp3Open(layer2.c_str()), nullptr);
    EXPECT_FALSE(boxes.texts().empty());  // the Part's refusal is told

    MPEG_Args* block = quaver::engine::open_pull_all_layers(layer2.c_str());
    ASSERT_NE(block, nullptr);
    std::vector<std::uint8_t> pulled;
    std::vector<char> buffer(1000);
    for (;;) {
        const unsigned got = GetNextBuffer(buffer.data(), static_cast<unsigned>(buffer.size()));
        pulled.insert(pulled.end(), buffer.begin(), buffer.begin() + got);
        if (got < buffer.size()) break;
    }
    EXPECT_EQ(Mp3Close(block), 1);
    Decoder d(layer2.c_str());
    EXPECT_EQ(pulled, read_all(d));
}

// A mixed-layer stream through the pull interface: Mp3Open gives only the
// Layer III frames' samples, the all-layers opening every frame's.
TEST(AllLayersPull, MixedStreamGivesEveryFrameOnlyWhenAsked) {
    BoxCatcher boxes;
    const std::string mixed = data_path("corpus/l2_l3_switch_44k_mono.mp3");
    auto pull = [](MPEG_Args* block) {
        std::vector<std::uint8_t> all;
        std::vector<char> buffer(4608);
        for (;;) {
            const unsigned got = GetNextBuffer(buffer.data(), static_cast<unsigned>(buffer.size()));
            all.insert(all.end(), buffer.begin(), buffer.begin() + got);
            if (got < buffer.size()) break;
        }
        Mp3Close(block);
        return all;
    };
    MPEG_Args* layer3_only = Mp3Open(mixed.c_str());
    ASSERT_NE(layer3_only, nullptr);
    const std::vector<std::uint8_t> part = pull(layer3_only);
    MPEG_Args* every = quaver::engine::open_pull_all_layers(mixed.c_str());
    ASSERT_NE(every, nullptr);
    const std::vector<std::uint8_t> all = pull(every);
    Decoder d(mixed.c_str());
    EXPECT_EQ(all, read_all(d));
    EXPECT_LT(part.size(), all.size());
}

}  // namespace
}  // namespace quaver::test
