// SPDX-License-Identifier: MIT
// Stereo processing: mid/side, MPEG-1 intensity ratios, LSF intensity
// factors, the search for where intensity coding starts in long, short and
// mixed blocks, and the mix to one channel.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "layer3/stage_helpers.h"
#include "stage_fixture.h"

namespace {

using quaver::layer3::lsf_is_steps;
using quaver::layer3::SfbBounds;
using quaver::layer3::test::short_line;
using quaver::layer3::test::StageDecoder;

// Fills the left channel with 1 + line / 1000 (no zeros) and the right with 0.
void fill_left(StageDecoder& s) {
    for (int i = 0; i < 576; ++i) {
        s.dec->dequantized[0][i] = 1.0f + static_cast<float>(i) / 1000.0f;
        s.dec->dequantized[1][i] = 0.0f;
    }
}

// MPEG-1 intensity: the output pair of line i for position p.
void expect_mpeg1_intensity(const StageDecoder& s, int i, int p) {
    const double l0 = s.dec->dequantized[0][i];
    const double ratio = p == 6 ? 1e11 : std::tan(p * std::numbers::pi / 12.0);
    const double right = l0 / (1.0 + ratio);
    EXPECT_NEAR(s.dec->stereo_out[1][i], right, 1e-6 * std::abs(l0)) << "line " << i << " p " << p;
    EXPECT_NEAR(s.dec->stereo_out[0][i], right * ratio, 1e-6 * std::abs(l0)) << "line " << i << " p " << p;
}

// LSF intensity: the factors of position p at the decoder's intensity scale.
void expect_lsf_intensity(const StageDecoder& s, int i, int p) {
    const int scale = s.dec->lsf_intensity_scale;
    const double step = std::pow(2.0, -(p + 1) / 2 / (scale ? 2.0 : 4.0));
    const double left = (p % 2 == 1) ? step : 1.0;
    const double right = (p != 0 && p % 2 == 0) ? std::pow(2.0, -(p / 2) / (scale ? 2.0 : 4.0)) : 1.0;
    const double l0 = s.dec->dequantized[0][i];
    EXPECT_NEAR(s.dec->stereo_out[0][i], l0 * left, 1e-6 * std::abs(l0)) << "line " << i << " p " << p;
    EXPECT_NEAR(s.dec->stereo_out[1][i], l0 * right, 1e-6 * std::abs(l0)) << "line " << i << " p " << p;
}

void expect_intensity(const StageDecoder& s, int i, int p, bool mpeg1) {
    if (mpeg1)
        expect_mpeg1_intensity(s, i, p);
    else
        expect_lsf_intensity(s, i, p);
}

void expect_plain(const StageDecoder& s, int i) {
    EXPECT_EQ(s.dec->stereo_out[0][i], s.dec->dequantized[0][i]) << "line " << i;
    EXPECT_EQ(s.dec->stereo_out[1][i], s.dec->dequantized[1][i]) << "line " << i;
}

// A line left to mid/side stereo: (L + R) / sqrt 2 and (L - R) / sqrt 2.
void expect_mid_side(const StageDecoder& s, int i) {
    const float l = s.dec->dequantized[0][i], r = s.dec->dequantized[1][i];
    EXPECT_FLOAT_EQ(s.dec->stereo_out[0][i], (l + r) * 0.70710677f) << "line " << i;
    EXPECT_FLOAT_EQ(s.dec->stereo_out[1][i], (l - r) * 0.70710677f) << "line " << i;
}

TEST(Stereo, SingleChannelIsCopiedExactly) {
    StageDecoder s(true, 0, 3);
    for (int i = 0; i < 576; ++i) s.dec->dequantized[0][i] = std::sin(static_cast<float>(i)) * 1e-3f;
    s.dec->process_stereo(0);
    for (int i = 0; i < 576; ++i) ASSERT_EQ(s.dec->stereo_out[0][i], s.dec->dequantized[0][i]);
}

struct MsCase {
    std::uint32_t mode, mode_extension;
    float l, r, out_l, out_r;
};

void PrintTo(const MsCase& c, std::ostream* os) {
    *os << "mode=" << c.mode << " ext=" << c.mode_extension << " l=" << c.l << " r=" << c.r;
}

class MidSide : public ::testing::TestWithParam<MsCase> {};

TEST_P(MidSide, EveryLine) {
    const MsCase c = GetParam();
    StageDecoder s(true, 0, c.mode, c.mode_extension);
    for (int i = 0; i < 576; ++i) {
        s.dec->dequantized[0][i] = c.l;
        // Right channel non-zero everywhere, so intensity coding (if on) finds no band.
        s.dec->dequantized[1][i] = c.r;
    }
    s.dec->process_stereo(0);
    for (int i = 0; i < 576; ++i) {
        ASSERT_FLOAT_EQ(s.dec->stereo_out[0][i], c.out_l) << i;
        ASSERT_FLOAT_EQ(s.dec->stereo_out[1][i], c.out_r) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MidSide,
                         ::testing::Values(MsCase{1, 2, 1.0f, 1.0f, 1.4142135f, 0.0f},
                                           MsCase{1, 2, 0.5f, -1.5f, -0.70710677f, 1.4142135f},
                                           MsCase{1, 3, 1.0f, 1.0f, 1.4142135f, 0.0f},
                                           MsCase{1, 0, 0.25f, -3.0f, 0.25f, -3.0f},
                                           MsCase{1, 1, 0.25f, -3.0f, 0.25f, -3.0f},
                                           // Mid/side only in joint stereo.
                                           MsCase{0, 2, 0.25f, -3.0f, 0.25f, -3.0f},
                                           MsCase{2, 3, 0.25f, -3.0f, 0.25f, -3.0f}));

TEST(StereoIntensity, LongBlockSilentRightCodesEveryBandFrom0) {
    StageDecoder s(true, 0, 1, 1);
    fill_left(s);
    const SfbBounds& B = s.bounds();
    for (int b = 0; b < 21; ++b) s.dec->scalefactors[1].l[b] = b % 7;
    s.dec->scalefactors[1].l[20] = 5;
    s.dec->process_stereo(0);
    for (int b = 0; b < 21; ++b) {
        const int p = s.dec->scalefactors[1].l[b];
        for (int i = B.l[b]; i < B.l[b + 1]; ++i) expect_mpeg1_intensity(s, i, p);
    }
    // Band 21 repeats band 20's position.
    for (int i = B.l[21]; i < 576; ++i) expect_mpeg1_intensity(s, i, 5);
}

TEST(StereoIntensity, LongBlockStartsAboveTheRightChannelsLastLine) {
    for (int rate : {3, 4, 5}) {
        SCOPED_TRACE(rate);
        StageDecoder s(true, static_cast<std::uint32_t>(rate - 3), 1, 3);  // intensity and mid/side
        fill_left(s);
        const SfbBounds& B = s.bounds();
        const int last = 100;
        s.dec->dequantized[1][last] = 0.5f;
        s.dec->dequantized[1][3] = -0.25f;
        for (int b = 0; b < 21; ++b) s.dec->scalefactors[1].l[b] = 2;
        s.dec->scalefactors[1].l[20] = 7;  // band 20 and with it band 21: not coded
        s.dec->process_stereo(0);
        int first = 0;
        while (B.l[first] <= last) ++first;
        for (int i = 0; i < 576; ++i) {
            const bool coded = i >= B.l[first] && i < B.l[20];
            if (coded)
                expect_mpeg1_intensity(s, i, 2);
            else
                expect_mid_side(s, i);
        }
    }
}

TEST(StereoIntensity, PositionsSelectTheRatio) {
    // 0: all in the right channel; 6: practically all in the left; 3: equal.
    StageDecoder s(true, 0, 1, 1);
    fill_left(s);
    const SfbBounds& B = s.bounds();
    for (int b = 0; b < 21; ++b) s.dec->scalefactors[1].l[b] = b % 7;
    s.dec->process_stereo(0);
    const int zero = B.l[7], six = B.l[6], three = B.l[3];
    EXPECT_EQ(s.dec->stereo_out[0][zero], 0.0f);
    EXPECT_EQ(s.dec->stereo_out[1][zero], s.dec->dequantized[0][zero]);
    EXPECT_NEAR(s.dec->stereo_out[0][six], s.dec->dequantized[0][six], 1e-6);
    EXPECT_LT(s.dec->stereo_out[1][six], 1e-10f);
    EXPECT_FLOAT_EQ(s.dec->stereo_out[0][three], s.dec->stereo_out[1][three]);
}

TEST(StereoIntensity, Mpeg1PositionsAbove6LeaveTheBandUncoded) {
    // Only 0..6 are positions; the tangent of 9 is -1, a division by zero.
    StageDecoder s(true, 0, 1, 1);
    fill_left(s);
    const SfbBounds& B = s.bounds();
    for (int b = 0; b < 21; ++b) s.dec->scalefactors[1].l[b] = 7 + b % 9;
    s.dec->process_stereo(0);
    for (int i = 0; i < B.l[21]; ++i) {
        ASSERT_TRUE(std::isfinite(s.dec->stereo_out[0][i]) && std::isfinite(s.dec->stereo_out[1][i])) << i;
        expect_plain(s, i);
    }
}

TEST(StereoIntensity, PureShortBlockSearchesEachWindow) {
    StageDecoder s(true, 0, 1, 1);
    fill_left(s);
    s.set_short(0, false);
    s.set_short(1, false);
    const SfbBounds& B = s.bounds();
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 13; ++b) s.dec->scalefactors[1].s[w][b] = (b + w) % 7;
    // Window 1 has right-channel signal up to band 5, window 2 in band 12 only.
    s.dec->dequantized[1][short_line(B, 5, 1, 2)] = 0.5f;
    s.dec->dequantized[1][short_line(B, 12, 2, 0)] = 0.5f;
    s.dec->process_stereo(0);
    const int first[3] = {0, 6, 13};  // first coded band per window
    for (int w = 0; w < 3; ++w) {
        for (int b = 0; b < 13; ++b) {
            const int p = b == 12 ? s.dec->scalefactors[1].s[w][11] : s.dec->scalefactors[1].s[w][b];
            const bool coded = b >= first[w] && p != 7 && (b < 12 || first[w] <= 11);
            for (int k = 0; k < B.s[b + 1] - B.s[b]; ++k) {
                const int i = short_line(B, b, w, k);
                if (coded)
                    expect_mpeg1_intensity(s, i, p);
                else
                    expect_plain(s, i);
            }
        }
    }
}

TEST(StereoIntensity, MixedBlockReachesIntoLongBandsOnlyWhenShortBandsAreSilent) {
    for (int rate : {0, 3}) {
        const bool mpeg1 = rate == 3;
        StageDecoder s(mpeg1, 0, 1, 1);
        fill_left(s);
        s.set_short(0, true);
        s.set_short(1, true);
        const SfbBounds& B = s.bounds();
        for (int b = 0; b < 8; ++b) s.dec->scalefactors[1].l[b] = 1;
        for (int w = 0; w < 3; ++w)
            for (int b = 0; b < 13; ++b) s.dec->scalefactors[1].s[w][b] = 4;
        s.dec->dequantized[1][13] = 0.5f;  // in a long band below line 36
        s.dec->process_stereo(0);
        int first = 0;
        while (B.l[first] <= 13) ++first;
        for (int i = 0; i < 36; ++i) {
            if (i >= B.l[first])
                expect_intensity(s, i, 1, mpeg1);
            else
                expect_plain(s, i);
        }
        // Lines from 36 belong to the short bands 3..12 with their own positions.
        for (int i = 36; i < 576; ++i) expect_intensity(s, i, 4, mpeg1);

        // With signal in a short band, the long bands stay uncoded.
        fill_left(s);
        s.dec->dequantized[1][short_line(B, 4, 0, 0)] = 0.5f;
        s.dec->process_stereo(0);
        for (int i = 0; i < 36; ++i) expect_plain(s, i);
        for (int k = 0; k < B.s[6] - B.s[5]; ++k) expect_intensity(s, short_line(B, 5, 0, k), 4, mpeg1);
        expect_plain(s, short_line(B, 4, 0, 0));
        expect_plain(s, short_line(B, 3, 0, 0));
        expect_intensity(s, short_line(B, 3, 1, 0), 4, mpeg1);
    }
}

struct LsfCase {
    int pos, scale;
    float left, right;
};

void PrintTo(const LsfCase& c, std::ostream* os) { *os << "pos=" << c.pos << " scale=" << c.scale; }

class LsfFactors : public ::testing::TestWithParam<LsfCase> {};

TEST_P(LsfFactors, PositionAndScaleGiveBothFactors) {
    const LsfCase c = GetParam();
    StageDecoder s(false, 0, 1, 1);
    s.dec->lsf_intensity_factors(c.pos, c.scale, 17);
    EXPECT_FLOAT_EQ(s.dec->is_factor[0][17], c.left);
    EXPECT_FLOAT_EQ(s.dec->is_factor[1][17], c.right);
}

INSTANTIATE_TEST_SUITE_P(Values, LsfFactors,
                         ::testing::Values(LsfCase{0, 0, 1.0f, 1.0f}, LsfCase{0, 1, 1.0f, 1.0f},
                                           LsfCase{1, 0, 0.8408964f, 1.0f}, LsfCase{3, 0, 0.70710677f, 1.0f},
                                           LsfCase{3, 1, 0.5f, 1.0f}, LsfCase{2, 0, 1.0f, 0.8408964f},
                                           LsfCase{2, 1, 1.0f, 0.70710677f}, LsfCase{14, 1, 1.0f, 0.088388346f},
                                           LsfCase{31, 1, 0.00390625f, 1.0f},
                                           // Beyond any transmitted position: the last step.
                                           LsfCase{1000, 0, 1.0f, 0.00464534f},
                                           LsfCase{-4, 0, 1.0f, 1.0f}));

// Right-channel compress value whose intensity lengths are 4, 4, 4: every
// band's uncoded position is 15.
constexpr std::uint32_t kLsfCompress444 = 2 * (4 * 36 + 4 * 6 + 4);

TEST(StereoIntensity, LsfScaleComesFromTheRightChannel) {
    // Channel 0's scalefac_compress has the other low bit; the right
    // channel's (kept by the scale-factor reader) must decide.
    for (std::uint32_t right_scale : {0u, 1u}) {
        StageDecoder s(false, 1, 1, 1);  // 24 kHz, intensity on
        fill_left(s);
        s.granule(0).scalefac_compress = 1 - right_scale;
        s.granule(1).scalefac_compress = kLsfCompress444 + right_scale;
        s.dec->lsf_intensity_scale = static_cast<std::int32_t>(right_scale);
        const SfbBounds& B = s.bounds();
        for (int b = 0; b < 21; ++b) s.dec->scalefactors[1].l[b] = b % 8;
        s.dec->process_stereo(0);
        // A silent right channel is intensity-coded from band 0 at these rates.
        for (int b = 0; b < 21; ++b)
            for (int i = B.l[b]; i < B.l[b + 1]; ++i) expect_lsf_intensity(s, i, b % 8);
        for (int i = B.l[21]; i < 576; ++i) expect_lsf_intensity(s, i, 20 % 8);
    }
}

struct LimitCase {
    std::uint32_t compress;
    int block;            // 0 long, 1 short, 2 mixed
    int first_long[4];    // first long band of each partition (21 = none)
    int first_entry[4];   // short values: first entry (band-major, window-minor) of each partition
    int limit[4];         // uncoded position of each partition
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    static constexpr const char* kBlock[] = {"long", "short", "mixed"};
    *os << "compress=" << c.compress << ' ' << kBlock[c.block];
}

class LsfLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LsfLimits, LargestValueOfEachPartitionsLength) {
    const LimitCase c = GetParam();
    GranuleInfo g{};
    g.scalefac_compress = c.compress;
    if (c.block) {
        g.window_switching_flag = 1;
        g.block_type = 2;
        g.mixed_block_flag = c.block == 2;
    }
    ScaleFactors lim;
    quaver::layer3::lsf_intensity_limits(g, lim);
    auto partition_limit = [&](const int* first, int index) {
        int p = 0;
        while (p < 3 && index >= first[p + 1]) ++p;
        return c.limit[p];
    };
    const int long_bands = c.block == 0 ? 21 : (c.block == 2 ? 6 : 0);
    for (int b = 0; b < 23; ++b)
        EXPECT_EQ(lim.l[b], b < long_bands ? partition_limit(c.first_long, b) : -1) << "long band " << b;
    const int first_short = c.block == 2 ? 3 : 0;
    for (int b = 0; b < 13; ++b)
        for (int w = 0; w < 3; ++w) {
            const bool sent = c.block != 0 && b >= first_short && b < 12;
            const int entry = (c.block == 2 ? 6 : 0) + 3 * (b - first_short) + w;
            EXPECT_EQ(lim.s[w][b], sent ? partition_limit(c.first_entry, entry) : -1) << "short band " << b << " window " << w;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Compress, LsfLimits,
    ::testing::Values(
        // i = 172: lengths 4, 4, 4 (row 3: 7, 7, 7 long values).
        LimitCase{kLsfCompress444, 0, {0, 7, 14, 21}, {0, 0, 0, 0}, {15, 15, 15, 15}},
        // i = 19: lengths 0, 3, 1.
        LimitCase{38, 0, {0, 7, 14, 21}, {0, 0, 0, 0}, {0, 7, 1, 0}},
        LimitCase{39, 1, {0, 0, 0, 0}, {0, 12, 24, 36}, {0, 7, 1, 0}},
        LimitCase{38, 2, {0, 6, 6, 6}, {0, 6, 21, 33}, {0, 7, 1, 0}},
        // i = 200: row 4, lengths 1, 1, 0 (partitions 6, 6, 6, 3).
        LimitCase{400, 0, {0, 6, 12, 18}, {0, 0, 0, 0}, {1, 1, 0, 0}},
        // i = 250: row 5, lengths 2, 0 (partitions 8, 8, 5).
        LimitCase{501, 0, {0, 8, 16, 21}, {0, 0, 0, 0}, {3, 0, 0, 0}},
        // i = 255: row 5, lengths 3, 2.
        LimitCase{510, 0, {0, 8, 16, 21}, {0, 0, 0, 0}, {7, 3, 0, 0}},
        LimitCase{511, 1, {0, 0, 0, 0}, {0, 15, 27, 36}, {7, 3, 0, 0}}));

TEST(StereoIntensity, LsfLargestPositionIsUncodedAnd7IsAPosition) {
    StageDecoder s(false, 0, 1, 3);  // 22.05 kHz, intensity and mid/side
    fill_left(s);
    const SfbBounds& B = s.bounds();
    s.granule(1).scalefac_compress = 38;  // lengths 0, 3, 1: uncoded 0, 7, 1
    const int pos[21] = {0, 0, 0, 0, 0, 0, 0, 7, 3, 6, 7, 0, 2, 7, 1, 0, 1, 1, 0, 0, 1};
    for (int b = 0; b < 21; ++b) s.dec->scalefactors[1].l[b] = pos[b];
    // The right channel has signal in band 1, so coding starts at band 2.
    s.dec->dequantized[1][B.l[1] + 1] = 0.5f;
    s.dec->process_stereo(0);
    const int limit[21] = {0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7, 1, 1, 1, 1, 1, 1, 1};
    for (int b = 0; b < 21; ++b)
        for (int i = B.l[b]; i < B.l[b + 1]; ++i) {
            if (b >= 2 && pos[b] != limit[b])
                expect_lsf_intensity(s, i, pos[b]);
            else
                expect_mid_side(s, i);
        }
    // Band 21 follows band 20, which is uncoded here.
    for (int i = B.l[21]; i < 576; ++i) expect_mid_side(s, i);
}

TEST(StereoIntensity, LsfTopBandWithoutScaleFactorsTakesPosition0) {
    // Long: the right channel's signal reaches into band 20, so only band 21
    // lies above it; it has no scale factor of its own.
    StageDecoder s(false, 2, 1, 1);  // 16 kHz
    fill_left(s);
    const SfbBounds& B = s.bounds();
    s.granule(1).scalefac_compress = kLsfCompress444;
    for (int b = 0; b < 21; ++b) s.dec->scalefactors[1].l[b] = 5;
    s.dec->dequantized[1][B.l[20] + 3] = 0.25f;
    s.dec->process_stereo(0);
    for (int i = 0; i < B.l[21]; ++i) expect_plain(s, i);
    for (int i = B.l[21]; i < 576; ++i) expect_lsf_intensity(s, i, 0);

    // Short: window 0 has signal in band 11, window 1 in band 12, window 2
    // up to band 4.
    StageDecoder t(false, 2, 1, 1);
    fill_left(t);
    t.set_short(0, false);
    t.set_short(1, false);
    t.granule(1).scalefac_compress = kLsfCompress444;
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 13; ++b) t.dec->scalefactors[1].s[w][b] = 3 + w;
    const SfbBounds& S = t.bounds();
    t.dec->dequantized[1][short_line(S, 11, 0, 1)] = 0.25f;
    t.dec->dequantized[1][short_line(S, 12, 1, 0)] = 0.25f;
    t.dec->dequantized[1][short_line(S, 4, 2, 0)] = 0.25f;
    t.dec->process_stereo(0);
    const int width12 = S.s[13] - S.s[12];
    for (int k = 0; k < width12; ++k) {
        expect_lsf_intensity(t, short_line(S, 12, 0, k), 0);
        expect_plain(t, short_line(S, 12, 1, k));
        expect_lsf_intensity(t, short_line(S, 12, 2, k), 5);  // band 11's position
    }
    for (int b = 0; b < 12; ++b)
        for (int k = 0; k < S.s[b + 1] - S.s[b]; ++k) {
            expect_plain(t, short_line(S, b, 0, k));
            expect_plain(t, short_line(S, b, 1, k));
            if (b > 4)
                expect_lsf_intensity(t, short_line(S, b, 2, k), 5);
            else
                expect_plain(t, short_line(S, b, 2, k));
        }
}

TEST(Stereo, MixToMonoAveragesEveryLine) {
    StageDecoder s(true, 0, 0);
    for (int i = 0; i < 576; ++i) {
        s.dec->stereo_out[0][i] = static_cast<float>(i);
        s.dec->stereo_out[1][i] = -0.5f * static_cast<float>(i) + 3.0f;
    }
    s.dec->mix_to_mono();
    for (int i = 0; i < 576; ++i) ASSERT_EQ(s.dec->stereo_out[0][i], (0.5f * static_cast<float>(i) + 3.0f) * 0.5f) << i;
}

}  // namespace
