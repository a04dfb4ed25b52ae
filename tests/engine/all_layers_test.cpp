// SPDX-License-Identifier: MIT
// Every kind of MPEG audio frame through the paths that decode them all
// (quaver::Decoder, the command, the worker and the pull interface asked for
// all layers), against independent reference decodes; and the exported
// functions' Layer III-only answers when nobody asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "stream/header.h"
#include "stream/ibitstream.h"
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
    // The synthesis filters start over at each change of layer, as in
    // mpg123's decodes (FFmpeg's and libmad's carry the other layer's tail
    // into the first slots).
    {"corpus/l2_l3_switch_44k_mono.mp3", "corpus/l2_l3_switch_44k_mono.mpg123.f32", RefFormat::f32, 1, 44100, 1152, 62},
    {"corpus/l1_l3_mix_32k_mono.mp3", "corpus/l1_l3_mix_32k_mono.mpg123.f32", RefFormat::f32, 1, 32000, 384, 0},
    {"layers/mix_l3_l2_l3_44k_mono.mp3", "layers/mix_l3_l2_l3_44k_mono.mpg123.f32", RefFormat::f32, 1, 44100, 1152, 20},
    {"layers/mix_l1_l2_l1_32k_stereo.mp2", "layers/mix_l1_l2_l1_32k_stereo.mpg123.f32", RefFormat::f32, 2, 32000, 384, 20},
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

// Streams that switch layers, frame by frame against mpg123's float decode:
// the synthesis filters start over at each change of layer while the Layer
// III overlap and reservoir live on, so the first frames after a change
// match too, not just the stream as a whole.
struct FrameSpan {
    std::uint32_t layer;
    std::uint64_t first;    // sample frame where the frame's samples start
    std::uint32_t samples;  // sample frames it gives
    std::int64_t end;       // byte after the frame in the file
};

std::vector<FrameSpan> frame_spans(const std::string& path) {
    std::vector<FrameSpan> spans;
    auto stream = CIbitstream::open_all_kinds(path.c_str());
    CHeader header;
    Ccrc16* crc = nullptr;
    std::uint64_t at = 0;
    while (header.read_header(stream.get(), &crc)) {
        spans.push_back({header.layer(), at, header.samples_per_frame(), stream->file_handle->tell()});
        at += header.samples_per_frame();
    }
    return spans;
}

std::vector<std::uint8_t> decode_all(const std::string& path, SampleFormat format) {
    DecoderOptions o;
    o.sample_format = format;
    Decoder d(o);
    EXPECT_TRUE(d.open(path.c_str())) << path;
    return read_all(d);
}

std::vector<double> floats_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<double> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        float f;
        std::memcpy(&f, bytes.data() + 4 * i, sizeof f);
        out[i] = static_cast<double>(f) * 32768.0;
    }
    return out;
}

struct Errors {
    double rms = 0, max_abs = 0;
};

// Over sample frames [from, to) of two interleaved signals, in 16-bit steps.
template <typename A>
Errors errors(const std::vector<A>& ours, std::size_t ours_from, const std::vector<double>& ref, std::size_t ref_from,
              std::size_t frames, std::uint32_t channels) {
    Errors e;
    double sse = 0;
    for (std::size_t i = 0; i < frames * channels; ++i) {
        const double d = static_cast<double>(ours[ours_from * channels + i]) - ref[ref_from * channels + i];
        sse += d * d;
        e.max_abs = std::max(e.max_abs, std::fabs(d));
    }
    e.rms = frames == 0 ? 0 : std::sqrt(sse / static_cast<double>(frames * channels));
    return e;
}

// Full-accuracy bounds of float output, in 16-bit steps: RMS below
// 2^-15 / sqrt(12) of full scale, no sample off by more than 2^-14.
const double kFloatRmsLsb = 1.0 / std::sqrt(12.0);
constexpr double kFloatMaxLsb = 2.0;

struct MixedCase {
    const char* file;       // under tests/data
    const char* reference;  // mpg123's float decode, under tests/data
    std::uint32_t channels;
    // Frames mpg123 decodes from the bytes of the other layer's frames: the
    // first Layer III frames after a run whose main_data_begin reaches back
    // over it, and the one whose overlap they leave (-1: none).
    int reach_first = -1;
    int reach_count = 0;
};

constexpr MixedCase kMixed[] = {
    {"corpus/l2_l3_switch_44k_mono.mp3", "corpus/l2_l3_switch_44k_mono.mpg123.f32", 1},
    {"corpus/l1_l3_mix_32k_mono.mp3", "corpus/l1_l3_mix_32k_mono.mpg123.f32", 1},
    {"layers/mix_l3_l2_l3_44k_mono.mp3", "layers/mix_l3_l2_l3_44k_mono.mpg123.f32", 1},
    {"layers/mix_l1_l2_l1_32k_stereo.mp2", "layers/mix_l1_l2_l1_32k_stereo.mpg123.f32", 2},
    {"layers/mix_l3_l2_l3_reach_44k_mono.mp3", "layers/mix_l3_l2_l3_reach_44k_mono.mpg123.f32", 1, 15, 3},
};

class MixedLayers : public ::testing::TestWithParam<MixedCase> {};

TEST_P(MixedLayers, EveryFrameMatchesMpg123) {
    const MixedCase& c = GetParam();
    const std::vector<FrameSpan> spans = frame_spans(data_path(c.file));
    ASSERT_FALSE(spans.empty());
    const std::vector<double> ref = load_reference({data_path(c.reference), RefFormat::f32});
    const std::vector<double> f32 = floats_of(decode_all(data_path(c.file), SampleFormat::f32));
    const std::vector<std::int16_t> s16 = samples_of(decode_all(data_path(c.file), SampleFormat::s16));
    const std::uint64_t total = spans.back().first + spans.back().samples;
    ASSERT_EQ(ref.size(), total * c.channels);
    ASSERT_EQ(f32.size(), ref.size());
    ASSERT_EQ(s16.size(), ref.size());
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const int frame = static_cast<int>(k);
        if (frame >= c.reach_first && frame < c.reach_first + c.reach_count) continue;
        SCOPED_TRACE("frame " + std::to_string(k) + ", layer " + std::to_string(spans[k].layer));
        const FrameSpan& f = spans[k];
        const Errors fe = errors(f32, f.first, ref, f.first, f.samples, c.channels);
        EXPECT_LT(fe.rms, kFloatRmsLsb);
        EXPECT_LE(fe.max_abs, kFloatMaxLsb);
        const Errors ie = errors(s16, f.first, ref, f.first, f.samples, c.channels);
        EXPECT_LE(ie.rms, kMaxRmsLsb);
        EXPECT_LE(ie.max_abs, kMaxAbsLsb);
    }
}

// Where the main data of the first Layer III frames after a run reaches back
// over it, it is taken from the Layer III frames before the run, which is
// where their encoder put it (the Layer II frames were spliced in): past the
// restart of the synthesis, those frames give what the stream without the run
// gives. mpg123 reads the Layer II frames' bytes as main data there instead.
TEST(MixedLayersReach, MainDataReachesOverTheRunIntoTheLayer3FramesBeforeIt) {
    const MixedCase& c = kMixed[4];
    const std::string path = data_path(c.file);
    const std::vector<FrameSpan> spans = frame_spans(path);
    ASSERT_GT(spans.size(), static_cast<std::size_t>(c.reach_first + c.reach_count));
    // The run: the frames of another layer in front of reach_first.
    std::size_t run = static_cast<std::size_t>(c.reach_first);
    while (run > 0 && spans[run - 1].layer != stream::kLayer3) --run;
    ASSERT_LT(run, static_cast<std::size_t>(c.reach_first));
    const std::vector<std::uint8_t> bytes = read_file(path);
    std::vector<std::uint8_t> without(bytes.begin(), bytes.begin() + spans[run - 1].end);
    without.insert(without.end(), bytes.begin() + spans[static_cast<std::size_t>(c.reach_first) - 1].end, bytes.end());
    const std::string cut = scratch_dir() + "/without_run.mp3";
    write_file(cut, without);

    const std::vector<double> ours = floats_of(decode_all(path, SampleFormat::f32));
    const std::vector<double> plain = floats_of(decode_all(cut, SampleFormat::f32));
    const std::uint64_t after = spans[static_cast<std::size_t>(c.reach_first)].first;
    const std::uint64_t before = spans[run].first;
    ASSERT_EQ(ours.size() - after * c.channels, plain.size() - before * c.channels);
    // The polyphase history holds 16 slots of 32 samples.
    constexpr std::uint64_t kRestart = 16 * 32;
    const std::size_t n = ours.size() / c.channels - after - kRestart;
    const Errors e = errors(ours, after + kRestart, plain, before + kRestart, n, c.channels);
    EXPECT_LT(e.max_abs, 1e-3);
    // Within the restart the other layer's tail is gone: the first samples
    // ramp up from the empty history as they do at a stream's start.
    const Errors start = errors(ours, after, plain, before, kRestart, c.channels);
    EXPECT_GT(start.max_abs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Streams, MixedLayers, ::testing::ValuesIn(kMixed), [](const auto& info) {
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
