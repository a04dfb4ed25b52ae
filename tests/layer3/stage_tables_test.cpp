// SPDX-License-Identifier: MIT
// The constant tables of the spectrum stages against the values and
// formulas they stand for.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "layer3/stage_helpers.h"
#include "stage_fixture.h"

namespace {

using namespace quaver::layer3;

// Recomputes the decoder's lookup tables from their formulas, or spells them out as literals, and
// compares them entry by entry. The tests share no state, so their order does not matter. Power
// and step tables get a relative tolerance of 1e-7, just above the 6e-8 that rounding to float can
// cost. Global gains, band bounds and line positions must match exactly.
TEST(SpectrumTables, PowerAndGainSteps) {
    for (std::uint32_t v = 0; v < pow43_size; ++v) {
        const double want = std::pow(static_cast<double>(v), 4.0 / 3.0);
        // The tolerance scales with the value, so at v = 0 it is zero and the entry must be
        // exactly 0.
        ASSERT_NEAR(pow43[v], want, want * 1e-7) << v;
    }
    EXPECT_EQ(pow43[8], 16.0f);
    ASSERT_GE(pow43_size, 15u + 8191u + 1u);  // every escaped magnitude
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(gain_steps[i], std::pow(2.0, -i / 2.0), std::pow(2.0, -i / 2.0) * 1e-7) << i;
    for (int row = 0; row < 2; ++row)
        for (int n = 0; n < 32; ++n) {
            // Row 0 falls by a quarter power of two per step, row 1 by a half: n = 4 gives 0.5 and
            // 0.25.
            const double want = std::pow(2.0, -n / (row ? 2.0 : 4.0));
            EXPECT_NEAR(lsf_is_steps[row][n], want, want * 1e-7) << row << " " << n;
        }
}

// Bit for bit the power the requantizer used to compute for each global
// gain, from the smallest step to the 2^11.25 of gain 255.
TEST(SpectrumTables, GlobalGainsAreTheRoundedPowers) {
    for (int g = 0; g < 256; ++g) {
        const float want = static_cast<float>(std::pow(2.0, (static_cast<double>(g) - 210.0) * 0.25));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(global_gains[static_cast<std::size_t>(g)]),
                  std::bit_cast<std::uint32_t>(want))
            << g;
    }
    EXPECT_EQ(global_gains[210], 1.0f);
    EXPECT_EQ(global_gains[214], 2.0f);
    EXPECT_EQ(global_gains[206], 0.5f);
}

TEST(SpectrumTables, IntensityRatiosAndPreemphasis) {
    for (int p = 0; p < 16; ++p) {
        if (p == 6) continue;
        EXPECT_NEAR(is_ratios[p], std::tan(p * std::numbers::pi / 12.0), 1e-6) << p;
    }
    EXPECT_EQ(is_ratios[6], 1.0e11f);
    // Floats near 1e11 lie 8192 apart; this is the one nearest to it, so both checks demand the
    // same value.
    EXPECT_EQ(is_ratios[6], 99999997952.0f);
    const int pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
    for (int i = 0; i < 22; ++i) EXPECT_EQ(preemphasis[i], pretab[i]) << i;
}

TEST(SpectrumTables, BandBoundsAndLinePositions) {
    const int l44[23] = {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576};
    const int s44[14] = {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192};
    for (int b = 0; b < 23; ++b) EXPECT_EQ(sfb_bounds[3].l[b], l44[b]) << b;
    for (int b = 0; b < 14; ++b) EXPECT_EQ(sfb_bounds[3].s[b], s44[b]) << b;
    for (int r = 0; r < 6; ++r) {
        const SfbBounds& B = sfb_bounds[r];
        EXPECT_EQ(B.l[0], 0);
        EXPECT_EQ(B.l[22], 576);
        EXPECT_EQ(B.s[0], 0);
        EXPECT_EQ(B.s[13], 192);
        EXPECT_EQ(B.s[3], 12) << "row " << r;  // line 36 starts short band 3 everywhere
        bool long_36 = false;
        for (int b = 0; b < 22; ++b) {
            EXPECT_LT(B.l[b], B.l[b + 1]) << "row " << r << " band " << b;
            long_36 = long_36 || B.l[b] == 36;
        }
        EXPECT_TRUE(long_36) << "row " << r;  // a mixed block's long part ends on a long band
        for (int b = 0; b < 13; ++b) EXPECT_LT(B.s[b], B.s[b + 1]) << "row " << r << " band " << b;
    }
    for (int i = 0; i < 576; ++i) {
        EXPECT_EQ(line_subband[i], i / 18);
        EXPECT_EQ(line_slot[i], i % 18);
    }
}

}  // namespace
