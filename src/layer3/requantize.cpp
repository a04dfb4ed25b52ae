// SPDX-License-Identifier: MIT
// Requantization: Huffman-decoded integers of one granule and channel become
// the float spectrum, with the global gain, the 4/3 power law and the
// scale-factor gains of each band.
#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "layer3/stage_helpers.h"

namespace quaver::layer3 {

float power43(std::uint32_t magnitude) {
    if (magnitude < pow43_size) return pow43[magnitude];
    // Escaped values never exceed the table, but corrupt side information
    // must not be able to index past it.
    return static_cast<float>(std::pow(static_cast<double>(magnitude), 4.0 / 3.0));
}

float gain_step(std::int64_t index) {
    // Indexes outside the table are only reachable with stale scale factors;
    // the last step is already below the 16-bit output's resolution.
    return gain_steps[std::clamp<std::int64_t>(index, 0, 63)];
}

}  // namespace quaver::layer3

namespace {

#if defined(__SSE2__)

// The vector loop of requantize's scale_lines with the table values gathered
// eight, then four, at a time: the same operations on each line. Returns the
// line it stopped at (end, or the first group with a magnitude beyond the
// table, which the plain loop then takes on).
__attribute__((target("avx2"))) std::int32_t scale_lines_avx2(const std::int32_t* quantized, float* xr,
                                                              std::int32_t j, std::int32_t end, float gain,
                                                              float step) {
    using quaver::layer3::pow43;
    using quaver::layer3::pow43_size;
    const __m256 gain8 = _mm256_set1_ps(gain);
    const __m256 step8 = _mm256_set1_ps(step);
    const __m256i sign_bit = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i top = _mm256_set1_epi32(static_cast<int>(pow43_size) - 1);
    const __m256i bottom = _mm256_set1_epi32(1 - static_cast<int>(pow43_size));
    // The first sixteen table values, for groups whose magnitudes are all
    // below 16 (most of them): two permutes and a blend pick the same values
    // a gather would load, in a fraction of its time.
    const __m256 first8 = _mm256_loadu_ps(pow43);
    const __m256 next8 = _mm256_loadu_ps(pow43 + 8);
    for (; j + 8 <= end; j += 8) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quantized + j));
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_cmpgt_epi32(q, top), _mm256_cmpgt_epi32(bottom, q)),
                                _mm256_set1_epi32(-1)))
            return j;
        const __m256i negative = _mm256_srai_epi32(q, 31);
        const __m256i magnitude = _mm256_abs_epi32(q);
        __m256 p;
        if (_mm256_testz_si256(magnitude, _mm256_set1_epi32(~15))) {
            // Bit 3 of the magnitude, moved to the sign bit, picks the half.
            p = _mm256_blendv_ps(_mm256_permutevar8x32_ps(first8, magnitude),
                                 _mm256_permutevar8x32_ps(next8, magnitude),
                                 _mm256_castsi256_ps(_mm256_slli_epi32(magnitude, 28)));
        } else {
            p = _mm256_i32gather_ps(pow43, magnitude, 4);
        }
        const __m256 v =
            _mm256_xor_ps(_mm256_mul_ps(gain8, p), _mm256_castsi256_ps(_mm256_and_si256(negative, sign_bit)));
        _mm256_storeu_ps(xr + j, _mm256_mul_ps(v, step8));
    }
    for (; j + 4 <= end; j += 4) {
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quantized + j));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(q, _mm256_castsi256_si128(top)),
                                           _mm_cmplt_epi32(q, _mm256_castsi256_si128(bottom)))) != 0)
            return j;
        const __m128i negative = _mm_srai_epi32(q, 31);
        const __m128 p = _mm_i32gather_ps(pow43, _mm_abs_epi32(q), 4);
        const __m128 v = _mm_xor_ps(_mm_mul_ps(_mm256_castps256_ps128(gain8), p),
                                    _mm_castsi128_ps(_mm_and_si128(negative, _mm256_castsi256_si128(sign_bit))));
        _mm_storeu_ps(xr + j, _mm_mul_ps(v, _mm256_castps256_ps128(step8)));
    }
    return j;
}

const bool kGatherLines = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

#endif

}  // namespace

namespace quaver::layer3 {

void scale_lines(LinesForm form, const std::int32_t* quantized, float* xr, std::int32_t begin, std::int32_t end,
                 float gain, float step) {
    std::int32_t j = begin;
#if defined(__SSE2__)
    if (form == LinesForm::avx2 && kGatherLines) j = scale_lines_avx2(quantized, xr, j, end, gain, step);
    if (form != LinesForm::scalar) {
        // Four lines at a time with the same operations: the table value
        // times the gain, the sign bit of a negative line flipped in, times
        // the band's step. Groups with a magnitude beyond the table go on
        // below, one line at a time.
        const __m128 gain4 = _mm_set1_ps(gain);
        const __m128 step4 = _mm_set1_ps(step);
        const __m128i sign_bit = _mm_set1_epi32(static_cast<int>(0x80000000u));
        const __m128i top = _mm_set1_epi32(static_cast<int>(pow43_size) - 1);
        const __m128i bottom = _mm_set1_epi32(1 - static_cast<int>(pow43_size));
        for (; j + 4 <= end; j += 4) {
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quantized + j));
            // Signed bounds, which also catch the most negative value.
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(q, top), _mm_cmplt_epi32(q, bottom))) != 0) break;
            const __m128i negative = _mm_srai_epi32(q, 31);
            // |q|: (q ^ s) - s.
            const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(q, negative), negative);
            alignas(16) std::uint32_t m[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(m), magnitude);
            const __m128 p = _mm_setr_ps(pow43[m[0]], pow43[m[1]], pow43[m[2]], pow43[m[3]]);
            const __m128 v = _mm_xor_ps(_mm_mul_ps(gain4, p), _mm_castsi128_ps(_mm_and_si128(negative, sign_bit)));
            _mm_storeu_ps(xr + j, _mm_mul_ps(v, step4));
        }
    }
#else
    (void)form;
#endif
    for (; j < end; ++j) {
        const std::int32_t q = quantized[j];
        // Unsigned negation keeps the most negative value defined; a zero
        // line comes out as 0 through pow43[0].
        const std::uint32_t magnitude = q >= 0 ? static_cast<std::uint32_t>(q) : 0u - static_cast<std::uint32_t>(q);
        const float v = gain * power43(magnitude);
        xr[j] = (q < 0 ? -v : v) * step;
    }
}

bool lines_form_available(LinesForm form) {
    switch (form) {
    case LinesForm::scalar:
        return true;
#if defined(__SSE2__)
    case LinesForm::sse2:
        return true;
    case LinesForm::avx2:
        return kGatherLines;
#endif
    default:
        return false;
    }
}

}  // namespace quaver::layer3

namespace {

const quaver::layer3::LinesForm kBestLines =
    quaver::layer3::lines_form_available(quaver::layer3::LinesForm::avx2)   ? quaver::layer3::LinesForm::avx2
    : quaver::layer3::lines_form_available(quaver::layer3::LinesForm::sse2) ? quaver::layer3::LinesForm::sse2
                                                                            : quaver::layer3::LinesForm::scalar;

}  // namespace

void CLayer3Decoder::requantize(float* xr, std::int32_t ch, std::int32_t gr) {
    using quaver::layer3::gain_step;
    using quaver::layer3::power43;
    using quaver::layer3::pow43;
    using quaver::layer3::pow43_size;
    using quaver::layer3::preemphasis;
    using quaver::layer3::sfb_bounds;

    const GranuleInfo& g = side->ch[ch].gr[gr];
    const ScaleFactors& sf = scalefactors[ch];
    const quaver::layer3::SfbBounds& B = sfb_bounds[quaver::layer3::rate_row(rate_index)];
    const bool short_block = quaver::layer3::is_short_block(g);
    const bool mixed = short_block && g.mixed_block_flag == 1;
    const std::int64_t scale_mul = std::int64_t{1} << (g.scalefac_scale & 1u);
    const bool preflag = g.preflag == 1;
    const std::int32_t lines = std::clamp<std::int32_t>(line_count[ch], 0, 576);

    const float gain = quaver::layer3::global_gains[g.global_gain & 255u];

    // Lines [begin, end) of one band (or one window of a short band), all
    // with the same scale-factor gain; nothing from `lines` on.
    auto scale_lines = [&](std::int32_t begin, std::int32_t end, std::int64_t index) {
        end = std::min(end, lines);
        if (begin >= end) return;
        quaver::layer3::scale_lines(kBestLines, quantized, xr, begin, end, gain, gain_step(index));
    };
    auto long_index = [&](std::int32_t band) {
        std::int64_t s = sf.l[band];
        if (preflag) s += preemphasis[band];
        return s * scale_mul;
    };

    // Long bands: the whole granule, or a mixed block's lines below 36 (where
    // a long band ends at every rate).
    const std::int32_t long_end = short_block ? (mixed ? 36 : 0) : 576;
    for (std::int32_t c = 0; c < 22 && B.l[c] < long_end; ++c)
        scale_lines(B.l[c], std::min(B.l[c + 1], long_end), long_index(c));

    // Short bands hold their three windows one after another.
    if (short_block) {
        for (std::int32_t c = mixed ? 3 : 0; c < 13; ++c) {
            const std::int32_t width = B.s[c + 1] - B.s[c];
            for (std::int32_t w = 0; w < 3; ++w) {
                const std::int32_t begin = 3 * B.s[c] + w * width;
                const std::int64_t index =
                    std::int64_t{sf.s[w][c]} * scale_mul + 4 * std::int64_t{g.subblock_gain[w] & 7u};
                scale_lines(begin, begin + width, index);
            }
        }
    }
    std::fill(xr + lines, xr + 576, 0.0f);
}
