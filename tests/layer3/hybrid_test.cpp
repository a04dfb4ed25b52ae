// SPDX-License-Identifier: MIT
// Hybrid synthesis: the fast transforms against the direct IMDCT formula in
// double precision, the pre-multiplied windows, and the overlap-add across
// granules.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "layer3/stage_helpers.h"
#include "stage_fixture.h"

namespace {

using quaver::layer3::imdct_windows;
using quaver::layer3::test::StageDecoder;

// The standard's window of a long, start or stop block.
double long_window(int type, int i) {
    const double normal = std::sin(std::numbers::pi / 36.0 * (i + 0.5));
    if (type == 1) {
        if (i < 18) return normal;
        if (i < 24) return 1.0;
        if (i < 30) return std::sin(std::numbers::pi / 12.0 * (i - 18 + 0.5));
        return 0.0;
    }
    if (type == 3) {
        if (i < 6) return 0.0;
        if (i < 12) return std::sin(std::numbers::pi / 12.0 * (i - 6 + 0.5));
        if (i < 18) return 1.0;
        return normal;
    }
    return normal;
}

// Windowed IMDCT of 18 lines by the direct formula.
std::vector<double> direct_imdct(const float* in, int type) {
    std::vector<double> out(36, 0.0);
    if (type != 2) {
        for (int i = 0; i < 36; ++i) {
            double x = 0.0;
            for (int k = 0; k < 18; ++k)
                x += in[k] * std::cos(std::numbers::pi / 72.0 * (2 * i + 1 + 18) * (2 * k + 1));
            out[i] = x * long_window(type, i);
        }
        return out;
    }
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 12; ++i) {
            double x = 0.0;
            for (int k = 0; k < 6; ++k)
                x += in[3 * k + w] * std::cos(std::numbers::pi / 24.0 * (2 * i + 1 + 6) * (2 * k + 1));
            out[6 + 6 * w + i] += x * std::sin(std::numbers::pi / 12.0 * (i + 0.5));
        }
    return out;
}

TEST(ImdctWindowTable, LongRowsAreTheWindowsTimesOneSymmetricFactor) {
    EXPECT_NEAR(imdct_windows[0][0], -0.0161412, 1e-7);
    EXPECT_NEAR(imdct_windows[0][1], -0.0536032, 1e-7);
    EXPECT_NEAR(imdct_windows[0][2], -0.1007071, 1e-7);
    for (int i = 30; i < 36; ++i) EXPECT_EQ(imdct_windows[1][i], 0.0f) << i;

    const double listed[18] = {-0.370047, -0.41067,  -0.46529,  -0.54142,  -1.306563, -0.831377,
                               -1.155057, -1.915324, -5.731396, -0.339085, -0.315118, -0.296422,
                               -0.281845, -0.541196, -0.262132, -0.25607,  -0.252157, -0.250238};
    double factor[36];
    for (int i = 0; i < 36; ++i) factor[i] = imdct_windows[0][i] / long_window(0, i);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(factor[i], listed[i], 2e-6) << i;
        EXPECT_NEAR(factor[18 + i], listed[9 + i], 2e-6) << 18 + i;
    }
    for (int i = 0; i < 18; ++i) {
        EXPECT_NEAR(factor[i], factor[17 - i], 2e-6 * std::abs(factor[i])) << i;
        EXPECT_NEAR(factor[18 + i], factor[35 - i], 2e-6 * std::abs(factor[18 + i])) << 18 + i;
    }
    for (int type : {1, 3})
        for (int i = 0; i < 36; ++i)
            EXPECT_NEAR(imdct_windows[type][i], long_window(type, i) * factor[i], 1e-6 * std::abs(factor[i]))
                << "type " << type << " position " << i;
}

class ImdctDirect : public ::testing::TestWithParam<int> {};

TEST_P(ImdctDirect, FastTransformMatchesFormula) {
    const int type = GetParam();
    std::mt19937 rng(static_cast<unsigned>(type) + 11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // Each unit impulse, then random spectra.
    for (int trial = 0; trial < 18 + 50; ++trial) {
        float in[18];
        for (int k = 0; k < 18; ++k) in[k] = trial < 18 ? (k == trial ? 1.0f : 0.0f) : dist(rng);
        const std::vector<double> want = direct_imdct(in, type);
        float out[36];
        for (float& v : out) v = 123.0f;  // every output must be written
        imdct_window(in, out, type);
        // Single-precision rounding: about 3e-6 for one unit line, more
        // for eighteen lines of up to 1 at once.
        const double tolerance = trial < 18 ? 3e-6 : 3e-5;
        for (int i = 0; i < 36; ++i) ASSERT_NEAR(out[i], want[i], tolerance) << "trial " << trial << " out " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(BlockTypes, ImdctDirect, ::testing::Values(0, 1, 2, 3));

TEST(Imdct, ImpulseAtLineZeroGivesTheKnownShapes) {
    float in[18] = {1.0f};
    float out[36];
    imdct_window(in, out, 0);
    const float normal[12] = {0.02947f, 0.07946f, 0.11629f, 0.13885f, 0.14645f, 0.13885f,
                              0.11629f, 0.07946f, 0.02947f, -0.03216f, -0.10355f, -0.18254f};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[i], normal[i], 1e-5) << i;
    EXPECT_NEAR(out[22], -0.85355f, 1e-5);

    float in1[18] = {1.0f};
    imdct_window(in1, out, 1);
    const float start[6] = {-0.73728f, -0.79335f, -0.84339f, -0.88701f, -0.92388f, -0.95372f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[18 + i], start[i], 1e-5) << i;
    for (int i = 30; i < 36; ++i) EXPECT_EQ(out[i], 0.0f) << i;

    float in2[18] = {1.0f};
    imdct_window(in2, out, 2);
    const float shrt[12] = {0.07946f,  0.14645f,  0.07946f,  -0.10355f, -0.35355f, -0.60355f,
                            -0.78657f, -0.85355f, -0.78657f, -0.60355f, -0.35355f, -0.10355f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[6 + i], shrt[i], 1e-5) << i;
    for (int i = 18; i < 36; ++i) EXPECT_EQ(out[i], 0.0f) << i;
}

// Block type of each subband for a granule.
struct GranuleShape {
    std::uint32_t wsf, type, mixed;
};

int subband_type(const GranuleShape& g, int sb) {
    if (!g.wsf) return 0;
    if (g.mixed && sb < 2) return 0;
    return static_cast<int>(g.type);
}

TEST(HybridSynthesis, OverlapAddsAcrossGranulesAndResets) {
    // Start, short, mixed short, stop, normal: every window change in a row.
    const GranuleShape shapes[] = {{0, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 2, 1}, {1, 3, 0}, {0, 0, 0}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    StageDecoder s;
    std::vector<double> saved(576, 0.0);
    for (int round = 0; round < 2; ++round) {
        for (const GranuleShape& shape : shapes) {
            GranuleInfo& g = s.granule(1, 1);
            g.window_switching_flag = shape.wsf;
            g.block_type = shape.type;
            g.mixed_block_flag = shape.mixed;
            for (float& v : s.dec->hybrid_buf) v = dist(rng);
            // Subband 5 silent: it must give back only what was saved.
            for (int i = 0; i < 18; ++i) s.dec->hybrid_buf[18 * 5 + i] = 0.0f;
            std::vector<double> want(576);
            for (int sb = 0; sb < 32; ++sb) {
                const std::vector<double> z = direct_imdct(s.dec->hybrid_buf + 18 * sb, subband_type(shape, sb));
                for (int i = 0; i < 18; ++i) {
                    want[18 * sb + i] = z[i] + saved[18 * sb + i];
                    saved[18 * sb + i] = z[18 + i];
                }
            }
            const std::vector<float> overlap_before(s.dec->overlap[1] + 90, s.dec->overlap[1] + 108);
            s.dec->hybrid_synthesis(1, 1);
            for (int i = 0; i < 576; ++i) {
                ASSERT_NEAR(s.dec->hybrid_buf[i], want[i], 2e-5) << "type " << shape.type << " line " << i;
                ASSERT_NEAR(s.dec->overlap[1][i], saved[i], 2e-5) << "type " << shape.type << " line " << i;
            }
            for (int i = 0; i < 18; ++i) {
                ASSERT_EQ(s.dec->hybrid_buf[90 + i], overlap_before[i]);
                ASSERT_EQ(s.dec->overlap[1][90 + i], 0.0f);
            }
        }
        // Channel 0 is untouched by channel 1's granules; a reset clears both.
        for (float v : s.dec->overlap[0]) ASSERT_EQ(v, 0.0f);
        s.dec->reset_stream();
        for (float v : s.dec->overlap[1]) ASSERT_EQ(v, 0.0f);
        std::fill(saved.begin(), saved.end(), 0.0);
    }
}

// A subband counts as silent only when every one of its 18 lines is a zero
// (of either sign): a single other value anywhere, tiny or NaN, counts.
TEST(HybridSynthesis, SilentSubbandTest) {
    float lines[20];
    std::fill(std::begin(lines), std::end(lines), 0.0f);
    lines[18] = lines[19] = 1.0f;  // the next subband's lines are not looked at
    EXPECT_TRUE(quaver::layer3::all_zero18(lines));
    lines[3] = -0.0f;
    lines[17] = -0.0f;
    EXPECT_TRUE(quaver::layer3::all_zero18(lines));
    const float others[] = {1e-45f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 18; ++i)
        for (float v : others) {
            const float kept = lines[i];
            lines[i] = v;
            EXPECT_FALSE(quaver::layer3::all_zero18(lines)) << "line " << i << " = " << v;
            lines[i] = kept;
        }
}

TEST(HybridSynthesis, InvalidWindowSwitchingStaysInsideTheTables) {
    // Window switching with block type 0 never passes the side information;
    // should such a granule arrive it is transformed as a normal block.
    StageDecoder s;
    GranuleInfo& g = s.granule(0);
    g.window_switching_flag = 1;
    g.block_type = 0;
    g.mixed_block_flag = 1;
    for (float& v : s.dec->hybrid_buf) v = 0.25f;
    std::vector<double> want(576);
    for (int sb = 0; sb < 32; ++sb) {
        const std::vector<double> z = direct_imdct(s.dec->hybrid_buf + 18 * sb, 0);
        for (int i = 0; i < 18; ++i) want[18 * sb + i] = z[i];
    }
    s.dec->hybrid_synthesis(0, 0);
    for (int i = 0; i < 576; ++i) ASSERT_NEAR(s.dec->hybrid_buf[i], want[i], 1e-5) << i;
}

}  // namespace

namespace {

// The four- and eight-subband forms of the long transform give each subband
// exactly the floats of the one-subband form, for every long window, and leave
// their input alone; the four-subband form is there on every x86-64 processor,
// the eight-subband one is checked where the processor has AVX2.
TEST(LongImdctLanes, SameFloatsAsOneSubbandAtATime) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    struct Form {
        int width;
        bool (*run)(const float*, float*, std::int32_t);
        bool always;
    };
#if defined(__SSE2__)
    const bool sse2 = true;
#else
    const bool sse2 = false;
#endif
    const Form forms[] = {{4, quaver::layer3::long_imdct_x4, sse2}, {8, quaver::layer3::long_imdct_x8, false}};
    for (const Form& form : forms) {
        const int n = form.width;
        for (std::int32_t type : {0, 1, 3}) {
            for (int round = 0; round < 25; ++round) {
                std::vector<float> lines(18 * n);
                const float magnitude = round % 3 == 0 ? 1.0f : round % 3 == 1 ? 3000.0f : 1e-30f;
                for (float& v : lines) v = magnitude * dist(rng);
                if (round == 23) std::fill(lines.begin() + 18, lines.begin() + 36, 0.0f);  // signed zeros throughout
                if (round == 24)
                    lines[rng() % lines.size()] = -0.0f,
                    lines[rng() % lines.size()] = std::numeric_limits<float>::infinity();
                const std::vector<float> before = lines;
                std::vector<float> got(36 * n);
                if (!form.run(lines.data(), got.data(), type)) {
                    if (form.always) FAIL() << "the " << n << "-subband form is missing";
                    break;
                }
                EXPECT_EQ(lines, before);
                for (int b = 0; b < n; ++b) {
                    float in[18], want[36];
                    std::copy(before.begin() + 18 * b, before.begin() + 18 * b + 18, in);
                    imdct_window(in, want, type);
                    for (int i = 0; i < 36; ++i) {
                        if (std::isnan(want[i])) {
                            EXPECT_TRUE(std::isnan(got[36 * b + i]));
                            continue;
                        }
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[36 * b + i]), std::bit_cast<std::uint32_t>(want[i]))
                            << n << " subbands, type " << type << ", round " << round << ", subband " << b
                            << ", output " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
