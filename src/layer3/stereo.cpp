// SPDX-License-Identifier: MIT
// Stereo processing of one granule: plain copy, mid/side, or intensity
// stereo (MPEG-1 ratios, MPEG-2 LSF factors), and the optional mix of both
// channels to one.
#include <algorithm>

#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "layer3/stage_helpers.h"
#include "stream/header.h"

namespace {

// is_pos of a line that is not intensity-coded.
constexpr std::int32_t kUncoded = -1;
constexpr float kInvSqrt2 = 0.70710677f;

}  // namespace

namespace quaver::layer3 {

void lsf_intensity_limits(const GranuleInfo& g, ScaleFactors& limits) {
    // The right channel's lengths, as the scale-factor reader chose them for
    // intensity positions.
    std::uint32_t slen[4];
    const int row = lsf_intensity_lengths(g.scalefac_compress, slen);
    const int block = is_short_block(g) ? (g.mixed_block_flag == 1 ? 2 : 1) : 0;

    std::int32_t entry[45];
    std::fill(entry, entry + 45, -1);
    int m = 0;
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < lsf_partition_sizes[row][block][p] && m < 45; ++k)
            entry[m++] = (std::int32_t{1} << slen[p]) - 1;

    // Same band order as the positions themselves.
    std::fill(&limits.l[0], &limits.l[0] + 23, -1);
    std::fill(&limits.s[0][0], &limits.s[0][0] + 3 * 13, -1);
    m = 0;
    if (block == 0) {
        for (int b = 0; b < 21; ++b) limits.l[b] = entry[m++];
        return;
    }
    if (block == 2)
        for (int b = 0; b < 6; ++b) limits.l[b] = entry[m++];
    for (int b = block == 2 ? 3 : 0; b < 12; ++b)
        for (int w = 0; w < 3; ++w) limits.s[w][b] = entry[m++];
}

}  // namespace quaver::layer3

void CLayer3Decoder::lsf_intensity_factors(std::int32_t pos, std::int32_t scale, std::int32_t line) {
    using quaver::layer3::lsf_is_steps;
    const std::int32_t row = scale & 1;
    // Positions come from at most 5-bit scale factors; clamp so that nothing
    // else can index past the step table.
    auto step = [&](std::int32_t n) { return lsf_is_steps[row][std::clamp<std::int32_t>(n, 0, 31)]; };
    float left = 1.0f;
    float right = 1.0f;
    if (pos > 0) {
        if (pos & 1)
            left = step((pos + 1) / 2);
        else
            right = step(pos / 2);
    }
    is_factor[0][line] = left;
    is_factor[1][line] = right;
}

// Intensity stereo codes the bands above the highest one in which the right
// channel has signal; their right-channel scale factors are the positions.
//
// When the right channel is silent throughout, coding starts at band 0.
// MPEG-1 positions are 0..6; 7 (and anything higher) leaves a band uncoded.
// At the lower rates every value is a position except the largest that the
// band's length can carry, and the band without scale factors at the top of
// the spectrum (long band 21, short band 12) takes the position of the band
// below it when that band is coded, else position 0.
void CLayer3Decoder::process_stereo(std::int32_t gr) {
    using quaver::layer3::is_ratios;

    if (channel_count == 1) {
        std::copy(dequantized[0], dequantized[0] + 576, stereo_out[0]);
        return;
    }

    const bool joint = header && header->mode == JOINT_STEREO;
    const bool ms = joint && (header->mode_extension & 2u) != 0;
    const bool is = joint && (header->mode_extension & 1u) != 0;
    const bool lsf = header ? header->version() == MPEG2 : granules == 1;
    // The intensity scale of MPEG-2 is carried by the right channel's
    // scalefac_compress; the scale-factor reader keeps its low bit.
    const std::int32_t scale = lsf_intensity_scale & 1;
    const GranuleInfo& g0 = side->ch[0].gr[gr];
    const quaver::layer3::SfbBounds& B = quaver::layer3::sfb_bounds[quaver::layer3::rate_row(rate_index)];
    const float* R1 = dequantized[1];
    const ScaleFactors& sf1 = scalefactors[1];

    if (!is) {
        // Without intensity stereo every line is plain or mid/side, and the
        // lines from the higher line count on are zero in both channels.
        const std::int32_t lines = std::clamp(std::max(line_count[0], line_count[1]), 0, 576);
        const float* L = dequantized[0];
        if (ms) {
            for (std::int32_t i = 0; i < lines; ++i) {
                stereo_out[0][i] = (L[i] + R1[i]) * kInvSqrt2;
                stereo_out[1][i] = (L[i] - R1[i]) * kInvSqrt2;
            }
        } else {
            std::copy(L, L + lines, stereo_out[0]);
            std::copy(R1, R1 + lines, stereo_out[1]);
        }
        std::fill(stereo_out[0] + lines, stereo_out[0] + 576, 0.0f);
        std::fill(stereo_out[1] + lines, stereo_out[1] + 576, 0.0f);
        return;
    }

    std::int32_t is_pos[576];
    float is_ratio[576] = {};
    std::fill(is_pos, is_pos + 576, kUncoded);

    ScaleFactors limits{};
    if (is && lsf) quaver::layer3::lsf_intensity_limits(side->ch[1].gr[gr], limits);

    // Gives a line position p; `limit` is the band's uncoded value at the
    // lower rates (-1 for none).
    auto assign = [&](std::int32_t line, std::int32_t p, std::int32_t limit) {
        if (lsf ? (p == limit || p < 0) : (p < 0 || p > 6)) {
            // Beyond 6 the MPEG-1 tangents turn negative, one of them -1,
            // which would divide by zero below.
            is_pos[line] = kUncoded;
            return;
        }
        is_pos[line] = p;
        if (lsf)
            lsf_intensity_factors(p, scale, line);
        else
            is_ratio[line] = is_ratios[p];
    };
    // Highest line below `end` where the right channel has signal, -1 for none.
    auto last_signal_line = [R1](std::int32_t end) {
        std::int32_t i = end - 1;
        while (i >= 0 && R1[i] == 0.0f) --i;
        return i;
    };
    // A line takes over the position (and ratio or factors) of another.
    auto copy_from = [&](std::int32_t line, std::int32_t src) {
        is_pos[line] = is_pos[src];
        is_ratio[line] = is_ratio[src];
        is_factor[0][line] = is_factor[0][src];
        is_factor[1][line] = is_factor[1][src];
    };

    if (is) {
        if (!quaver::layer3::is_short_block(g0)) {
            const std::int32_t last = last_signal_line(576);
            std::int32_t b = 0;
            while (b < 22 && B.l[b] <= last) ++b;
            for (std::int32_t band = b; band <= 20; ++band)
                for (std::int32_t i = B.l[band]; i < B.l[band + 1]; ++i) assign(i, sf1.l[band], limits.l[band]);
            if (b <= 20) {
                for (std::int32_t i = B.l[21]; i < 576; ++i) copy_from(i, B.l[20]);
            } else if (b == 21 && lsf) {
                for (std::int32_t i = B.l[21]; i < 576; ++i) assign(i, 0, -1);
            }
        } else {
            const bool mixed = quaver::layer3::is_mixed_block(g0);
            const std::int32_t lowest = mixed ? 3 : 0;
            std::int32_t start_max = 0;
            for (std::int32_t w = 0; w < 3; ++w) {
                auto line_of = [&](std::int32_t band, std::int32_t k) {
                    return 3 * B.s[band] + w * (B.s[band + 1] - B.s[band]) + k;
                };
                auto band_has_signal = [&](std::int32_t band) {
                    for (std::int32_t k = B.s[band + 1] - B.s[band] - 1; k >= 0; --k)
                        if (R1[line_of(band, k)] != 0.0f) return true;
                    return false;
                };
                std::int32_t top = 12;
                while (top >= lowest && !band_has_signal(top)) --top;
                start_max = std::max(start_max, top + 1);
                for (std::int32_t band = top + 1; band <= 11; ++band)
                    for (std::int32_t k = 0; k < B.s[band + 1] - B.s[band]; ++k)
                        assign(line_of(band, k), sf1.s[w][band], limits.s[w][band]);
                const std::int32_t width12 = B.s[13] - B.s[12];
                if (top < 11) {
                    for (std::int32_t k = 0; k < width12; ++k) copy_from(line_of(12, k), line_of(11, 0));
                } else if (top == 11 && lsf) {
                    for (std::int32_t k = 0; k < width12; ++k) assign(line_of(12, k), 0, -1);
                }
            }
            if (mixed && start_max <= 3) {
                // No short band holds right-channel signal: intensity coding
                // may reach down into the long bands below line 36.
                std::int32_t long_bands = 0;
                while (B.l[long_bands] < 36) ++long_bands;
                const std::int32_t last = last_signal_line(36);
                std::int32_t b = 0;
                while (b < long_bands && B.l[b] <= last) ++b;
                for (std::int32_t band = b; band < long_bands; ++band)
                    for (std::int32_t i = B.l[band]; i < B.l[band + 1]; ++i)
                        assign(i, sf1.l[band], limits.l[band]);
            }
        }
    }

    float* out0 = stereo_out[0];
    float* out1 = stereo_out[1];
    const float* L = dequantized[0];
    for (std::int32_t i = 0; i < 576; ++i) {
        const float l0 = L[i];
        const float r0 = R1[i];
        if (is_pos[i] == kUncoded) {
            if (ms) {
                out0[i] = (l0 + r0) * kInvSqrt2;
                out1[i] = (l0 - r0) * kInvSqrt2;
            } else {
                out0[i] = l0;
                out1[i] = r0;
            }
        } else if (lsf) {
            out0[i] = l0 * is_factor[0][i];
            out1[i] = l0 * is_factor[1][i];
        } else {
            const float right = l0 / (1.0f + is_ratio[i]);
            out1[i] = right;
            out0[i] = right * is_ratio[i];
        }
    }
}

void CLayer3Decoder::mix_to_mono() {
    for (std::int32_t i = 0; i < 576; ++i) stereo_out[0][i] = (stereo_out[0][i] + stereo_out[1][i]) * 0.5f;
}

void CLayer3Decoder::mix_after_hybrid(std::int32_t gr) {
    // Only the sum of the two tails reaches the output, so a mix keeps their
    // mean as the one tail of both channels: each channel's synthesis adds it
    // and the average takes half of each, and a later granule mixed in its
    // spectrum continues from that mean as well.
    std::copy(overlap[0], overlap[0] + 576, overlap[1]);
    reorder_spectrum(stereo_out[1], 1, gr);
    reduce_aliasing(1, gr);
    hybrid_synthesis(1, gr);
    float second[576];
    std::copy(hybrid_buf, hybrid_buf + 576, second);
    reorder_spectrum(stereo_out[0], 0, gr);
    reduce_aliasing(0, gr);
    hybrid_synthesis(0, gr);
    for (std::int32_t i = 0; i < 576; ++i) {
        hybrid_buf[i] = (hybrid_buf[i] + second[i]) * 0.5f;
        overlap[0][i] = (overlap[0][i] + overlap[1][i]) * 0.5f;
    }
    std::copy(overlap[0], overlap[0] + 576, overlap[1]);
}
