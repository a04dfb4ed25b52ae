// SPDX-License-Identifier: MIT
// Requantization: single values against the closed formula, the band and
// window tracking over whole granules at every rate, and hostile inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "layer3/layer3_tables_data.h"
#include "layer3/stage_helpers.h"
#include "stage_fixture.h"

namespace {

using quaver::layer3::preemphasis;
using quaver::layer3::SfbBounds;
using quaver::layer3::test::short_line;
using quaver::layer3::test::StageDecoder;

// xr of one long-block line by the closed formula, in double precision.
double long_value(int q, int global_gain, int scalefac_scale, int sf, int preflag, int band) {
    // The magnitude is taken in double, where even INT_MIN has a positive counterpart. The sign is
    // put back on the return line.
    const double mag = std::pow(std::abs(static_cast<double>(q)), 4.0 / 3.0);
    // One scale factor step is half a power of two, or a whole one with scalefac_scale set: sf 1
    // gives 2^-0.5 = 0.7071 with scale 0 and 2^-1 = 0.5 with scale 1.
    const double e = -(1.0 + scalefac_scale) / 2.0 * (sf + preflag * preemphasis[band]);
    // A global_gain of 210 means a factor of 1, and four steps double the value: 214 gives 2.
    return (q < 0 ? -1 : 1) * mag * std::pow(2.0, (global_gain - 210) / 4.0) * std::pow(2.0, e);
}

// One granule with a single nonzero line. The band is not stored, because the test derives it from
// the line.
struct LongCase {
    int global_gain, scalefac_scale, preflag;
    int line, sf, q;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LongCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LongCase& c, std::ostream* os) {
    *os << "gain=" << c.global_gain << " sfscale=" << c.scalefac_scale << " preflag=" << c.preflag
        << " line=" << c.line << " sf=" << c.sf << " q=" << c.q;
}

class RequantizeLong : public ::testing::TestWithParam<LongCase> {};

TEST_P(RequantizeLong, SingleLineMatchesFormula) {
    const LongCase c = GetParam();
    StageDecoder s;  // 44.1 kHz
    GranuleInfo& g = s.granule(0);
    g.global_gain = static_cast<std::uint32_t>(c.global_gain);
    g.scalefac_scale = static_cast<std::uint32_t>(c.scalefac_scale);
    g.preflag = static_cast<std::uint32_t>(c.preflag);
    int band = 0;
    while (s.bounds().l[band + 1] <= c.line) ++band;
    s.dec->scalefactors[0].l[band] = c.sf;
    s.dec->quantized[c.line] = c.q;
    // With the full count, the zero lines around the tested one are requantized too and not just
    // cleared.
    s.dec->line_count[0] = 576;
    float xr[576];
    s.dec->requantize(xr, 0, 0);
    const double want = long_value(c.q, c.global_gain, c.scalefac_scale, c.sf, c.preflag, band);
    // The tolerance is relative and amounts to a few units in the last place of a float, so small
    // and large gains are held to the same precision.
    EXPECT_NEAR(xr[c.line], want, std::abs(want) * 2e-7) << "line " << c.line;
    // The other 575 lines hold zero, so a nonzero result would mean a value had been written to
    // the wrong place.
    for (int j = 0; j < 576; ++j) {
        if (j != c.line) {
            ASSERT_EQ(xr[j], 0.0f) << j;
        }
    }
}

// Worked case: gain 210, scale 1, sf 3 and pretab 3 in band 17 give the exponent -(3 + 3) = -6, so
// q = -2 becomes -2^(4/3) / 64, about -0.0394.
INSTANTIATE_TEST_SUITE_P(Values, RequantizeLong,
                         ::testing::Values(LongCase{210, 0, 0, 0, 0, 8},        // 16.0
                                           LongCase{210, 0, 0, 3, 0, -8},       // sign
                                           LongCase{214, 0, 0, 5, 0, 1},        // gain 2
                                           LongCase{150, 0, 0, 5, 0, 3},        // small gain
                                           LongCase{255, 0, 0, 5, 0, 15},       // largest gain
                                           LongCase{210, 0, 0, 0, 1, 1},        // 0.70710677
                                           LongCase{210, 1, 0, 0, 1, 1},        // 0.5
                                           LongCase{210, 0, 1, 140, 0, 1},      // band 15: pretab 2
                                           LongCase{210, 1, 1, 200, 3, -2},     // band 17: pretab 3, scaled
                                           LongCase{210, 0, 1, 5, 4, 1},        // band 1: no pretab
                                           LongCase{200, 1, 1, 575, 15, 7},     // band 21
                                           LongCase{210, 0, 0, 100, 0, 8206},   // largest escaped value
                                           LongCase{210, 0, 0, 101, 0, -8206}));

TEST(Requantize, PowerBeyondTheTableIsComputed) {
    // 8206 is 15 plus the largest 13-bit escape, 8191, and 8207 is the first value past it. For 0
    // the tolerance is zero as well, so the result must be exactly 0.
    for (std::uint32_t v : {0u, 1u, 8u, 8206u, 8207u, 10000u, 1u << 20})
        EXPECT_NEAR(quaver::layer3::power43(v), std::pow(static_cast<double>(v), 4.0 / 3.0),
                    std::pow(static_cast<double>(v), 4.0 / 3.0) * 2e-7)
            << v;
    StageDecoder s;
    s.granule(0).global_gain = 210;
    s.dec->quantized[0] = 9000;
    s.dec->quantized[1] = -9000;
    // The magnitude of INT_MIN is 2^31, which does not fit an int, so a plain negation would
    // overflow.
    s.dec->quantized[2] = INT_MIN;
    s.dec->line_count[0] = 3;
    float xr[576];
    s.dec->requantize(xr, 0, 0);
    EXPECT_FLOAT_EQ(xr[0], static_cast<float>(std::pow(9000.0, 4.0 / 3.0)));
    // The sign must not change the magnitude, also for values computed outside the table.
    EXPECT_FLOAT_EQ(xr[1], -xr[0]);
    // Just the sign is checked here; the exact value for INT_MIN is compared in
    // EveryLineIsTheOneLineProduct.
    EXPECT_LT(xr[2], 0.0f);
}

// Every line of a granule of ones: each line must pick its band's scale
// factor and, in short bands, its window's factor and subblock gain.
struct BlockCase {
    // Index into sfb_bounds, written straight into the decoder. The mixed flag has an effect only
    // together with short_block.
    int rate_index;
    bool short_block, mixed;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << "rate=" << c.rate_index << ' ' << (!c.short_block ? "long" : c.mixed ? "mixed" : "short");
}

class RequantizeBands : public ::testing::TestWithParam<BlockCase> {};

// The test works on channel 1 throughout and leaves channel 0 untouched, so reading another
// channel's side information, scale factors or line count would give wrong values.
TEST_P(RequantizeBands, EveryLineUsesItsBandAndWindow) {
    const BlockCase c = GetParam();
    StageDecoder s;
    // This must come before bounds(), which picks its table by the rate index at the time of the
    // call.
    s.dec->rate_index = c.rate_index;
    const SfbBounds& B = s.bounds();
    GranuleInfo& g = s.granule(1);
    g.global_gain = 210;
    // With this scale a scale factor step is a factor of exactly one half, which makes the
    // expected values powers of two.
    g.scalefac_scale = 1;
    g.preflag = 1;
    if (c.short_block) s.set_short(1, c.mixed);
    // The window factors are 1, 1/4 and 1/64. Long lines are expected without them, so the gains
    // must have no effect there.
    g.subblock_gain[0] = 0;
    g.subblock_gain[1] = 1;
    g.subblock_gain[2] = 3;
    ScaleFactors& sf = s.dec->scalefactors[1];
    // Neighbouring bands get different scale factors, so a band edge that is off by one line shows
    // up.
    for (int b = 0; b < 23; ++b) sf.l[b] = b % 5;
    // Windows 0 and 2 get equal scale factors here, since 2 * 2 is 0 modulo 4; their subblock
    // gains of 0 and 3 tell them apart.
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 13; ++b) sf.s[w][b] = (b + 2 * w) % 4;
    // As 1^(4/3) is 1, the output of a line is its gain factor alone.
    for (int& q : s.dec->quantized) q = 1;
    s.dec->line_count[1] = 576;
    float xr[576];
    s.dec->requantize(xr, 1, 0);

    // Expected values are positive, so -1 marks a line that no band has filled.
    std::vector<double> want(576, -1.0);
    // A mixed block keeps its first two subbands, 2 * 18 = 36 lines, as long bands.
    const int long_end = c.short_block ? (c.mixed ? 36 : 0) : 576;
    for (int b = 0; b < 22; ++b)
        for (int j = B.l[b]; j < B.l[b + 1] && j < long_end; ++j)
            want[j] = std::pow(2.0, -(sf.l[b] + preemphasis[b]));
    if (c.short_block) {
        // In a mixed block the short bands start at band 3. Its first line, 3 * B.s[3], has to be
        // 36 to continue where the long part stops.
        for (int b = c.mixed ? 3 : 0; b < 13; ++b)
            for (int w = 0; w < 3; ++w)
                for (int k = 0; k < B.s[b + 1] - B.s[b]; ++k)
                    want[short_line(B, b, w, k)] =
                        std::pow(2.0, -sf.s[w][b]) * std::pow(2.0, -2.0 * g.subblock_gain[w]);
    }
    // The first assertion tests the expectation itself: it fails if the bands and windows above
    // leave a gap in the 576 lines.
    for (int j = 0; j < 576; ++j) {
        ASSERT_GE(want[j], 0.0) << "line " << j << " not covered";
        ASSERT_NEAR(xr[j], want[j], want[j] * 2e-7) << "line " << j;
    }
}

// The six rate indices 0 to 5 all occur, but not with every block type; index 4, for example, is
// run as a mixed block alone.
INSTANTIATE_TEST_SUITE_P(AllRates, RequantizeBands,
                         ::testing::Values(BlockCase{0, false, false}, BlockCase{1, true, false},
                                           BlockCase{2, true, true}, BlockCase{3, false, false},
                                           BlockCase{3, true, false}, BlockCase{3, true, true},
                                           BlockCase{4, true, true}, BlockCase{5, true, false},
                                           BlockCase{0, true, true}, BlockCase{1, true, true}));

TEST(Requantize, ShortBandZeroWindowsFollowSubblockGain) {
    StageDecoder s;
    s.set_short(0, false);
    GranuleInfo& g = s.granule(0);
    g.global_gain = 210;
    g.subblock_gain[0] = 0;
    g.subblock_gain[1] = 1;
    g.subblock_gain[2] = 2;
    for (int j = 0; j < 12; ++j) s.dec->quantized[j] = 1;
    s.dec->line_count[0] = 12;
    float xr[576];
    s.dec->requantize(xr, 0, 0);
    const float want[3] = {1.0f, 0.25f, 0.0625f};
    // Exact comparison is possible because the factors 2^0, 2^-2 and 2^-4 have no rounding error.
    for (int j = 0; j < 12; ++j) EXPECT_EQ(xr[j], want[j / 4]) << j;
}

TEST(Requantize, LinesFromLineCountAreClearedWhateverQuantizedHolds) {
    // The counts lie at, next to and far outside the limits of 0 and 576.
    for (int count : {0, 100, 575, 576, 577, 100000, -3}) {
        StageDecoder s;
        s.granule(0).global_gain = 210;
        for (int& q : s.dec->quantized) q = 1;
        s.dec->line_count[0] = count;
        float xr[576];
        // The output starts nonzero, so a line passes as cleared only if requantize really wrote a
        // zero to it.
        for (float& v : xr) v = 99.0f;
        s.dec->requantize(xr, 0, 0);
        // Counts out of range are expected to act like the nearest limit: 577 like 576 and -3 like
        // 0.
        const int kept = count < 0 ? 0 : (count > 576 ? 576 : count);
        for (int j = 0; j < 576; ++j) ASSERT_EQ(xr[j] != 0.0f, j < kept) << "count " << count << " line " << j;
    }
}

TEST(Requantize, StaleScaleFactorsAndGainsStayInsideTheTables) {
    StageDecoder s;
    // A mixed block makes one call use both the long and the short scale factors.
    s.set_short(0, true);
    GranuleInfo& g = s.granule(0);
    g.global_gain = 255;
    g.scalefac_scale = 7;
    g.preflag = 1;
    // The stream carries three bits for a subblock gain, so 0xFFFF is far above any transmitted
    // value.
    for (std::uint32_t& x : g.subblock_gain) x = 0xFFFFu;
    // Doubling 2^30 already leaves the range of a 32-bit int, so this also tests how the step
    // index is computed.
    for (int& v : s.dec->scalefactors[0].l) v = 1 << 30;
    // Negative factors would give an index before the start of a table if they were used
    // unchecked.
    for (auto& row : s.dec->scalefactors[0].s)
        for (int& v : row) v = -5;
    for (int& q : s.dec->quantized) q = 3;
    s.dec->line_count[0] = 576;
    float xr[576];
    s.dec->requantize(xr, 0, 0);
    // No particular value is required for such input, only a finite one.
    for (float v : xr) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace

namespace {

// Lines are requantized four at a time where the processor allows; every line
// must still be the one-line product bit for bit: zeros, signs, the most
// negative value, magnitudes beyond the table (which send their group of four
// down the one-line path), and band ends that cut a group.
TEST(Requantize, EveryLineIsTheOneLineProduct) {
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        StageDecoder s;
        // The range is 140 to 239, which gives gains from 2^-17.5 to 2^7.25.
        const auto gain_index = static_cast<std::uint32_t>(140 + rng() % 100);
        s.granule(0).global_gain = gain_index;
        for (int j = 0; j < 576; ++j) {
            // About 40 percent are zeros, 50 percent lie within 15 of zero and 8 percent between
            // -8000 and 7999; the last two percent are split between INT_MIN and 9000.
            const std::uint32_t r = rng() % 100;
            s.dec->quantized[j] = r < 40 ? 0 : r < 90 ? static_cast<int>(rng() % 31) - 15
                                          : r < 98 ? static_cast<int>(rng() % 16000) - 8000
                                                   : (r == 98 ? INT_MIN : 9000);
        }
        // The count runs from 3 to 576 and is often no multiple of four, so the last group can be
        // incomplete.
        s.dec->line_count[0] = 3 + static_cast<std::int32_t>(rng() % 574);
        float xr[576];
        s.dec->requantize(xr, 0, 0);
        const float gain = static_cast<float>(std::pow(2.0, (static_cast<double>(gain_index) - 210.0) * 0.25));
        for (int j = 0; j < s.dec->line_count[0]; ++j) {
            const std::int32_t q = s.dec->quantized[j];
            // Subtracting in unsigned arithmetic gives 2^31 for INT_MIN without overflow.
            const std::uint32_t m = q >= 0 ? static_cast<std::uint32_t>(q) : 0u - static_cast<std::uint32_t>(q);
            // Float products depend on their order, so gain times power comes first, then the
            // sign, then the step. Another grouping could differ in the last bit.
            const float v = gain * quaver::layer3::power43(m);
            const float want = (q < 0 ? -v : v) * quaver::layer3::gain_step(0);
            // Comparing bits also tells 0.0 from -0.0, which a float comparison would treat as
            // equal.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(xr[j]), std::bit_cast<std::uint32_t>(want))
                << "round " << round << ", line " << j << ", q " << q;
        }
    }
}

}  // namespace

namespace {

// The vector forms of a band's requantization give the plain form's floats
// bit for bit: for bands of every length and start (so each form's eight-,
// four- and one-line steps all run), signs, zeros, the table's last value,
// magnitudes beyond the table (computed one by one) and the most negative
// value; the AVX2 form is checked where the processor has it.
TEST(Requantize, VectorFormsGiveThePlainFloats) {
    using quaver::layer3::LinesForm;
    ASSERT_TRUE(quaver::layer3::lines_form_available(LinesForm::scalar));
#if defined(__SSE2__)
    // Without this check, an SSE2 form wrongly reported as missing would just be skipped by the
    // loop below.
    ASSERT_TRUE(quaver::layer3::lines_form_available(LinesForm::sse2));
#endif
    std::mt19937 rng(29);
    const std::int32_t size = static_cast<std::int32_t>(quaver::layer3::pow43_size);
    // size - 1 is the last index of the table and size the first beyond it, each with both signs.
    const std::int32_t specials[] = {0, size - 1, 1 - size, size, -size, 100000, INT32_MIN, INT32_MAX};
    for (int round = 0; round < 300; ++round) {
        std::int32_t q[64];
        const std::int32_t range = round % 3 == 0 ? 2 : round % 3 == 1 ? 16 : size - 1;
        // The values lie between -range and range, so without a special value a round stays inside
        // the table.
        for (auto& v : q) v = static_cast<std::int32_t>(rng() % (2 * range + 1)) - range;
        // One round in four gets a special value. It may land outside the tested lines, which the
        // number of rounds makes up for.
        if (round % 4 == 3) q[rng() % 64] = specials[rng() % std::size(specials)];
        // begin is at most 19 and the length at most 44, so end is at most 63 and fits the arrays.
        // A length of zero occurs too.
        const auto begin = static_cast<std::int32_t>(rng() % 20);
        const auto end = begin + static_cast<std::int32_t>(rng() % 45);
        const float gain = std::ldexp(1.0f + static_cast<float>(rng() % 100) / 100.0f, static_cast<int>(rng() % 40) - 30);
        const float step = quaver::layer3::gain_step(static_cast<std::int64_t>(rng() % 64));
        float want[64] = {}, got[64] = {};
        quaver::layer3::scale_lines(LinesForm::scalar, q, want, begin, end, gain, step);
        for (LinesForm form : {LinesForm::sse2, LinesForm::avx2}) {
            if (!quaver::layer3::lines_form_available(form)) continue;
            // Clearing keeps the results of the previous form from hiding lines this one did not
            // write.
            std::fill(std::begin(got), std::end(got), 0.0f);
            quaver::layer3::scale_lines(form, q, got, begin, end, gain, step);
            // All 64 lines are compared, not just begin to end, so a stray nonzero value outside
            // the band fails as well.
            for (int j = 0; j < 64; ++j)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got[j]), std::bit_cast<std::uint32_t>(want[j]))
                    << "form " << static_cast<int>(form) << ", round " << round << ", line " << j;
        }
    }
}

}  // namespace
