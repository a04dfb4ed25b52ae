// Requantization: Huffman-decoded integers of one granule and channel become
// the float spectrum, with the global gain, the 4/3 power law and the
// scale-factor gains of each band.
#include <algorithm>
#include <cmath>

#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "layer3/spectrum_tables.h"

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

void CLayer3Decoder::requantize(float* xr, std::int32_t ch, std::int32_t gr) {
    using quaver::layer3::gain_step;
    using quaver::layer3::power43;
    using quaver::layer3::preemphasis;
    using quaver::layer3::sfb_bounds;

    const GranuleInfo& g = side->ch[ch].gr[gr];
    const ScaleFactors& sf = scalefactors[ch];
    const quaver::layer3::SfbBounds& bounds = sfb_bounds[quaver::layer3::rate_row(rate_index)];
    const bool short_block = quaver::layer3::is_short_block(g);
    const bool mixed = short_block && g.mixed_block_flag == 1;
    const std::uint32_t scale_shift = g.scalefac_scale & 1u;
    const bool preflag = g.preflag == 1;
    const std::int32_t lines = std::clamp<std::int32_t>(line_count[ch], 0, 576);

    // Band tracking: c is the current band (long or short, by position), edge
    // the first line of the next band. Short bands hold their three windows
    // one after another, so the window follows from the offset in the band.
    std::int32_t c = 0;
    std::int32_t band_start = 0;
    std::int32_t band_width = 1;
    std::int32_t edge;
    if (short_block && !mixed) {
        band_width = bounds.s[1];
        edge = 3 * bounds.s[1];
    } else {
        edge = bounds.l[1];
    }
    auto enter_short_band = [&](std::int32_t band) {
        c = band;
        band_start = 3 * bounds.s[c];
        band_width = bounds.s[c + 1] - bounds.s[c];
        edge = 3 * bounds.s[c + 1];
    };

    const float gain =
        static_cast<float>(std::pow(2.0, (static_cast<double>(g.global_gain & 255u) - 210.0) * 0.25));

    for (std::int32_t j = 0; j < lines; ++j) {
        if (j == edge) {
            if (mixed && j == 36) {
                enter_short_band(3);
            } else if ((mixed && j > 36) || (short_block && !mixed)) {
                enter_short_band(c + 1);
            } else {
                ++c;
                edge = bounds.l[c + 1];
            }
        }

        const std::int32_t q = quantized[j];
        if (q == 0) {
            xr[j] = 0.0f;
            continue;
        }
        // Unsigned negation keeps the most negative value defined.
        const std::uint32_t magnitude =
            q > 0 ? static_cast<std::uint32_t>(q) : 0u - static_cast<std::uint32_t>(q);
        float v = gain * power43(magnitude);
        if (q < 0) v = -v;

        std::int64_t index;
        if (short_block && (!mixed || j >= 36)) {
            const std::int32_t w = std::min((j - band_start) / band_width, 2);
            index = std::int64_t{sf.s[w][c]} * (1 << scale_shift) + 4 * std::int64_t{g.subblock_gain[w] & 7u};
        } else {
            std::int64_t s = sf.l[c];
            if (preflag) s += preemphasis[c];
            index = s * (1 << scale_shift);
        }
        xr[j] = v * gain_step(index);
    }
    std::fill(xr + lines, xr + 576, 0.0f);
}
