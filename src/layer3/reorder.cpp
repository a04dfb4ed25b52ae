// Preparation of one channel's spectrum for the hybrid filter bank: short
// windows brought from window order into subband order, then the alias
// butterflies between neighbouring subbands.
#include <algorithm>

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
    const std::int32_t* order = quaver::layer3::short_reorder[row];
    for (std::int32_t i = first; i < 576; ++i) hybrid_buf[i] = src[order[i]];
}

void CLayer3Decoder::reduce_aliasing(std::int32_t ch, std::int32_t gr) {
    using quaver::layer3::alias_ca;
    using quaver::layer3::alias_cs;
    const GranuleInfo& g = side->ch[ch].gr[gr];
    if (quaver::layer3::is_short_block(g) && !quaver::layer3::is_mixed_block(g)) return;

    const std::int32_t boundaries = quaver::layer3::is_mixed_block(g) ? 1 : 31;
    for (std::int32_t sb = 0; sb < boundaries; ++sb) {
        float* upper = hybrid_buf + 18 * sb + 17;  // last line of subband sb, going down
        float* lower = hybrid_buf + 18 * sb + 18;  // first line of subband sb + 1, going up
        for (std::int32_t i = 0; i < 8; ++i) {
            const float u = upper[-i];
            const float d = lower[i];
            upper[-i] = u * alias_cs[i] - d * alias_ca[i];
            lower[i] = d * alias_cs[i] + u * alias_ca[i];
        }
    }
}
