// SPDX-License-Identifier: MIT
// Scale factors (part 2 of each granule and channel), read from the reservoir.
#include <algorithm>

#include "layer3/huffman_cache.h"
#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "layer3/stage_helpers.h"
#include "stream/header.h"

namespace {

using quaver::layer3::lsf_partition_sizes;
using quaver::layer3::scf_bit_lengths;

using quaver::layer3::is_short_block;

// One value of `slen` bits (at most 15); a length of 0 reads nothing and
// gives 0. The values are read through the Huffman decoder's 64-bit cache,
// which gives the reservoir's bits as take_bits does; ~CachedReader moves
// the reservoir on by what was read.
class CachedReader {
public:
    explicit CachedReader(CBitReserve& r) : reservoir_(r), bits_(r) {}
    ~CachedReader() { reservoir_.skip_bits(static_cast<std::uint32_t>(bits_.consumed())); }
    CachedReader(const CachedReader&) = delete;
    CachedReader& operator=(const CachedReader&) = delete;

    std::int32_t take(std::uint32_t slen) {
        if (slen == 0) return 0;
        bits_.ensure(static_cast<std::int32_t>(slen));
        return static_cast<std::int32_t>(bits_.take(static_cast<std::int32_t>(slen)));
    }

private:
    CBitReserve& reservoir_;
    quaver::layer3::ReservoirBits bits_;
};

std::int32_t take(CachedReader& r, std::uint32_t slen) { return r.take(slen); }

}  // namespace

void CLayer3Decoder::read_scalefactors(std::int32_t ch, std::int32_t gr) {
    const GranuleInfo& g = side->ch[ch].gr[gr];
    ScaleFactors& sf = scalefactors[ch];
    CachedReader r(*reservoir);
    const std::uint32_t c = g.scalefac_compress & 15u;
    const std::uint32_t slen1 = scf_bit_lengths[0][c];
    const std::uint32_t slen2 = scf_bit_lengths[1][c];

    if (is_short_block(g)) {
        int first_short = 0;
        if (g.mixed_block_flag) {
            for (int b = 0; b < 8; ++b) sf.l[b] = take(r, slen1);
            first_short = 3;
        }
        for (int b = first_short; b < 12; ++b) {
            const std::uint32_t slen = b < 6 ? slen1 : slen2;
            for (int w = 0; w < 3; ++w) sf.s[w][b] = take(r, slen);
        }
        for (int w = 0; w < 3; ++w) sf.s[w][12] = 0;
        return;
    }

    // Long, start or stop block: four groups of bands, each either read or,
    // in granule 1 with its scfsi bit set, kept from granule 0.
    static constexpr int kGroupStart[5] = {0, 6, 11, 16, 21};
    for (int k = 0; k < 4; ++k) {
        if (gr != 0 && side->ch[ch].scfsi[k] == 1) continue;
        const std::uint32_t slen = k < 2 ? slen1 : slen2;
        for (int b = kGroupStart[k]; b < kGroupStart[k + 1]; ++b) sf.l[b] = take(r, slen);
    }
    sf.l[21] = sf.l[22] = 0;
}

void CLayer3Decoder::read_lsf_scalefactor_values(std::int32_t ch, std::int32_t gr) {
    GranuleInfo& g = side->ch[ch].gr[gr];
    const std::uint32_t c = g.scalefac_compress & 511u;
    const int block = is_short_block(g) ? (g.mixed_block_flag ? 2 : 1) : 0;

    std::uint32_t slen[4] = {0, 0, 0, 0};
    int row = 0;
    const bool intensity = header && header->mode == JOINT_STEREO && (header->mode_extension & 1u) != 0;
    if (intensity && ch == 1) {
        // The right channel carries intensity positions. The dropped low bit
        // of its scalefac_compress selects the intensity scale.
        lsf_intensity_scale = static_cast<std::int32_t>(c & 1u);
        row = quaver::layer3::lsf_intensity_lengths(c, slen);
        g.preflag = 0;
    } else if (c < 400) {
        slen[0] = (c / 16) / 5;
        slen[1] = (c / 16) % 5;
        slen[2] = (c % 16) / 4;
        slen[3] = c % 4;
        row = 0;
        g.preflag = 0;
    } else if (c < 500) {
        const std::uint32_t d = c - 400;
        slen[0] = (d / 4) / 5;
        slen[1] = (d / 4) % 5;
        slen[2] = d % 4;
        row = 1;
        g.preflag = 0;
    } else {
        const std::uint32_t d = c - 500;
        slen[0] = d / 3;
        slen[1] = d % 3;
        row = 2;
        g.preflag = 1;
    }

    std::fill(std::begin(lsf_scratch), std::end(lsf_scratch), 0);
    CachedReader r(*reservoir);
    int m = 0;
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < lsf_partition_sizes[row][block][p]; ++k) lsf_scratch[m++] = take(r, slen[p]);
}

void CLayer3Decoder::read_lsf_scalefactors(std::int32_t ch, std::int32_t gr) {
    read_lsf_scalefactor_values(ch, gr);
    const GranuleInfo& g = side->ch[ch].gr[gr];
    ScaleFactors& sf = scalefactors[ch];
    int m = 0;
    if (is_short_block(g)) {
        int first_short = 0;
        if (g.mixed_block_flag) {
            // At the lower sampling rates line 36 ends long band 5, so a mixed
            // block carries six long values before short band 3.
            for (int b = 0; b < 6; ++b) sf.l[b] = lsf_scratch[m++];
            sf.l[6] = sf.l[7] = 0;
            first_short = 3;
        }
        for (int b = first_short; b < 12; ++b)
            for (int w = 0; w < 3; ++w) sf.s[w][b] = lsf_scratch[m++];
        for (int w = 0; w < 3; ++w) sf.s[w][12] = 0;
        return;
    }
    for (int b = 0; b < 21; ++b) sf.l[b] = lsf_scratch[m++];
    sf.l[21] = sf.l[22] = 0;
}
