// Huffman decoding of the quantized spectrum (part 3 of each granule and
// channel): code words are found by walking byte-pair trees one reservoir bit
// at a time.
#include <algorithm>

#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "layer3/stage_helpers.h"

namespace {

using quaver::layer3::HuffmanTable;
using quaver::layer3::TREE_LONG_JUMP;

// No code of the standard's trees is longer than 19 bits; the limit keeps a
// damaged tree from walking forever.
constexpr int kMaxCodeBits = 32;

bool is_count1(const HuffmanTable& t) {
    return t.name[0] == '3' && (t.name[1] == '2' || t.name[1] == '3') && t.name[2] == '\0';
}

std::int32_t signed_value(CBitReserve& r, std::int32_t magnitude) {
    return (magnitude != 0 && r.take_bit()) ? -magnitude : magnitude;
}

}  // namespace

void decode_codeword(const HuffmanTable& table, std::int32_t& x, std::int32_t& y, std::int32_t& v,
                     std::int32_t& w, CBitReserve& reservoir) {
    x = y = v = w = 0;
    if (table.node_count == 0 || table.tree == nullptr) return;

    const std::uint8_t (*tree)[2] = table.tree;
    const std::uint32_t count = table.node_count;
    std::uint32_t node = 0;
    for (int depth = 0; tree[node][0] != 0; ++depth) {
        if (depth == kMaxCodeBits) return;
        const std::uint32_t bit = reservoir.take_bit();
        // A distance of TREE_LONG_JUMP or more chains to the same byte of the
        // node it reaches.
        std::uint32_t d;
        do {
            d = tree[node][bit];
            node += d;
            if (node >= count) return;
        } while (d >= TREE_LONG_JUMP);
    }
    const std::uint32_t value = tree[node][1];
    x = static_cast<std::int32_t>(value / 16);
    y = static_cast<std::int32_t>(value % 16);

    if (is_count1(table)) {
        v = signed_value(reservoir, (y >> 3) & 1);
        w = signed_value(reservoir, (y >> 2) & 1);
        x = signed_value(reservoir, (y >> 1) & 1);
        y = signed_value(reservoir, y & 1);
        return;
    }
    if (table.linbits > 0 && static_cast<std::uint32_t>(x) == table.xlen - 1)
        x += static_cast<std::int32_t>(reservoir.take_bits(table.linbits));
    x = signed_value(reservoir, x);
    if (table.linbits > 0 && static_cast<std::uint32_t>(y) == table.ylen - 1)
        y += static_cast<std::int32_t>(reservoir.take_bits(table.linbits));
    y = signed_value(reservoir, y);
}

void CLayer3Decoder::decode_spectrum(std::int32_t ch, std::int32_t gr) {
    using quaver::layer3::huffman_tables;
    using quaver::layer3::sfb_bounds;
    const GranuleInfo& g = side->ch[ch].gr[gr];
    const auto& bounds = sfb_bounds[quaver::layer3::rate_row(rate_index)];
    CBitReserve& r = *reservoir;
    const std::int32_t end = part2_start + static_cast<std::int32_t>(g.part2_3_length);

    std::int32_t edge1 = 36;
    std::int32_t edge2 = 576;
    if (!quaver::layer3::is_short_block(g)) {
        // The two region counts can name bands beyond the last boundary
        // (15 + 7 + 2 > 22); such a region simply reaches to line 576.
        edge1 = bounds.l[std::min<std::uint32_t>(g.region0_count + 1, 22)];
        edge2 = bounds.l[std::min<std::uint32_t>(g.region0_count + g.region1_count + 2, 22)];
    }

    // More than 288 pairs would run past the granule; pairs stop at line 576.
    const std::int32_t big_end = 2 * static_cast<std::int32_t>(std::min<std::uint32_t>(g.big_values, 288));
    std::int32_t v, w, x, y;
    for (std::int32_t i = 0; i < big_end; i += 2) {
        const std::uint32_t sel = i < edge1 ? g.table_select[0] : i < edge2 ? g.table_select[1] : g.table_select[2];
        decode_codeword(huffman_tables[sel & 31u], x, y, v, w, r);
        quantized[i] = x;
        quantized[i + 1] = y;
    }

    const HuffmanTable& quad = huffman_tables[32 + (g.count1table_select & 1u)];
    std::int32_t k = big_end;
    while (r.bit_count() < end && k < 576) {
        decode_codeword(quad, x, y, v, w, r);
        const std::int32_t vals[4] = {v, w, x, y};
        for (int j = 0; j < 4 && k + j < 576; ++j) quantized[k + j] = vals[j];
        k += 4;
    }

    if (r.bit_count() > end) {
        // The last code word ran past the granule's end: drop it.
        r.unread_bits(static_cast<std::uint32_t>(r.bit_count() - end));
        k = std::max(k - 4, 0);
    }
    if (r.bit_count() < end) r.take_bits(static_cast<std::uint32_t>(end - r.bit_count()));

    k = std::min(k, 576);
    line_count[ch] = k;
    std::fill(quantized + k, quantized + 576, 0);
}
