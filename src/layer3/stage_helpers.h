// SPDX-License-Identifier: MIT
#pragma once
// Helpers shared by the spectrum stages (requantization to hybrid synthesis):
// block classification and guarded access to the constant tables.
#include <array>
#include <cstdint>

#include "layer3/side_info.h"

namespace quaver::layer3 {

// Short block: window switching with block type 2 (mixed or not).
inline bool is_short_block(const GranuleInfo& g) {
    return g.window_switching_flag == 1 && g.block_type == 2;
}

inline bool is_mixed_block(const GranuleInfo& g) { return is_short_block(g) && g.mixed_block_flag == 1; }

// Row of the per-rate tables; the decoder's rate_index is always 0..8 (6..8
// table row must never be chosen from anything else.
inline std::int32_t rate_row(std::int32_t rate_index) {
    return rate_index >= 0 && rate_index <= 8 ? rate_index : 3;
}

// Window of the hybrid transform for one granule: block_type for window
// switching, the normal window otherwise.
inline std::int32_t window_type(const GranuleInfo& g) {
    return g.window_switching_flag == 1 ? static_cast<std::int32_t>(g.block_type & 3u) : 0;
}

// Whether two granules go through reordering, alias reduction and the
// hybrid synthesis alike: the same window in every subband.
inline bool same_synthesis(const GranuleInfo& a, const GranuleInfo& b) {
    const bool mixed_a = a.window_switching_flag == 1 && a.mixed_block_flag == 1;
    const bool mixed_b = b.window_switching_flag == 1 && b.mixed_block_flag == 1;
    return window_type(a) == window_type(b) && mixed_a == mixed_b;
}

// v^(4/3): from the table, or computed for magnitudes beyond it.
float power43(std::uint32_t magnitude);

// 2^(-index/2) for a scale-factor gain index; indexes outside the table are
// clamped to its ends.
float gain_step(std::int64_t index);

// 2^((g - 210) / 4) for every global gain g, rounded once from double to
// float. Built by the compiler: no power function runs while decoding, and
// the maths library's code and tables stay out of the process's pages.
// 2^(n + f/4) is 2^(f/4) scaled by a power of two, which is exact in double.
inline constexpr std::array<float, 256> global_gains = [] {
    constexpr double kQuarterPowers[4] = {1.0, 0x1.306fe0a31b715p+0, 0x1.6a09e667f3bcdp+0, 0x1.ae89f995ad3adp+0};
    std::array<float, 256> gains{};
    for (int g = 0; g < 256; ++g) {
        const int quarters = g - 210;
        const int whole = quarters >= 0 ? quarters / 4 : -((-quarters + 3) / 4);  // rounded down
        double v = kQuarterPowers[quarters - 4 * whole];
        for (int i = 0; i < whole; ++i) v *= 2.0;
        for (int i = 0; i > whole; --i) v *= 0.5;
        gains[static_cast<std::size_t>(g)] = static_cast<float>(v);
    }
    return gains;
}();

// Bit lengths of the four scale-factor partitions of an intensity-coded
// right channel in an LSF granule, from its scalefac_compress with the low bit
// (the intensity scale) dropped; returns the row of the partition-size table.
// The third range runs up to 255 (compress 510, 511), which gives 3, 2, 0, 0.
inline int lsf_intensity_lengths(std::uint32_t scalefac_compress, std::uint32_t (&slen)[4]) {
    const std::uint32_t i = (scalefac_compress & 511u) / 2;
    slen[0] = slen[1] = slen[2] = slen[3] = 0;
    if (i < 180) {
        slen[0] = i / 36;
        slen[1] = (i % 36) / 6;
        slen[2] = (i % 36) % 6;
        return 3;
    }
    if (i < 244) {
        slen[0] = ((i - 180) % 64) / 16;
        slen[1] = ((i - 180) % 16) / 4;
        slen[2] = (i - 180) % 4;
        return 4;
    }
    slen[0] = (i - 244) / 3;
    slen[1] = (i - 244) % 3;
    return 5;
}

// For the intensity-coded right channel of an LSF granule: per band, the
// position that marks the band as not intensity-coded (the largest value
// its length can carry), -1 where no scale factor is transmitted.
void lsf_intensity_limits(const GranuleInfo& right, ScaleFactors& limits);

// The 12-point inverse MDCT of one short window with its sine window folded
// in: X[0..5] (overwritten) add into out[0..11].
void short_window_imdct(float* X, float* out);

// imdct_window of four adjacent subbands of one long block type at once
// (lines[18 b + k] in, out[36 b + i] out for b = 0..3), with the same results;
// the lines are left as they are. False, doing nothing, where the processor
// has no vector form.
bool long_imdct_x4(const float* lines, float* out, std::int32_t block_type);
// Requantization of lines [begin, end) of one band: xr[j] = +-(gain *
// |quantized[j]|^(4/3)) * step, in a plain, an SSE2 (four lines at a time) or
// an AVX2 form (the table values gathered eight at a time), which give the
// same floats; requantize uses the best the processor has.
enum class LinesForm { scalar, sse2, avx2 };
bool lines_form_available(LinesForm form);
// The plain form where `form` is not available.
void scale_lines(LinesForm form, const std::int32_t* quantized, float* xr, std::int32_t begin, std::int32_t end,
                 float gain, float step);

// The same for eight adjacent subbands (b = 0..7), where the processor has AVX2.
bool long_imdct_x8(const float* lines, float* out, std::int32_t block_type);
// Whether all 18 lines of a subband are zero (of either sign).
bool all_zero18(const float* lines);

}  // namespace quaver::layer3
