// SPDX-License-Identifier: MIT
// Preparation of one channel's spectrum for the hybrid filter bank: short
// windows brought from window order into subband order, then the alias
// butterflies between neighbouring subbands.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "layer3/stage_helpers.h"

void CLayer3Decoder::reorder_spectrum(const float* src, std::int32_t ch, std::int32_t gr) {
    const GranuleInfo& g = side->ch[ch].gr[gr];
    const std::int32_t row = quaver::layer3::rate_row(rate_index);

    if (!quaver::layer3::is_short_block(g)) {
        std::copy(src, src + 576, hybrid_buf);
        return;
    }
    // A mixed block keeps its two long subbands (lines below 36, where short
    // band 3 starts at every rate) and reorders the short bands above them.
    const std::int32_t first = quaver::layer3::is_mixed_block(g) ? 36 : 0;
    std::copy(src, src + first, hybrid_buf);
    const std::uint16_t* order = quaver::layer3::short_reorder[row];
    for (std::int32_t i = first; i < 576; ++i) hybrid_buf[i] = src[order[i]];
}

namespace quaver::layer3 {

void alias_butterflies(float* lines, std::int32_t boundaries, bool vector) {
    std::int32_t sb = 0;
#if defined(__SSE2__)
    if (vector) {
        // Four butterflies at a time: the lines below a boundary turned round
        // so that lane i pairs line 17 - i with line 18 + i, the same
        // products and differences as below, and turned back.
        auto reversed = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); };
        const __m128 cs[2] = {_mm_loadu_ps(alias_cs), _mm_loadu_ps(alias_cs + 4)};
        const __m128 ca[2] = {_mm_loadu_ps(alias_ca), _mm_loadu_ps(alias_ca + 4)};
        for (; sb < boundaries; ++sb) {
            float* upper = lines + 18 * sb + 10;  // lines 10..17 of subband sb
            float* lower = lines + 18 * sb + 18;  // lines 0..7 of subband sb + 1
            for (int h = 0; h < 2; ++h) {
                const __m128 u = reversed(_mm_loadu_ps(upper + 4 - 4 * h));
                const __m128 d = _mm_loadu_ps(lower + 4 * h);
                const __m128 new_u = _mm_sub_ps(_mm_mul_ps(u, cs[h]), _mm_mul_ps(d, ca[h]));
                const __m128 new_d = _mm_add_ps(_mm_mul_ps(d, cs[h]), _mm_mul_ps(u, ca[h]));
                _mm_storeu_ps(upper + 4 - 4 * h, reversed(new_u));
                _mm_storeu_ps(lower + 4 * h, new_d);
            }
        }
    }
#else
    (void)vector;
#endif
    for (; sb < boundaries; ++sb) {
        float* upper = lines + 18 * sb + 17;  // last line of subband sb, going down
        float* lower = lines + 18 * sb + 18;  // first line of subband sb + 1, going up
        for (std::int32_t i = 0; i < 8; ++i) {
            const float u = upper[-i];
            const float d = lower[i];
            upper[-i] = u * alias_cs[i] - d * alias_ca[i];
            lower[i] = d * alias_cs[i] + u * alias_ca[i];
        }
    }
}

}  // namespace quaver::layer3

void CLayer3Decoder::reduce_aliasing(std::int32_t ch, std::int32_t gr) {
    const GranuleInfo& g = side->ch[ch].gr[gr];
    if (quaver::layer3::is_short_block(g) && !quaver::layer3::is_mixed_block(g)) return;

    const std::int32_t boundaries = quaver::layer3::is_mixed_block(g) ? 1 : 31;
    quaver::layer3::alias_butterflies(hybrid_buf, boundaries, true);
}
