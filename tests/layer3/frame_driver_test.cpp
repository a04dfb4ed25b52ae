// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "layer3_test_util.h"
#include "output/synthesis_filter.h"
#include "output/wave_file_buffer.h"
#include "stream/args.h"
#include "support/frame_runs.h"
#include "support/test_support.h"

namespace {

using namespace quaver::layer3::test;

// A decoder wired the way the engine wires it, fed with hand-made frames.
struct Rig {
    bool mpeg1;
    CHeader header;
    CIbitstream stream;
    CSynthesisFilter left{0};
    CSynthesisFilter right{1};
    CollectingOutput out;
    std::unique_ptr<CLayer3Decoder> dec;

    Rig(bool mpeg1_, std::uint32_t mode, std::int32_t choice, std::uint32_t mode_extension = 0)
        : mpeg1(mpeg1_) {
        header.decode_fields(header_word(mpeg1, 0, mode, mode_extension));
        const bool two_outputs = quaver::stream::pcm_channels(header, choice) == 2;
        dec = std::make_unique<CLayer3Decoder>(&stream, &header, &left, two_outputs ? &right : nullptr, &out, choice);
    }
    std::uint32_t side_bytes() const { return dec->side_info_bytes(); }
    std::uint32_t feed(const std::vector<std::uint8_t>& body) {
        load_body(stream, body);
        header.main_data_size = static_cast<std::int32_t>(body.size() - side_bytes());
        return dec->decode_frame_bytes();
    }
    int granules() const { return mpeg1 ? 2 : 1; }
};

// A frame whose granules carry no data at all, with main data of ancillary bytes.
std::vector<std::uint8_t> silent_frame(const Rig& rig, std::uint32_t main_data_begin, std::size_t main_bytes = 20) {
    SideInfo si{};
    si.main_data_begin = main_data_begin;
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) si.ch[ch].gr[gr].global_gain = 210;
    BitWriter w;
    put_side_info(w, si, rig.mpeg1, rig.dec->channel_count);
    std::vector<std::uint8_t> body = w.bytes();
    body.resize(body.size() + main_bytes, 0x5A);
    return body;
}

double energy(const std::vector<std::int16_t>& v) {
    double e = 0;
    for (auto s : v) e += double(s) * s;
    return e;
}

struct RoutingCase {
    const char* name;
    bool mpeg1;
    std::uint32_t mode;
    std::int32_t choice;
    std::uint32_t samples0, samples1, bytes;
};

void PrintTo(const RoutingCase& c, std::ostream* os) {
    *os << (c.mpeg1 ? "MPEG-1" : "LSF") << " mode=" << c.mode << " choice=" << c.choice;
}

class FrameCalls : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(FrameCalls, SamplesPerChannelAndOneCommit) {
    const RoutingCase& c = GetParam();
    Rig rig(c.mpeg1, c.mode, c.choice);
    EXPECT_EQ(rig.feed(silent_frame(rig, 0)), c.bytes);
    // 32 samples per Synthesize call: 36 calls per filter for MPEG-1, 18 for MPEG-2.
    EXPECT_EQ(rig.out.pcm[0].size(), c.samples0);
    EXPECT_EQ(rig.out.pcm[1].size(), c.samples1);
    EXPECT_EQ(rig.out.commits, 1u);
    EXPECT_EQ(rig.out.stray_samples, 0u);
    // A second frame adds exactly as much again.
    rig.feed(silent_frame(rig, 0));
    EXPECT_EQ(rig.out.pcm[0].size(), 2 * c.samples0);
    EXPECT_EQ(rig.out.commits, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Routing, FrameCalls,
    ::testing::Values(RoutingCase{"Mpeg1StereoBoth", true, 0, 0, 1152, 1152, 4608},
                      RoutingCase{"Mpeg2StereoBoth", false, 1, 0, 576, 576, 2304},
                      RoutingCase{"Mpeg1LeftOnly", true, 0, 1, 1152, 0, 2304},
                      RoutingCase{"Mpeg1RightOnly", true, 1, 2, 1152, 0, 2304},
                      RoutingCase{"Mpeg1Mixed", true, 0, 3, 1152, 0, 2304},
                      RoutingCase{"UnknownChoiceIsOneChannel", true, 0, 9, 1152, 0, 2304},
                      RoutingCase{"NegativeChoiceIsOneChannel", false, 0, -1, 576, 0, 1152},
                      RoutingCase{"Mpeg1MonoIgnoresChoice", true, 3, 2, 1152, 0, 2304},
                      RoutingCase{"Mpeg2Mono", false, 3, 0, 576, 0, 1152}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameDriver, FirstFrameNeedsMainDataBegin0) {
    Rig rig(true, 0, 0);
    EXPECT_EQ(rig.feed(silent_frame(rig, 10)), 0u);
    EXPECT_EQ(rig.out.pcm[0].size() + rig.out.pcm[1].size(), 0u);
    EXPECT_EQ(rig.out.commits, 0u);
    // Its main data was kept: the next frame may point back into it.
    EXPECT_EQ(rig.feed(silent_frame(rig, 20)), 4608u);
    EXPECT_EQ(rig.out.commits, 1u);
    // After a reset, the same back reference is no longer satisfied.
    rig.dec->reset_stream();
    EXPECT_EQ(rig.feed(silent_frame(rig, 20)), 0u);
    EXPECT_EQ(rig.feed(silent_frame(rig, 0)), 4608u);
}

TEST(FrameDriver, InvalidGranuleGivesASilentFrameAndKeepsItsMainData) {
    Rig rig(true, 3, 0);
    // Frame 0: its granule 1 is switched with block type 0. Frame 1 points
    // 20 bytes back, into frame 0's main data, for a pair of table 1.
    std::vector<FrameSpec> frames(2);
    frames[0].side.ch[0].gr[1].window_switching_flag = 1;
    frames[0].side.ch[0].gr[0].big_values = 200;  // read, but must not be used
    frames[0].side.ch[0].gr[0].table_select[0] = 24;
    for (int gr = 0; gr < 2; ++gr) {
        GranuleInfo& g = frames[1].side.ch[0].gr[gr];
        g.big_values = 1;
        g.table_select[0] = 1;
        g.global_gain = 210;
        put_pair(frames[1].data[gr][0], 1, 1, -1);
    }
    auto bodies = pack_frames(frames, true, 1, 20, 20, 0);
    ASSERT_EQ(frames[1].side.main_data_begin, 20u);
    EXPECT_EQ(rig.feed(bodies[0]), 2304u);
    EXPECT_FALSE(rig.dec->side_info_valid);
    EXPECT_EQ(rig.out.commits, 1u);
    EXPECT_EQ(rig.out.pcm[0].size(), 1152u);
    EXPECT_EQ(energy(rig.out.pcm[0]), 0.0);
    EXPECT_EQ(rig.dec->reservoir->bit_count(), 0);  // no granule bits were read
    EXPECT_EQ(rig.feed(bodies[1]), 2304u);
    EXPECT_TRUE(rig.dec->side_info_valid);
    EXPECT_EQ(rig.dec->quantized[0], 1);
    EXPECT_EQ(rig.dec->quantized[1], -1);
}

// Granule data that the decoder's state shows afterwards: one escaped pair
// whose value identifies the frame, then `stuffing` bits of 1, which count1
// table A reads as quadruples of zeros (up to line 576, the rest is skipped).
void fill_frame(FrameSpec& f, int channels, int index, int stuffing) {
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            GranuleInfo& g = f.side.ch[ch].gr[gr];
            g.big_values = 1;
            g.table_select[0] = 31;
            g.global_gain = 150;
            g.scalefac_compress = 3;  // no slen1 bits, 3 bits each for bands 11..20
            BitWriter& d = f.data[gr][ch];
            d.put(0, 30);
            put_pair(d, 31, 10 * index + 2 * gr + ch + 1, -(gr + 1));
            for (int i = 0; i < stuffing; ++i) d.put_bit(1);
        }
}

struct PackCase {
    const char* name;
    std::size_t frames, main_bytes, max_back, gap;
    int stuffing;
};

void PrintTo(const PackCase& c, std::ostream* os) {
    *os << "frames=" << c.frames << " main_bytes=" << c.main_bytes << " back=" << c.max_back << " gap=" << c.gap
        << " stuffing=" << c.stuffing;
}

class MainDataLayout : public ::testing::TestWithParam<PackCase> {};

TEST_P(MainDataLayout, EveryFrameFindsItsGranules) {
    const PackCase& c = GetParam();
    std::vector<FrameSpec> frames(c.frames);
    auto stuffing = [&](std::size_t j) { return c.stuffing + static_cast<int>(j % 13); };
    for (std::size_t j = 0; j < c.frames; ++j) fill_frame(frames[j], 1, static_cast<int>(j), stuffing(j));
    auto bodies = pack_frames(frames, true, 1, c.main_bytes, c.max_back, c.gap);
    Rig rig(true, 3, 0);
    std::int32_t max_appended = 0;
    std::uint64_t consumed_bits = 0;
    for (std::size_t j = 0; j < c.frames; ++j) {
        SCOPED_TRACE(j);
        ASSERT_EQ(rig.feed(bodies[j]), 2304u);
        // Granule 1 is the last one decoded; its pair stays in `quantized`.
        EXPECT_EQ(rig.dec->quantized[0], static_cast<std::int32_t>(10 * j + 3));
        EXPECT_EQ(rig.dec->quantized[1], -2);
        EXPECT_EQ(rig.dec->line_count[0], std::min(2 + 4 * stuffing(j), 576));
        for (int i = 2; i < 576; ++i) ASSERT_EQ(rig.dec->quantized[i], 0) << i;
        max_appended = std::max({max_appended, rig.dec->bytes_appended, rig.dec->reservoir->bit_count() / 8});
        for (int gr = 0; gr < 2; ++gr) consumed_bits += frames[j].side.ch[0].gr[gr].part2_3_length;
    }
    EXPECT_EQ(rig.out.commits, c.frames);
    // Renormalisation keeps the counters within one ring plus what one frame
    // can reach back and add, however much data has gone through.
    EXPECT_LE(max_appended, static_cast<std::int32_t>(4096 + 511 + 2 * c.main_bytes));
    if (c.frames > 50) {
        EXPECT_GT(consumed_bits / 8, 3u * 4096);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MainDataLayout,
    ::testing::Values(PackCase{"OwnDataOnlyWithAncillaryBytes", 12, 40, 0, 0, 5},
                      PackCase{"BackReferencesAndGaps", 20, 30, 300, 3, 20},
                      PackCase{"AcrossSeveralRenormalisations", 90, 400, 511, 1, 1100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameDriver, FrequencyInversionNegatesOddSlotsOfOddSubbands) {
    float buf[576];
    for (float& f : buf) f = 1.0f;
    quaver::layer3::invert_frequency(buf);
    EXPECT_EQ(buf[18 * 1 + 1], -1.0f);
    EXPECT_EQ(buf[18 * 1 + 3], -1.0f);
    EXPECT_EQ(buf[18 * 31 + 17], -1.0f);
    EXPECT_EQ(buf[18 * 0 + 1], 1.0f);
    EXPECT_EQ(buf[18 * 1 + 0], 1.0f);
    int negated = 0;
    for (float f : buf) negated += f < 0;
    EXPECT_EQ(negated, 16 * 9);
}

// A two-channel frame with sound in the right channel only, to see where
// each channel_choice sends it.
std::vector<std::vector<std::uint8_t>> right_channel_tone() {
    std::vector<FrameSpec> frames(3);
    for (auto& f : frames)
        for (int gr = 0; gr < 2; ++gr) {
            GranuleInfo& g = f.side.ch[1].gr[gr];
            g.big_values = 4;
            g.table_select[0] = g.table_select[1] = g.table_select[2] = 15;
            g.global_gain = 180;
            for (int i = 0; i < 4; ++i) put_pair(f.data[gr][1], 15, 9 - i, i + 2);
            f.side.ch[0].gr[gr].global_gain = 180;
        }
    return pack_frames(frames, true, 2, 60, 0, 0);
}

TEST(FrameDriver, ChannelChoiceRoutesTheRightChannel) {
    const auto bodies = right_channel_tone();
    std::vector<std::int16_t> right_alone, mixed;
    for (std::int32_t choice : {0, 1, 2, 3}) {
        SCOPED_TRACE(choice);
        Rig rig(true, 0, choice);
        for (const auto& b : bodies) rig.feed(b);
        if (choice == 0) {
            EXPECT_EQ(energy(rig.out.pcm[0]), 0.0);
            EXPECT_GT(energy(rig.out.pcm[1]), 0.0);
            right_alone = rig.out.pcm[1];
        } else {
            EXPECT_TRUE(rig.out.pcm[1].empty());
        }
        if (choice == 1) {
            EXPECT_EQ(energy(rig.out.pcm[0]), 0.0);
        }
        if (choice == 2) {
            EXPECT_EQ(rig.out.pcm[0], right_alone);
        }
        if (choice == 3) mixed = rig.out.pcm[0];
    }
    // The mix is the mean of both channels: half the right channel's signal.
    ASSERT_EQ(mixed.size(), right_alone.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) ASSERT_NEAR(mixed[i], right_alone[i] / 2.0, 1.0) << i;
}


// A one-frame MPEG-1 body of `channels` channels with a tone in channel
// `tone` only, its main data starting in the frame itself.
std::vector<std::uint8_t> tone_frame(int channels, int tone) {
    std::vector<FrameSpec> frames(1);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            GranuleInfo& g = frames[0].side.ch[ch].gr[gr];
            g.global_gain = 180;
            if (ch != tone) continue;
            g.big_values = 4;
            g.table_select[0] = g.table_select[1] = g.table_select[2] = 15;
            for (int i = 0; i < 4; ++i) put_pair(frames[0].data[gr][ch], 15, 9 - i, i + 2);
        }
    return pack_frames(frames, true, channels, 60, 0, 0)[0];
}

// Loads a body as the next frame of the rig's stream, whose header now gives
// `mode`, and decodes it.
std::uint32_t feed_in_mode(Rig& rig, std::uint32_t mode, const std::vector<std::uint8_t>& body) {
    rig.header.synced = true;
    rig.header.decode_fields(header_word(true, 0, mode));
    load_body(rig.stream, body);
    rig.header.main_data_size =
        static_cast<std::int32_t>(body.size()) - quaver::stream::side_info_bytes(MPEG1, mode == SINGLE_CHANNEL);
    return rig.dec->decode_frame_bytes();
}

std::vector<std::int16_t> frame_of(const std::vector<std::int16_t>& pcm, std::size_t k) {
    return {pcm.begin() + static_cast<std::ptrdiff_t>(k * 1152), pcm.begin() + static_cast<std::ptrdiff_t>((k + 1) * 1152)};
}

// Frames may switch between one and two channels: each is read with its own
// side-information length, while the output keeps the layout of the first.
TEST(FrameDriver, SingleChannelFrameFillsBothChannelsOfATwoChannelOutput) {
    Rig rig(true, 0, 0);
    const std::uint32_t frame_bytes = rig.dec->frame_pcm_bytes();
    EXPECT_EQ(feed_in_mode(rig, 0, tone_frame(2, 1)), frame_bytes);
    EXPECT_EQ(feed_in_mode(rig, 3, tone_frame(1, 0)), frame_bytes);
    EXPECT_EQ(feed_in_mode(rig, 1, tone_frame(2, 1)), frame_bytes);
    EXPECT_EQ(rig.out.commits, 3u);
    EXPECT_EQ(rig.out.stray_samples, 0u);
    ASSERT_EQ(rig.out.pcm[0].size(), 3 * 1152u);
    ASSERT_EQ(rig.out.pcm[1].size(), 3 * 1152u);
    EXPECT_EQ(energy(frame_of(rig.out.pcm[0], 0)), 0.0);
    EXPECT_GT(energy(frame_of(rig.out.pcm[1], 0)), 0.0);
    // The single-channel frame: the same signal on both sides, once the right
    // channel's tail of the frame before has faded from the right side.
    const auto left = frame_of(rig.out.pcm[0], 1), right = frame_of(rig.out.pcm[1], 1);
    EXPECT_GT(energy(left), 0.0);
    for (std::size_t i = 576; i < 1152; ++i) ASSERT_EQ(left[i], right[i]) << i;
}

TEST(FrameDriver, TwoChannelFrameInAOneChannelOutputFollowsTheChoice) {
    std::vector<std::int16_t> right_alone;
    for (std::int32_t choice : {2, 0, 1, 3}) {
        SCOPED_TRACE(choice);
        Rig rig(true, 3, choice);
        EXPECT_EQ(rig.dec->frame_pcm_bytes(), 1152u * 2);
        EXPECT_EQ(feed_in_mode(rig, 0, tone_frame(2, 1)), 1152u * 2);
        EXPECT_EQ(feed_in_mode(rig, 3, tone_frame(1, 0)), 1152u * 2);
        EXPECT_EQ(rig.out.stray_samples, 0u);
        EXPECT_TRUE(rig.out.pcm[1].empty());
        ASSERT_EQ(rig.out.pcm[0].size(), 2 * 1152u);
        const auto first = frame_of(rig.out.pcm[0], 0);
        if (choice == 2) right_alone = first;
        if (choice == 0 || choice == 1) {
            EXPECT_EQ(energy(first), 0.0);  // the left channel is silent
        }
        if (choice == 3) {
            for (std::size_t i = 0; i < first.size(); ++i) ASSERT_NEAR(first[i], right_alone[i] / 2.0, 1.0) << i;
        }
        EXPECT_GT(energy(frame_of(rig.out.pcm[0], 1)), 0.0);
    }
    EXPECT_GT(energy(right_alone), 0.0);
}

// Random frame bodies: every side-information field takes arbitrary values
// (block types, region counts, big_values up to 511, part2_3_length up to
// 4095, any scalefac_compress), and the main data is noise. The decoder must
// stay inside its arrays (the sanitizer build checks that), produce either
// nothing or one whole frame per call, and keep going.
struct NoiseCase {
    const char* name;
    bool mpeg1;
    std::uint32_t mode, mode_extension;
    std::int32_t choice;
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << (c.mpeg1 ? "MPEG-1" : "LSF") << " mode=" << c.mode << " ext=" << c.mode_extension
        << " choice=" << c.choice;
}

class NoiseFrames : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseFrames, DecodeWithoutStrayingOrStopping) {
    const NoiseCase& c = GetParam();
    Rig rig(c.mpeg1, c.mode, c.choice, c.mode_extension);
    std::uint32_t state = 12345u + c.mode * 7 + c.mode_extension;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state >> 24);
    };
    std::uint32_t decoded = 0, frame_bytes = 0;
    for (int f = 0; f < 400; ++f) {
        std::vector<std::uint8_t> body(rig.side_bytes() + 60 + (f * 37) % 700);
        for (auto& b : body) b = next();
        if (f % 5 == 0) body[0] = 0;  // main_data_begin 0 now and then, so frames do decode
        if (c.mpeg1 && f % 5 == 0) body[1] &= 0x7F;
        const std::uint32_t n = rig.feed(body);
        if (n) {
            ++decoded;
            frame_bytes = n;
        }
        ASSERT_EQ(rig.out.commits, decoded);
        for (int ch = 0; ch < 2; ++ch) ASSERT_LE(rig.dec->line_count[ch], 576);
    }
    EXPECT_GT(decoded, 40u);
    EXPECT_EQ(frame_bytes, rig.dec->frame_pcm_bytes());
    const std::uint32_t per_frame = 576u * static_cast<std::uint32_t>(rig.granules());
    EXPECT_EQ(rig.out.pcm[0].size(), decoded * per_frame);
}

INSTANTIATE_TEST_SUITE_P(Streams, NoiseFrames,
                         ::testing::Values(NoiseCase{"Mpeg1Stereo", true, 0, 0, 0},
                                           NoiseCase{"Mpeg1JointIntensity", true, 1, 3, 0},
                                           NoiseCase{"Mpeg1Mono", true, 3, 0, 0},
                                           NoiseCase{"LsfJointIntensity", false, 1, 1, 0},
                                           NoiseCase{"LsfJointBothMixedDown", false, 1, 3, 3},
                                           NoiseCase{"LsfMono", false, 3, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });


// The pull API hands out decode_frame_bytes() bytes from the memory output's
// frame buffer, so the two must agree for every layout.
TEST(FrameDriver, FrameBytesEqualTheMemoryOutputsFrame) {
    struct Layout { bool mpeg1; std::uint32_t mode; std::int32_t choice; };
    for (const Layout& l : {Layout{true, 0, 0}, Layout{true, 1, 2}, Layout{true, 3, 0}, Layout{false, 1, 0},
                            Layout{false, 0, 3}, Layout{false, 3, 1}}) {
        SCOPED_TRACE(testing::Message() << l.mpeg1 << " " << l.mode << " " << l.choice);
        Rig rig(l.mpeg1, l.mode, l.choice);
        CWaveFileBuffer memory(
            quaver::output::wave_file_format(quaver::stream::pcm_channels(rig.header, l.choice), rig.header), nullptr,
            true);
        rig.dec->output = &memory;
        EXPECT_EQ(rig.feed(silent_frame(rig, 0)), memory.PcmBytes());
        EXPECT_EQ(rig.feed(silent_frame(rig, 0)), memory.PcmBytes());
    }
}

// Per frame of a stream: the bits the reservoir holds in front of it, and
// whether the frame was decoded, by decoding every frame or by passing over
// every frame.
struct ReservoirTrack {
    std::vector<std::int32_t> held;
    std::vector<bool> decoded;
};

ReservoirTrack track_reservoir(const std::string& path, bool pass) {
    ReservoirTrack t;
    MPEG_Args block(path.c_str(), nullptr);
    if (!block.Stream || !block.Header || !block.Header->synced) return t;
    CHeader& header = *block.Header;
    CIbitstream& stream = *block.Stream;
    CSynthesisFilter left(0), right(1);
    CollectingOutput out(2);
    quaver::test::for_each_frame(
        stream, header,
        [&] { return std::make_unique<CLayer3Decoder>(&stream, &header, &left, &right, &out, 0); },
        [&](CLayer3Decoder* decoder) {
            if (decoder) {
                t.held.push_back(decoder->held_bits());
                t.decoded.push_back(pass ? decoder->pass_frame() : decoder->decode_frame_bytes() != 0);
            }
            return true;
        });
    return t;
}

// Passing over a frame leaves the reservoir where decoding it leaves it, on
// damaged streams too, whose granules claim more bits than they have and
// read over the main data of the frames after them.
TEST(FrameDriver, PassingOverFramesFollowsTheReservoirOfDecodingThem) {
    for (const char* file : {"damaged/l3_44k_js_128_4s.mp3", "damaged/l3_22k_mono_24_6s.mp3",
                             "conformance/l3-nonstandard-compl-sideinfo-size.bit", "corpus/l3_22k_js_vbr_v5.mp3"}) {
        SCOPED_TRACE(file);
        const std::string path = quaver::test::data_path(file);
        ASSERT_TRUE(quaver::test::file_exists(path)) << path;
        const ReservoirTrack decoded = track_reservoir(path, false);
        const ReservoirTrack passed = track_reservoir(path, true);
        ASSERT_GT(decoded.held.size(), 20u);
        EXPECT_EQ(passed.held, decoded.held);
        EXPECT_EQ(passed.decoded, decoded.decoded);
    }
}

// hold_bits puts the read position anywhere relative to the end of what was
// appended, in front of it or beyond it, and held_bits reads it back.
TEST(FrameDriver, HoldBitsMovesTheReadPositionBothWays) {
    CLayer3Decoder dec(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    for (std::uint32_t i = 0; i < 100; ++i) dec.reservoir->append_byte(3 * i + 1);
    dec.bytes_appended = 100;
    EXPECT_EQ(dec.held_bits(), 800);
    dec.hold_bits(797);  // three bits into byte 0
    EXPECT_EQ(dec.reservoir->take_bits(5), 1u);
    EXPECT_EQ(dec.held_bits(), 792);
    dec.hold_bits(8 * 60);  // forward to byte 40
    EXPECT_EQ(dec.reservoir->take_bits(8), 121u);
    dec.hold_bits(8 * 98);  // back to byte 2
    EXPECT_EQ(dec.reservoir->take_bits(8), 7u);
    dec.hold_bits(-16);  // beyond what was appended, as damaged granules leave it
    EXPECT_EQ(dec.held_bits(), -16);
}

}  // namespace
