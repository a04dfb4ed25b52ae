// SPDX-License-Identifier: MIT
#include "output/synthesis_filter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "output/synthesis_window_table.h"
#include "support/test_support.h"
#include "support/tsv.h"

namespace {

using quaver::output::dct_constants;
using quaver::output::fast_dct32;
using quaver::output::synthesis_window;
using quaver::output::to_pcm16;


// Records every sample with its channel.
class Recorder : public COutputBuffer {
 public:
    struct Sample { std::uint32_t channel; std::int16_t value; };
    std::vector<Sample> samples;
    void PutSample(std::uint32_t ch, std::int16_t v) override { samples.push_back({ch, v}); }
    void Commit(std::int32_t) override {}
    std::int32_t OpenFailed() override { return 0; }
    void Discard() override {}
    void RequestStop() override {}
    std::vector<int> values() const {
        std::vector<int> v;
        for (const auto& s : samples) v.push_back(s.value);
        return v;
    }
};

// D[0..511] as the shared table lists it, or empty when the table is absent.
std::vector<double> load_window_tsv() {
    std::vector<double> d;
    for (const auto& row : quaver::test::read_tsv(quaver::test::data_path("tables/synthesis_window.tsv")))
        d.push_back(std::stod(row.at("D")));
    return d;
}

// The textbook filter, in double: V by direct 64 x 32 matrixing from
// cos((16 + i)(2k + 1) pi / 64), a shifting 1024-value FIFO, U gathered from
// it and windowed with untransposed D.
class ReferenceFilter {
 public:
    explicit ReferenceFilter(std::vector<double> d) : d_(std::move(d)), fifo_(1024, 0.0) {}
    std::vector<double> slot(const float* s) {
        for (int i = 1023; i >= 64; --i) fifo_[i] = fifo_[i - 64];
        for (int i = 0; i < 64; ++i) {
            double v = 0;
            for (int k = 0; k < 32; ++k) v += std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64) * s[k];
            fifo_[i] = v;
        }
        std::vector<double> u(512);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                u[64 * i + j] = fifo_[128 * i + j];
                u[64 * i + 32 + j] = fifo_[128 * i + 96 + j];
            }
        std::vector<double> out(32, 0.0);
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 16; ++i) out[j] += u[j + 32 * i] * d_[j + 32 * i];
        return out;
    }
 private:
    std::vector<double> d_;
    std::vector<double> fifo_;
};

int reference_pcm(double x) {
    if (x > 32767.0) return 32767;
    if (x < -32768.0) return -32768;
    return static_cast<int>(x);  // toward zero
}

TEST(SynthesisTables, DctConstantsHoldTheWorkedValues) {
    struct Case { int index; float expected; };
    // c(1,64), c(31,64), c(15,32), c(1,4), and c(3,16) from first principles.
    const Case cases[] = {{0, 0.50060302f}, {15, 10.190008f}, {23, 5.1011486f}, {30, 0.70710677f},
                          {25, static_cast<float>(1.0 / (2.0 * std::cos(3 * std::numbers::pi / 16)))}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(dct_constants[c.index], c.expected) << c.index;
}

// The written-out table holds, bit for bit, what computing it in double and
// rounding once gives, the values every decoded sample was made with.
TEST(SynthesisTables, DctConstantsAreTheRoundedCosines) {
    std::size_t n = 0;
    for (int N = 64; N >= 4; N /= 2) {
        for (int k = 1; k < N / 2; k += 2, ++n) {
            const double arg = static_cast<double>(k) * std::numbers::pi / static_cast<double>(N);
            ASSERT_LT(n, dct_constants.size());
            EXPECT_EQ(std::bit_cast<std::uint32_t>(dct_constants[n]),
                      std::bit_cast<std::uint32_t>(static_cast<float>(1.0 / (2.0 * std::cos(arg)))))
                << "k " << k << " N " << N;
        }
    }
    EXPECT_EQ(n, dct_constants.size());
}

// Stored tap by tap: [32 i + j] = D[32 i + j] for tap i and output sample j.
TEST(SynthesisTables, WindowIsTheSharedTableTapByTap) {
    // The 16 taps of output sample 0: D[0], D[32], ..., D[480].
    const float output0_taps[16] = {0.0f, -0.000442505f, 0.003250122f, -0.007003784f, 0.031082153f,
                                    -0.078628540f, 0.100311279f, -0.572036743f, 1.144989014f, 0.572036743f,
                                    0.100311279f, 0.078628540f, 0.031082153f, 0.007003784f, 0.003250122f,
                                    0.000442505f};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(synthesis_window[32 * i], output0_taps[i]) << i;
    const auto d = load_window_tsv();
    ASSERT_FALSE(d.empty()) << "test data missing: tables/synthesis_window.tsv";
    ASSERT_EQ(d.size(), 512u);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 32; ++j)
            ASSERT_EQ(synthesis_window[32 * i + j], static_cast<float>(d[32 * i + j])) << i << "," << j;
}

TEST(FastDct, MatchesDirectCosineSums) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<std::vector<float>> inputs;
    for (int k = 0; k < 32; ++k) {  // every basis vector, so each path through the factorisation is seen
        std::vector<float> e(32, 0.0f);
        e[k] = 1.0f;
        inputs.push_back(e);
    }
    for (int n = 0; n < 8; ++n) {
        std::vector<float> r(32);
        for (auto& v : r) v = dist(rng);
        inputs.push_back(r);
    }
    for (const auto& x : inputs) {
        float X[32];
        fast_dct32(x.data(), X);
        for (int m = 0; m < 32; ++m) {
            double ref = 0;
            for (int k = 0; k < 32; ++k) ref += x[k] * std::cos((2 * k + 1) * m * std::numbers::pi / 64);
            ASSERT_NEAR(X[m], ref, 2e-5 * 32) << "m=" << m;
        }
    }
}

// Random slots through the filter and through the reference, with a reset in
// the middle, must agree to within one unit (float rounding of the sums).
TEST(SynthesisFilter, MatchesTheDirectReferenceFilter) {
    const auto d = load_window_tsv();
    ASSERT_FALSE(d.empty()) << "test data missing: tables/synthesis_window.tsv";
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> dist(-0.6f, 0.6f);
    const float scale = 9000.0f;
    CSynthesisFilter filter(1, scale);
    ReferenceFilter ref(d);
    Recorder out;
    int off_by_one = 0, compared = 0;
    for (int slot = 0; slot < 60; ++slot) {
        if (slot == 37) {  // a reset must forget all history
            filter.Reset();
            ref = ReferenceFilter(d);
        }
        float s[32];
        for (int k = 0; k < 32; ++k) {
            // Sparse and dense slots, some with only high subbands.
            s[k] = (slot % 5 == 1 && k < 24) ? 0.0f : dist(rng);
            filter.SetSample(static_cast<std::uint32_t>(k), s[k]);
        }
        out.samples.clear();
        filter.Synthesize(out);
        ASSERT_EQ(out.samples.size(), 32u);
        const auto expect = ref.slot(s);
        for (int j = 0; j < 32; ++j) {
            ASSERT_EQ(out.samples[j].channel, 1u);
            const int want = reference_pcm(expect[j] * scale);
            const int diff = out.samples[j].value - want;
            ASSERT_LE(std::abs(diff), 1) << "slot " << slot << " j " << j << " ref " << expect[j] * scale;
            off_by_one += diff != 0;
            ++compared;
        }
    }
    EXPECT_LT(off_by_one, compared / 50);
}

// The whole response to one unit sample, for subbands at both ends and in the
// middle, placed at different ring positions so that every windowing variant
// and the wrap from column 15 to 0 are seen.
TEST(SynthesisFilter, ImpulseResponsesMatchTheReference) {
    const auto d = load_window_tsv();
    ASSERT_FALSE(d.empty()) << "test data missing: tables/synthesis_window.tsv";
    const float scale = 20000.0f;
    for (int sb : {0, 1, 15, 16, 30, 31}) {
        for (int lead : {0, 3, 8, 15}) {
            SCOPED_TRACE(testing::Message() << "subband " << sb << " after " << lead << " silent slots");
            CSynthesisFilter filter(0, scale);
            ReferenceFilter ref(d);
            Recorder out;
            const float silent[32] = {};
            for (int slot = 0; slot < lead; ++slot) {
                filter.Synthesize(out);
                ref.slot(silent);
            }
            float s[32] = {};
            s[sb] = 1.0f;
            filter.SetSample(static_cast<std::uint32_t>(sb), 1.0f);
            int nonzero = 0;
            for (int slot = 0; slot < 17; ++slot) {
                out.samples.clear();
                filter.Synthesize(out);
                const auto expect = ref.slot(slot == 0 ? s : silent);
                for (int j = 0; j < 32; ++j) {
                    const int want = reference_pcm(expect[j] * scale);
                    ASSERT_LE(std::abs(out.samples[j].value - want), 1) << "slot " << slot << " j " << j;
                    if (slot == 16) {
                        ASSERT_EQ(out.samples[j].value, 0) << j;
                    }
                    nonzero += out.samples[j].value != 0;
                }
            }
            EXPECT_GT(nonzero, 100);
        }
    }
}

// Many slots of loud, varied input: the ring wraps dozens of times, and the
// clipping of the reference (the 16-bit limits) must be met exactly.
TEST(SynthesisFilter, LongLoudRunMatchesTheReference) {
    const auto d = load_window_tsv();
    ASSERT_FALSE(d.empty()) << "test data missing: tables/synthesis_window.tsv";
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const float scale = 32768.0f;
    CSynthesisFilter filter(0, scale);
    ReferenceFilter ref(d);
    Recorder out;
    int clipped = 0, off = 0, compared = 0;
    for (int slot = 0; slot < 400; ++slot) {
        // Loud stretches that overdrive the output, and quiet ones between.
        const float gain = (slot / 40) % 2 ? 0.9f : 0.05f;
        float s[32];
        for (int k = 0; k < 32; ++k) {
            s[k] = gain * dist(rng);
            filter.SetSample(static_cast<std::uint32_t>(k), s[k]);
        }
        out.samples.clear();
        filter.Synthesize(out);
        const auto expect = ref.slot(s);
        for (int j = 0; j < 32; ++j) {
            const int want = reference_pcm(expect[j] * scale);
            const int got = out.samples[j].value;
            if (std::abs(expect[j] * scale) > 32800.0) {
                // Well past the limits no rounding matters: exactly the limit.
                ++clipped;
                ASSERT_EQ(got, want) << "slot " << slot << " j " << j;
            } else {
                ASSERT_LE(std::abs(got - want), 1) << "slot " << slot << " j " << j;
            }
            off += got != want;
            ++compared;
        }
    }
    EXPECT_GT(clipped, 50);
    EXPECT_LT(off, compared / 50);
}

TEST(SynthesisFilter, SilenceInSilenceOut) {
    CSynthesisFilter filter(0, 32768.0f);
    Recorder out;
    for (int slot = 0; slot < 20; ++slot) filter.Synthesize(out);
    ASSERT_EQ(out.samples.size(), 20u * 32u);
    for (const auto& s : out.samples) ASSERT_EQ(s.value, 0);
}

// A single sample can reach the output of its own slot and the 15 after it,
// never the 16th.
TEST(SynthesisFilter, ImpulseReachesSixteenSlotsOnly) {
    for (std::uint32_t sb : {0u, 7u, 31u}) {
        CSynthesisFilter filter(0, 32768.0f);
        Recorder out;
        filter.SetSample(sb, 1.0f);
        std::vector<bool> slot_nonzero;
        for (int slot = 0; slot < 24; ++slot) {
            out.samples.clear();
            filter.Synthesize(out);
            bool any = false;
            for (const auto& s : out.samples) any = any || s.value != 0;
            slot_nonzero.push_back(any);
        }
        EXPECT_TRUE(slot_nonzero[0] || slot_nonzero[1]) << sb;
        EXPECT_TRUE(slot_nonzero[15]) << sb;  // the last window taps are small but not zero at this scale
        for (int slot = 16; slot < 24; ++slot) EXPECT_FALSE(slot_nonzero[slot]) << sb << " slot " << slot;
    }
}

// A NaN that reaches the filter (from a broken spectrum) spoils every sum of
// the 16 slots whose window covers it; those must come out as silence, not as
// whatever the float-to-integer conversion makes of NaN, and afterwards the
// filter must be exactly as if the NaN had been a zero.
TEST(SynthesisFilter, NanInputGivesSilenceForTheWindowLengthOnly) {
    CSynthesisFilter spoilt(0, 32768.0f), clean(0, 32768.0f);
    Recorder spoilt_out, clean_out;
    spoilt.SetSample(5, std::numeric_limits<float>::quiet_NaN());
    for (int slot = 0; slot < 16; ++slot) {
        spoilt.Synthesize(spoilt_out);
        clean.Synthesize(clean_out);
    }
    ASSERT_EQ(spoilt_out.samples.size(), 16u * 32u);
    for (const auto& s : spoilt_out.samples) ASSERT_EQ(s.value, 0);
    spoilt_out.samples.clear();
    clean_out.samples.clear();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (int slot = 0; slot < 20; ++slot) {
        for (std::uint32_t k = 0; k < 32; ++k) {
            const float v = dist(rng);
            spoilt.SetSample(k, v);
            clean.SetSample(k, v);
        }
        spoilt.Synthesize(spoilt_out);
        clean.Synthesize(clean_out);
    }
    EXPECT_EQ(spoilt_out.values(), clean_out.values());
    int nonzero = 0;
    for (int v : clean_out.values()) nonzero += v != 0;
    EXPECT_GT(nonzero, 100);
}

TEST(SynthesisFilter, SlotBookkeeping) {
    CSynthesisFilter filter(0, 32768.0f);
    EXPECT_EQ(filter.ring_position, 15);
    EXPECT_EQ(filter.current_half, 0u);
    Recorder out;
    const int expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1};
    for (int i = 0; i < 18; ++i) {
        for (std::uint32_t k = 0; k < 32; ++k) filter.SetSample(k, 0.25f);
        filter.SetSample(32, 5.0f);       // out of range: ignored, must not write past the array
        filter.SetSample(0xFFFFFFFF, 5.0f);
        filter.Synthesize(out);
        EXPECT_EQ(filter.ring_position, expected[i]);
        EXPECT_EQ(filter.current_half, static_cast<std::uint32_t>((i + 1) % 2));
        for (float v : filter.subband_samples) ASSERT_EQ(v, 0.0f);
    }
    // A null output still advances the history the same way.
    CSynthesisFilter a(0, 32768.0f), b(0, 32768.0f);
    Recorder ra, rb;
    for (int slot = 0; slot < 3; ++slot) {
        for (std::uint32_t k = 0; k < 32; ++k) {
            a.SetSample(k, 0.1f * static_cast<float>(k % 7) - 0.3f);
            b.SetSample(k, 0.1f * static_cast<float>(k % 7) - 0.3f);
        }
        a.Synthesize(ra);
        b.Synthesize(slot == 1 ? static_cast<COutputBuffer*>(nullptr) : &rb);
    }
    ASSERT_EQ(rb.samples.size(), 64u);
    const auto va = ra.values(), vb = rb.values();
    EXPECT_EQ(std::vector<int>(va.begin() + 64, va.end()), std::vector<int>(vb.begin() + 32, vb.end()));
}

TEST(SynthesisFilter, ScaleIsTheOnlyGain) {
    auto run = [](float scale) {
        CSynthesisFilter filter(0, scale);
        Recorder out;
        for (int slot = 0; slot < 20; ++slot) {
            for (std::uint32_t k = 0; k < 32; ++k)
                filter.SetSample(k, 0.05f * std::sin(static_cast<float>(slot * 32 + static_cast<int>(k))));
            filter.Synthesize(out);
        }
        return out.values();
    };
    const auto zero = run(0.0f), single = run(4000.0f), twice = run(8000.0f);
    int nonzero = 0;
    for (std::size_t i = 0; i < single.size(); ++i) {
        ASSERT_EQ(zero[i], 0);
        ASSERT_LE(std::abs(twice[i] - 2 * single[i]), 1) << i;  // truncation of each
        nonzero += single[i] != 0;
    }
    EXPECT_GT(nonzero, 100);
}

TEST(PcmConversion, ClipsAndTruncatesTowardZero) {
    struct Case { float x; int expected; };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {40000.0f, 32767}, {32767.9f, 32767}, {32767.0f, 32767}, {32768.0f, 32767},
        {-32768.0f, -32768}, {-32768.5f, -32768}, {-40000.0f, -32768}, {1.9f, 1},
        {-1.9f, -1}, {-0.5f, 0}, {0.99f, 0}, {-32767.9f, -32767}, {inf, 32767}, {-inf, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.x), c.expected) << c.x;
}

}  // namespace

namespace {

// The vector form of the cosine transform gives the plain one's floats bit for
// bit, for ordinary, huge and tiny inputs, signed zeros, infinities and NaN.
TEST(SynthesisDctPaths, VectorFormGivesTheReferenceValues) {
    using quaver::output::SimdPath;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                              1e-40f, 3e38f};
    int compared = 0;
    for (int round = 0; round < 200; ++round) {
        float x[32];
        const float magnitude = round % 3 == 0 ? 1.0f : round % 3 == 1 ? 1e5f : 1e-20f;
        for (float& v : x) v = magnitude * unit(rng);
        if (round % 10 == 9) x[rng() % 32] = specials[rng() % std::size(specials)];
        float want[32], got[32];
        ASSERT_TRUE(quaver::output::dct32_with(SimdPath::scalar, x, want));
        for (SimdPath path : {SimdPath::sse2, SimdPath::avx2}) {
            if (!quaver::output::dct32_with(path, x, got)) continue;
            ++compared;
            for (int m = 0; m < 32; ++m) {
                if (std::isnan(want[m])) {
                    EXPECT_TRUE(std::isnan(got[m])) << round << " " << m;
                } else {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[m]), std::bit_cast<std::uint32_t>(want[m]))
                        << "form " << static_cast<int>(path) << ", round " << round << ", X[" << m << "]";
                }
            }
        }
    }
#if defined(__x86_64__)
    EXPECT_EQ(compared, 200) << "the SSE2 form is missing";
#endif
}

// Every vector form of the windowing step gives the reference's samples bit
// for bit: at every ring position, for ordinary, clipping and tiny values,
// signed zeros, infinities and NaN, and for several scales. The plain form is
// always there, the SSE2 one on every x86-64 processor; the AVX2 and AVX-512
// ones are checked where the processor has them.
TEST(SynthesisSimdPaths, VectorFormsGiveTheReferenceSamples) {
    using quaver::output::SimdPath;
    ASSERT_TRUE(quaver::output::simd_path_available(SimdPath::scalar));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                              1e-40f, 3.0f};
    std::vector<float> half(512);
    for (int round = 0; round < 40; ++round) {
        const float magnitude = round % 4 == 0 ? 1.0f : round % 4 == 1 ? 0.02f : round % 4 == 2 ? 3.0f : 1e-30f;
        for (float& v : half) v = magnitude * unit(rng);
        if (round % 5 == 4)
            for (int k = 0; k < 6; ++k) half[rng() % 512] = specials[rng() % std::size(specials)];
        const float scale = round % 7 == 3 ? -2.5f : round % 7 == 5 ? 0.0f : 32768.0f;
        for (int p = 0; p < 16; ++p) {
            std::int16_t want[32], got[32];
            ASSERT_TRUE(quaver::output::window_with(SimdPath::scalar, half.data(), p, scale, want));
            for (SimdPath path : {SimdPath::sse2, SimdPath::avx2, SimdPath::avx512}) {
                if (!quaver::output::window_with(path, half.data(), p, scale, got)) continue;
                for (int j = 0; j < 32; ++j)
                    ASSERT_EQ(got[j], want[j]) << "form " << static_cast<int>(path) << ", round " << round
                                               << ", position " << p << ", sample " << j;
            }
        }
    }
}

}  // namespace

namespace {

// Every vector form of the float window gives the plain form's floats bit for
// bit, and at the default scale the plain float form times 32768, clipped and
// truncated, is the 16-bit form's sample.
TEST(SynthesisSimdPaths, FloatFormsGiveTheReferenceValues) {
    using quaver::output::SimdPath;
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                              1e-40f, 3.0f};
    std::vector<float> half(512);
    for (int round = 0; round < 40; ++round) {
        const float magnitude = round % 4 == 0 ? 1.0f : round % 4 == 1 ? 0.02f : round % 4 == 2 ? 3.0f : 1e-30f;
        for (float& v : half) v = magnitude * unit(rng);
        if (round % 5 == 4)
            for (int k = 0; k < 6; ++k) half[rng() % 512] = specials[rng() % std::size(specials)];
        const float gain = round % 7 == 3 ? -0.25f : round % 7 == 5 ? 0.0f : 1.0f;
        for (int p = 0; p < 16; ++p) {
            float want[32], got[32];
            ASSERT_TRUE(quaver::output::window_float_with(SimdPath::scalar, half.data(), p, gain, want));
            for (SimdPath path : {SimdPath::sse2, SimdPath::avx2, SimdPath::avx512}) {
                if (!quaver::output::window_float_with(path, half.data(), p, gain, got)) continue;
                for (int j = 0; j < 32; ++j) {
                    if (std::isnan(want[j])) {
                        ASSERT_TRUE(std::isnan(got[j]));
                        continue;
                    }
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[j]), std::bit_cast<std::uint32_t>(want[j]))
                        << "form " << static_cast<int>(path) << ", round " << round << ", position " << p
                        << ", sample " << j;
                }
            }
            if (gain != 1.0f) continue;
            std::int16_t pcm[32];
            ASSERT_TRUE(quaver::output::window_with(SimdPath::scalar, half.data(), p, 32768.0f, pcm));
            for (int j = 0; j < 32; ++j) ASSERT_EQ(to_pcm16(want[j] * 32768.0f), pcm[j]) << round << " " << p << " " << j;
        }
    }
}

class FloatRecorder : public quaver::output::FloatOutput {
 public:
    std::vector<float> values;
    std::vector<std::uint32_t> channels;
    void PutFloatSamples(std::uint32_t channel, const float* v, std::uint32_t count) override {
        values.insert(values.end(), v, v + count);
        channels.insert(channels.end(), count, channel);
    }
};

// A filter with a float output delivers, slot by slot, the samples whose
// 16-bit forms a twin filter on the 16-bit output gives, unclipped where the
// 16-bit samples clip, and nothing to the 16-bit output meanwhile; it goes
// back to 16-bit output with its history intact. A non-default scale scales
// the floats by scale / 32768.
TEST(SynthesisFilter, FloatOutputIsTheSixteenBitSamplesBeforeConversion) {
    CSynthesisFilter as_float(1), as_pcm(1), scaled(1, 8192.0f);
    FloatRecorder floats, quarter;
    Recorder pcm, not_used;
    as_float.SetFloatOutput(&floats);
    scaled.SetFloatOutput(&quarter);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    constexpr int kSlots = 60;
    for (int slot = 0; slot < kSlots + 4; ++slot) {
        // Loud enough in the middle slots for 16-bit samples to clip.
        const float magnitude = slot >= 20 && slot < 30 ? 4.0f : 0.3f;
        for (std::uint32_t k = 0; k < 32; ++k) {
            const float v = magnitude * unit(rng);
            as_float.SetSample(k, v);
            as_pcm.SetSample(k, v);
            scaled.SetSample(k, v);
        }
        if (slot == kSlots) as_float.SetFloatOutput(nullptr);
        as_float.Synthesize(slot < kSlots ? not_used : pcm);
        as_pcm.Synthesize(pcm);
        // A null output emits nothing, not even floats.
        scaled.Synthesize(slot < kSlots ? &not_used : static_cast<COutputBuffer*>(nullptr));
    }
    EXPECT_TRUE(not_used.samples.empty());
    ASSERT_EQ(floats.values.size(), 32u * kSlots);
    ASSERT_EQ(quarter.values.size(), floats.values.size());
    ASSERT_EQ(pcm.samples.size(), 32u * (kSlots + 2 * 4));
    int beyond_full_scale = 0;
    for (std::size_t i = 0; i < floats.values.size(); ++i) {
        const float f = floats.values[i];
        ASSERT_EQ(floats.channels[i], 1u);
        ASSERT_EQ(to_pcm16(f * 32768.0f), pcm.samples[i].value) << i;
        ASSERT_EQ(quarter.values[i], f * 0.25f) << i;
        beyond_full_scale += std::fabs(f) > 1.0f;
    }
    EXPECT_GT(beyond_full_scale, 0);
    // Back on 16-bit output: the last slots of both filters agree.
    for (std::size_t k = 0; k < 4 * 32; ++k) {
        const std::size_t slot = k / 32, j = k % 32;
        EXPECT_EQ(pcm.samples[32 * (kSlots + 2 * slot) + j].value, pcm.samples[32 * (kSlots + 2 * slot + 1) + j].value);
    }
}

}  // namespace

namespace {

// Eight transforms at once give, lane by lane, the plain transform's floats
// bit for bit, for ordinary, huge and tiny inputs, signed zeros, infinities
// and NaN, read with the hybrid filter's stride.
TEST(SynthesisDctPaths, EightLaneFormGivesTheReferenceValues) {
    using quaver::output::SimdPath;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 1e-40f, 3e38f};
    constexpr std::size_t kStride = 18;
    std::vector<float> x(32 * kStride);
    for (int round = 0; round < 60; ++round) {
        const float magnitude = round % 3 == 0 ? 1.0f : round % 3 == 1 ? 1e5f : 1e-20f;
        for (float& v : x) v = magnitude * unit(rng);
        if (round % 5 == 4)
            for (int k = 0; k < 4; ++k) x[rng() % x.size()] = specials[rng() % std::size(specials)];
        const std::size_t first = static_cast<std::size_t>(round) % 11;  // slots first .. first + 7
        float want[8 * 32], got[8 * 32];
        ASSERT_TRUE(quaver::output::dct32_x8_with(SimdPath::scalar, x.data() + first, kStride, want));
        for (std::size_t t = 0; t < 8; ++t) {
            float in[32], single[32];
            for (std::size_t k = 0; k < 32; ++k) in[k] = x[kStride * k + first + t];
            fast_dct32(in, single);
            for (int m = 0; m < 32; ++m)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(want[32 * t + m]), std::bit_cast<std::uint32_t>(single[m]));
        }
        if (!quaver::output::dct32_x8_with(SimdPath::avx2, x.data() + first, kStride, got)) continue;
        for (int i = 0; i < 8 * 32; ++i) {
            if (std::isnan(want[i])) {
                ASSERT_TRUE(std::isnan(got[i])) << round << " " << i;
                continue;
            }
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
                << "round " << round << ", transform " << i / 32 << ", X[" << i % 32 << "]";
        }
    }
}

// SynthesizeSlots is a slot-by-slot SetSample and Synthesize: the same 16-bit
// samples (and the same floats) for runs shorter and longer than the eight
// slots transformed at once, from any ring position, and the same state after.
TEST(SynthesisFilter, SlotRunsMatchSlotBySlot) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const bool floats : {false, true}) {
        CSynthesisFilter run(0), single(0);
        FloatRecorder fr_run, fr_single;
        if (floats) {
            run.SetFloatOutput(&fr_run);
            single.SetFloatOutput(&fr_single);
        }
        Recorder out_run, out_single;
        for (const std::uint32_t slots : {18u, 1u, 7u, 8u, 9u, 0u, 18u, 17u, 16u, 18u}) {
            std::vector<float> samples(32 * 18);
            for (float& v : samples) v = (slots == 17 ? 5.0f : 0.5f) * unit(rng);
            run.SetSample(3, 99.0f);  // set before: not used
            run.SynthesizeSlots(samples.data(), 18, slots, slots == 16 ? nullptr : &out_run);
            for (std::uint32_t s = 0; s < slots; ++s) {
                for (std::uint32_t sb = 0; sb < 32; ++sb) single.SetSample(sb, samples[18 * sb + s]);
                single.Synthesize(slots == 16 ? nullptr : &out_single);
            }
            ASSERT_EQ(run.ring_position, single.ring_position);
            ASSERT_EQ(run.current_half, single.current_half);
        }
        ASSERT_EQ(out_run.values(), out_single.values());
        ASSERT_EQ(fr_run.values.size(), fr_single.values.size());
        for (std::size_t i = 0; i < fr_run.values.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(fr_run.values[i]), std::bit_cast<std::uint32_t>(fr_single.values[i]));
        EXPECT_EQ(std::memcmp(run.v_halves, single.v_halves, sizeof run.v_halves), 0);
        for (float v : run.subband_samples) EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(floats ? fr_run.values.size() : out_run.samples.size(), 32u * (18 + 1 + 7 + 8 + 9 + 18 + 17 + 18));
    }
}

}  // namespace

namespace {

// Every form of the step from a slot's transform to its two V columns gives
// the plain form's values bit for bit (signed zeros, infinities and NaN
// included), with row 16 of the current column a positive zero.
TEST(SynthesisSimdPaths, VColumnFormsGiveThePlainValues) {
    using quaver::output::SimdPath;
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 1e-40f};
    for (int round = 0; round < 50; ++round) {
        float X[32];
        for (float& v : X) v = unit(rng);
        if (round % 5 == 4)
            for (int k = 0; k < 5; ++k) X[rng() % 32] = specials[rng() % std::size(specials)];
        float want_cur[32], want_oth[32];
        ASSERT_TRUE(quaver::output::store_v_with(SimdPath::scalar, X, want_cur, want_oth));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(want_cur[16]), 0u);
        for (SimdPath path : {SimdPath::sse2, SimdPath::avx2}) {
            // Neighbours on both sides of the columns stay untouched.
            float cur[34], oth[34];
            std::fill(std::begin(cur), std::end(cur), 7.0f);
            std::fill(std::begin(oth), std::end(oth), 7.0f);
            if (!quaver::output::store_v_with(path, X, cur + 1, oth + 1)) continue;
            EXPECT_EQ(cur[0], 7.0f);
            EXPECT_EQ(cur[33], 7.0f);
            EXPECT_EQ(oth[0], 7.0f);
            EXPECT_EQ(oth[33], 7.0f);
            for (int r = 0; r < 32; ++r) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(cur[1 + r]), std::bit_cast<std::uint32_t>(want_cur[r]))
                    << "form " << static_cast<int>(path) << ", round " << round << ", row " << r;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(oth[1 + r]), std::bit_cast<std::uint32_t>(want_oth[r]))
                    << "form " << static_cast<int>(path) << ", round " << round << ", row " << r;
            }
        }
    }
}

}  // namespace
