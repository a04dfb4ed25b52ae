// SPDX-License-Identifier: MIT
// Reordering of short blocks into subband order and the alias butterflies.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "layer3/layer3_decoder.h"
#include "stage_fixture.h"

namespace {

using quaver::layer3::alias_ca;
using quaver::layer3::alias_cs;
using quaver::layer3::SfbBounds;
using quaver::layer3::short_reorder;
using quaver::layer3::test::StageDecoder;

// Source line of destination line i in a short block, by definition:
// window order (band, window, offset) becomes (band, offset, window).
std::vector<int> expected_order(const SfbBounds& B, int first_band) {
    std::vector<int> src(576);
    // Band bounds count the lines of one window, so a band starts at three times its bound in the
    // whole spectrum. Everything below the first reordered band maps to itself.
    for (int i = 0; i < 3 * B.s[first_band]; ++i) src[i] = i;
    for (int b = first_band; b < 13; ++b) {
        const int s = B.s[b], n = B.s[b + 1] - s;
        // Traced for a band with s = 0 and n = 4: destination 0 takes source 0, destination 1
        // takes 4 (window 1, offset 0), destination 2 takes 8, and destination 3 goes back to
        // window 0 for source 1.
        for (int w = 0; w < 3; ++w)
            for (int k = 0; k < n; ++k) src[3 * s + 3 * k + w] = 3 * s + w * n + k;
    }
    return src;
}

TEST(ShortReorderTable, EveryRowIsTheWindowInterleavingPermutation) {
    // Written out by hand so that the table is also checked against something other than
    // expected_order. It fits every row because the first short band is four lines wide at each
    // rate.
    const int head[12] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
    for (int r = 0; r < 6; ++r) {
        EXPECT_TRUE(std::equal(head, head + 12, short_reorder[r])) << "row " << r;
        const std::vector<int> want = expected_order(quaver::layer3::sfb_bounds[r], 0);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), short_reorder[r])) << "row " << r;
        // Sorting must give 0 to 575, which shows that no source line is dropped or used twice.
        std::vector<int> sorted(short_reorder[r], short_reorder[r] + 576);
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < 576; ++i) ASSERT_EQ(sorted[i], i) << "row " << r;
    }
}

// The parameter is the decoder's rate_index, which runs from 0 to 5 as the end of the range is
// exclusive.
class Reorder : public ::testing::TestWithParam<int> {};

TEST_P(Reorder, ShortAndMixedBlocksInterleaveWindows) {
    const int rate = GetParam();
    for (bool mixed : {false, true}) {
        StageDecoder s;
        s.dec->rate_index = rate;
        s.set_short(1, mixed);
        float src[576];
        // Each line carries its own index, so an output value names the source line it came from.
        // Integers this small are exact in float, which allows an exact comparison.
        for (int i = 0; i < 576; ++i) src[i] = static_cast<float>(i);
        s.dec->reorder_spectrum(src, 1, 0);
        // In a mixed block the first three short bands' worth of lines belongs to the long part
        // and stays in place, so interleaving starts at band 3.
        const std::vector<int> want = expected_order(s.bounds(), mixed ? 3 : 0);
        for (int i = 0; i < 576; ++i) ASSERT_EQ(s.dec->hybrid_buf[i], static_cast<float>(want[i])) << "line " << i;
        if (!mixed) {
            EXPECT_EQ(s.dec->hybrid_buf[1], 4.0f);
            EXPECT_EQ(s.dec->hybrid_buf[2], 8.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllRates, Reorder, ::testing::Range(0, 6));

TEST(Reorder, LongStartAndStopBlocksAreCopied) {
    for (std::uint32_t type : {0u, 1u, 3u}) {
        StageDecoder s;
        GranuleInfo& g = s.granule(0);
        g.window_switching_flag = type != 0;
        g.block_type = type;
        g.mixed_block_flag = 1;  // only matters for short blocks
        float src[576];
        for (int i = 0; i < 576; ++i) src[i] = static_cast<float>(i) * 0.5f;
        s.dec->reorder_spectrum(src, 0, 0);
        for (int i = 0; i < 576; ++i) ASSERT_EQ(s.dec->hybrid_buf[i], src[i]);
    }
}

// The standard's alias-reduction constants c[i].
constexpr double kAliasC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

TEST(AliasTables, CoefficientsFollowFromTheStandardsConstants) {
    const auto& c = kAliasC;
    for (int i = 0; i < 8; ++i) {
        // Dividing by n makes the squares of the two coefficients sum to 1, so each butterfly is a
        // rotation. For c = -0.6, n is about 1.16619, giving 0.857493 and -0.514496.
        const double n = std::sqrt(1.0 + c[i] * c[i]);
        EXPECT_NEAR(alias_cs[i], 1.0 / n, 1e-7) << i;
        EXPECT_NEAR(alias_ca[i], c[i] / n, 1e-7) << i;
    }
}

TEST(AliasReduction, SingleLineSpreadsAcrossTheBoundary) {
    StageDecoder s;
    s.dec->hybrid_buf[17] = 1.0f;
    s.dec->reduce_aliasing(0, 0);
    EXPECT_FLOAT_EQ(s.dec->hybrid_buf[17], 0.8574929f);
    EXPECT_FLOAT_EQ(s.dec->hybrid_buf[18], -0.5144957f);
    for (int i = 0; i < 576; ++i) {
        if (i != 17 && i != 18) {
            EXPECT_EQ(s.dec->hybrid_buf[i], 0.0f) << i;
        }
    }
}

// Butterflies by the formula in double precision, on a copy.
std::vector<double> butterflies(const float* in, int boundaries) {
    std::vector<double> x(in, in + 576);
    const auto& c = kAliasC;
    for (int sb = 0; sb < boundaries; ++sb)
        for (int i = 0; i < 8; ++i) {
            const double n = std::sqrt(1.0 + c[i] * c[i]);
            // Both old values are read before either is overwritten, since each output needs both.
            const double u = x[18 * sb + 17 - i], d = x[18 * sb + 18 + i];
            x[18 * sb + 17 - i] = (u - d * c[i]) / n;
            x[18 * sb + 18 + i] = (d + u * c[i]) / n;
        }
    return x;
}

// The vector form of the butterflies gives the plain loop's floats bit for
// bit, for every number of boundaries, on ordinary, tiny and huge values,
// signed zeros and infinities.
TEST(AliasReduction, VectorFormGivesThePlainFloats) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const float specials[] = {0.0f, -0.0f, 1e-40f, 3e38f, std::numeric_limits<float>::infinity()};
    for (int round = 0; round < 64; ++round) {
        std::vector<float> want(576), got;
        const float magnitude = round % 3 == 0 ? 1.0f : round % 3 == 1 ? 1e5f : 1e-30f;
        for (float& v : want) v = magnitude * dist(rng);
        if (round % 4 == 3)
            for (int k = 0; k < 20; ++k) want[rng() % 576] = specials[rng() % std::size(specials)];
        got = want;
        // Runs through 0 to 31 twice; 32 subbands have 31 inner boundaries, and 0 must leave the
        // lines unchanged.
        const auto boundaries = static_cast<std::int32_t>(round % 32);
        quaver::layer3::alias_butterflies(want.data(), boundaries, false);
        quaver::layer3::alias_butterflies(got.data(), boundaries, true);
        // Comparing bits tells 0.0 from -0.0 and lets identical NaNs match, which can arise when
        // two infinities meet in a butterfly.
        for (int i = 0; i < 576; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
                << "round " << round << ", line " << i;
    }
}

TEST(AliasReduction, BoundariesByBlockType) {
    struct Case {
        std::uint32_t wsf, type, mixed;
        int boundaries;
    };
    // The mixed flag counts only with block type 2, where just the boundary between the two long
    // subbands is processed. Pure short blocks get none.
    const Case cases[] = {{0, 0, 0, 31}, {1, 1, 0, 31}, {1, 3, 1, 31}, {1, 2, 1, 1}, {1, 2, 0, 0}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (const Case& c : cases) {
        StageDecoder s;
        GranuleInfo& g = s.granule(1, 1);
        g.window_switching_flag = c.wsf;
        g.block_type = c.type;
        g.mixed_block_flag = c.mixed;
        for (float& v : s.dec->hybrid_buf) v = dist(rng);
        // Computed first, because reduce_aliasing overwrites hybrid_buf in place.
        const std::vector<double> want = butterflies(s.dec->hybrid_buf, c.boundaries);
        s.dec->reduce_aliasing(1, 1);
        for (int i = 0; i < 576; ++i)
            ASSERT_NEAR(s.dec->hybrid_buf[i], want[i], 3e-7) << "type " << c.type << " line " << i;
    }
}

}  // namespace
