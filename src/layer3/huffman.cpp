// SPDX-License-Identifier: MIT
// Huffman decoding of the quantized spectrum (part 3 of each granule and
// channel). decode_codeword walks the byte-pair trees one reservoir bit at a
// time; decode_spectrum uses the cached form of the same walk (see
// huffman_cache.h), whose tables are built from those trees.
#include <algorithm>
#include <array>
#include <cstring>

#include "layer3/huffman_cache.h"
#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "layer3/stage_helpers.h"

namespace {

using quaver::layer3::HuffmanTable;
using quaver::layer3::TREE_LONG_JUMP;

// No code of the standard's trees is longer than 19 bits; the limit keeps a
// damaged tree from walking forever.
constexpr int kMaxCodeBits = 32;

constexpr bool is_count1(const HuffmanTable& t) {
    return t.name[0] == '3' && (t.name[1] == '2' || t.name[1] == '3') && t.name[2] == '\0';
}

std::int32_t signed_value(CBitReserve& r, std::int32_t magnitude) {
    return (magnitude != 0 && r.take_bit()) ? -magnitude : magnitude;
}

// Follows the distance for `bit` from `node`, chaining long jumps; false when
// it leads outside the tree.
constexpr bool step(const HuffmanTable& t, std::uint32_t& node, std::uint32_t bit) {
    std::uint32_t d;
    do {
        d = t.tree[node][bit];
        node += d;
        if (node >= t.node_count) return false;
    } while (d >= TREE_LONG_JUMP);
    return true;
}

// What the first kLookupBits bits of a code word lead to, for each value of
// those bits: the whole word with its sign bits (where the code has no
// escape and its signs are among those bits: the decoded values and the
// length), a leaf (its value and code length), a walk that left the tree (the
// bits it took), or the inner node reached after all of them.
constexpr std::int32_t kLookupBits = 10;
constexpr std::uint32_t kWhole = 0x80000000u;
constexpr std::uint32_t kLeaf = 0x8000;
constexpr std::uint32_t kLeftTree = 0x4000;

// A whole word's fields: the length in bits 0..4, then x, y, v, w as signed
// numbers of 6, 6, 6 and 5 bits.
constexpr std::uint32_t whole_entry(std::int32_t length, std::int32_t x, std::int32_t y, std::int32_t v,
                                    std::int32_t w) {
    return kWhole | static_cast<std::uint32_t>(length) | (static_cast<std::uint32_t>(x) & 63u) << 8 |
           (static_cast<std::uint32_t>(y) & 63u) << 14 | (static_cast<std::uint32_t>(v) & 63u) << 20 |
           (static_cast<std::uint32_t>(w) & 31u) << 26;
}

constexpr std::int32_t field(std::uint32_t entry, int low, int width) {
    return static_cast<std::int32_t>(entry << (32 - low - width)) >> (32 - width);
}

using WideLookup = std::array<std::uint32_t, 1u << kLookupBits>;

// The decoder reads the same lookups in 16 bits, 2 KiB a table instead of 4:
// a whole pair word has the length in bits 0..3 and x, y as signed numbers
// of 5 bits from bit 4 and bit 9, under kWhole16; a leaf has its code length
// in bits 8..11 and its value in bits 0..7 under kLeaf16; a walk that left
// the tree its length under kLeftTree16; an inner node is below them all (no
// tree has 8192 nodes). The count1 tables keep their whole words only in
// kQuadTables: here they are leaves, whose sign bits are read after them.
using Lookup = std::array<std::uint16_t, 1u << kLookupBits>;
constexpr std::uint32_t kWhole16 = 0x8000;
constexpr std::uint32_t kLeaf16 = 0x4000;
constexpr std::uint32_t kLeftTree16 = 0x2000;

constexpr std::uint16_t narrow_entry(std::uint32_t entry, bool count1) {
    if (entry & kWhole) {
        const std::int32_t length = static_cast<std::int32_t>(entry & 31u);
        const std::int32_t x = field(entry, 8, 6), y = field(entry, 14, 6);
        if (!count1)
            return static_cast<std::uint16_t>(kWhole16 | static_cast<std::uint32_t>(length) |
                                              (static_cast<std::uint32_t>(x) & 31u) << 4 |
                                              (static_cast<std::uint32_t>(y) & 31u) << 9);
        // Back to the leaf: the value has a bit for each value that is not
        // zero (v, w, x, y from the highest), each of which took a sign bit.
        const std::int32_t v = field(entry, 20, 6), w = field(entry, 26, 5);
        const std::uint32_t value = (v != 0 ? 8u : 0u) | (w != 0 ? 4u : 0u) | (x != 0 ? 2u : 0u) | (y != 0 ? 1u : 0u);
        const std::int32_t signs = (v != 0) + (w != 0) + (x != 0) + (y != 0);
        return static_cast<std::uint16_t>(kLeaf16 | static_cast<std::uint32_t>(length - signs) << 8 | value);
    }
    if (entry & kLeaf) return static_cast<std::uint16_t>(kLeaf16 | (entry & 0x0FFFu));
    if (entry & kLeftTree) return static_cast<std::uint16_t>(kLeftTree16 | (entry & 0x0F00u));
    return static_cast<std::uint16_t>(entry);
}

// Indexes rather than pointers: with no address to relocate, the arrays stay
// in read-only data, pages of the file shared by every process, not pages
// that each one writes at load.
struct CachedTable {
    std::uint8_t table = 0;
    std::uint8_t lookup = 0;  // its first-level lookup in kLookups
    bool empty = true;
    bool count1 = false;
    std::int32_t linbits = 0;
    std::int32_t x_escape = -1;  // the value that takes linbits, or -1
    std::int32_t y_escape = -1;
};

// The tables as built, before equal lookups are merged: tables 16..23 share
// one tree and one escape value and differ only in their linbits, and so do
// 24..31, so 34 tables have 17 distinct lookups (the tables without a tree
// need none). Each table a stream uses is a page the decode
// touches: merged, they are half as many.
struct BuiltTables {
    std::array<CachedTable, 34> tables{};
    std::array<WideLookup, 34> wide{};  // in 32 bits, one per table
    std::array<Lookup, 34> lookups{};
    std::uint32_t lookup_count = 0;
};

constexpr BuiltTables build_cached_tables() {
    BuiltTables built{};
    std::array<Lookup, 34>& firsts = built.lookups;  // at first one per table
    std::array<CachedTable, 34>& all = built.tables;
    for (std::uint32_t t = 0; t < all.size(); ++t) {
        const HuffmanTable& table = quaver::layer3::huffman_tables[t];
        CachedTable& c = all[t];
        WideLookup& first = built.wide[t];
        c.table = static_cast<std::uint8_t>(t);
        // The tables without a tree have no nodes. (Their null tree pointer
        // is not compared here: with the sanitizers on, such a comparison is
        // not a constant expression.)
        c.empty = table.node_count == 0;
        c.count1 = is_count1(table);
        c.linbits = static_cast<std::int32_t>(table.linbits);
        if (table.linbits > 0) {
            c.x_escape = static_cast<std::int32_t>(table.xlen) - 1;
            c.y_escape = static_cast<std::int32_t>(table.ylen) - 1;
        }
        if (c.empty) continue;
        for (std::uint32_t prefix = 0; prefix < first.size(); ++prefix) {
            // The bit of the prefix at position i (0 = first).
            auto bit_at = [&](std::int32_t i) { return (prefix >> (kLookupBits - 1 - i)) & 1u; };
            std::uint32_t node = 0;
            std::int32_t depth = 0;
            bool left_tree = false;
            while (depth < kLookupBits && table.tree[node][0] != 0 && !left_tree)
                left_tree = !step(table, node, bit_at(depth++));
            if (left_tree) {
                first[prefix] = kLeftTree | static_cast<std::uint32_t>(depth) << 8;
                continue;
            }
            if (table.tree[node][0] != 0) {
                first[prefix] = node;  // deeper than the lookup
                continue;
            }
            const std::uint32_t value = table.tree[node][1];
            first[prefix] = kLeaf | static_cast<std::uint32_t>(depth) << 8 | value;
            // The same leaf with its sign bits, where they are all here.
            std::int32_t vals[4] = {0, 0, static_cast<std::int32_t>(value / 16), static_cast<std::int32_t>(value % 16)};
            if (c.count1) {
                vals[0] = (vals[3] >> 3) & 1;
                vals[1] = (vals[3] >> 2) & 1;
                vals[2] = (vals[3] >> 1) & 1;
                vals[3] &= 1;
            } else if (vals[2] == c.x_escape || vals[3] == c.y_escape) {
                continue;
            }
            std::int32_t length = depth;
            bool fits = true;
            for (std::int32_t& v : vals) {
                if (v == 0) continue;
                if (length == kLookupBits) {
                    fits = false;
                    break;
                }
                if (bit_at(length++)) v = -v;
            }
            if (fits) first[prefix] = whole_entry(length, vals[2], vals[3], vals[0], vals[1]);
        }
    }
    // Each table takes the first equal lookup; the distinct ones move down
    // to the front of the array, in table order.
    // (A table without a tree reads no lookup: it keeps number 0.)
    for (std::uint32_t t = 0; t < all.size(); ++t) {
        if (all[t].empty) continue;
        for (std::size_t prefix = 0; prefix < firsts[t].size(); ++prefix)
            firsts[t][prefix] = narrow_entry(built.wide[t][prefix], all[t].count1);
        const Lookup& first = firsts[t];
        std::uint32_t k = 0;
        while (k < built.lookup_count && !(firsts[k] == first)) ++k;
        if (k == built.lookup_count) {
            if (k != t) firsts[k] = first;
            ++built.lookup_count;
        }
        all[t].lookup = static_cast<std::uint8_t>(k);
    }
    return built;
}

// Built by the compiler, so that no decoding run pays for it.
constexpr BuiltTables kBuiltTables = build_cached_tables();
constexpr std::array<CachedTable, 34> kCachedTables = kBuiltTables.tables;

template <std::size_t N>
constexpr std::array<Lookup, N> distinct_lookups() {
    std::array<Lookup, N> lookups{};
    for (std::size_t k = 0; k < N; ++k) lookups[k] = kBuiltTables.lookups[k];
    return lookups;
}
constexpr auto kLookups = distinct_lookups<kBuiltTables.lookup_count>();
static_assert(kLookups.size() == 17);

constexpr const std::array<CachedTable, 34>& cached_tables() { return kCachedTables; }

// The whole quadruples of the two count1 tables in a form that is stored
// with one copy: per lookup value the code word's length (with its signs) in
// bits 0..4 and, from bit 5, the pattern of its four values, two bits each
// (v highest; 0, 1 or 3 for -1), or 0 where the word is not whole; per
// pattern the four values as the spectrum holds them.
struct QuadTables {
    std::array<std::array<std::uint16_t, 1u << kLookupBits>, 2> entries{};
    alignas(16) std::array<std::array<std::int32_t, 4>, 256> values{};
};

constexpr QuadTables build_quad_tables() {
    QuadTables q;
    for (std::uint32_t pattern = 0; pattern < 256; ++pattern)
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t two = (pattern >> (6 - 2 * i)) & 3u;
            q.values[pattern][i] = two == 3 ? -1 : static_cast<std::int32_t>(two);
        }
    for (std::uint32_t t = 0; t < 2; ++t) {
        const WideLookup& first = kBuiltTables.wide[32 + t];
        for (std::uint32_t prefix = 0; prefix < first.size(); ++prefix) {
            const std::uint32_t entry = first[prefix];
            if (!(entry & kWhole)) continue;
            const std::int32_t vals[4] = {field(entry, 20, 6), field(entry, 26, 5), field(entry, 8, 6),
                                          field(entry, 14, 6)};
            std::uint32_t pattern = 0;
            for (std::int32_t v : vals) pattern = pattern << 2 | (static_cast<std::uint32_t>(v) & 3u);
            q.entries[t][prefix] = static_cast<std::uint16_t>((entry & 31u) | pattern << 5);
        }
    }
    return q;
}

constexpr QuadTables kQuadTables = build_quad_tables();

std::int32_t cached_sign(quaver::layer3::ReservoirBits& bits, std::int32_t magnitude) {
    return (magnitude != 0 && bits.take(1)) ? -magnitude : magnitude;
}

// Inlined into the decoding loops, so that the cache lives in registers.
[[gnu::always_inline]] inline void decode_cached(const CachedTable& c, quaver::layer3::ReservoirBits& bits,
                                                 std::int32_t& x, std::int32_t& y, std::int32_t& v, std::int32_t& w) {
    x = y = v = w = 0;
    if (c.empty) return;
    // The longest code the walk below may read; the cache is topped up only
    // when it holds less, and then to at least 57 bits.
    bits.ensure(kMaxCodeBits);
    const std::uint32_t entry = kLookups[c.lookup][bits.peek(kLookupBits)];
    if (entry & kWhole16) {
        bits.skip(static_cast<std::int32_t>(entry & 15u));
        x = field(entry, 4, 5);
        y = field(entry, 9, 5);
        return;
    }
    std::uint32_t value;
    if (entry & kLeaf16) {
        bits.skip(static_cast<std::int32_t>(entry >> 8) & 15);
        value = entry & 0xFFu;
    } else if (entry & kLeftTree16) {
        bits.skip(static_cast<std::int32_t>(entry >> 8) & 15);
        return;
    } else {
        // Deeper than the lookup: walk on, within the same 32-bit limit.
        bits.skip(kLookupBits);
        const HuffmanTable& t = quaver::layer3::huffman_tables[c.table];
        std::uint32_t node = entry;
        for (int depth = kLookupBits; t.tree[node][0] != 0; ++depth) {
            if (depth == kMaxCodeBits) return;
            if (!step(t, node, bits.take(1))) return;
        }
        value = t.tree[node][1];
    }
    x = static_cast<std::int32_t>(value / 16);
    y = static_cast<std::int32_t>(value % 16);

    // Count1 signs, escapes and signs may need more than the code left.
    if (c.count1) {
        bits.ensure(4);
        v = cached_sign(bits, (y >> 3) & 1);
        w = cached_sign(bits, (y >> 2) & 1);
        x = cached_sign(bits, (y >> 1) & 1);
        y = cached_sign(bits, y & 1);
        return;
    }
    if (x == c.x_escape) {
        bits.ensure(14);
        x += static_cast<std::int32_t>(bits.take(c.linbits));
    }
    bits.ensure(1);
    x = cached_sign(bits, x);
    if (y == c.y_escape) {
        bits.ensure(14);
        y += static_cast<std::int32_t>(bits.take(c.linbits));
    }
    bits.ensure(1);
    y = cached_sign(bits, y);
}

}  // namespace

void quaver::layer3::decode_codeword_cached(std::uint32_t table, ReservoirBits& bits, std::int32_t& x,
                                            std::int32_t& y, std::int32_t& v, std::int32_t& w) {
    x = y = v = w = 0;
    if (table < cached_tables().size()) decode_cached(cached_tables()[table], bits, x, y, v, w);
}

void decode_codeword(const HuffmanTable& table, std::int32_t& x, std::int32_t& y, std::int32_t& v,
                     std::int32_t& w, CBitReserve& reservoir) {
    x = y = v = w = 0;
    if (table.node_count == 0 || table.tree == nullptr) return;

    std::uint32_t node = 0;
    for (int depth = 0; table.tree[node][0] != 0; ++depth) {
        if (depth == kMaxCodeBits) return;
        // A distance of TREE_LONG_JUMP or more chains to the same byte of the
        // node it reaches.
        if (!step(table, node, reservoir.take_bit())) return;
    }
    const std::uint32_t value = table.tree[node][1];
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
    // A pure short block's first region is short bands 0..2: lines below 36
    // at the standards' rates; MPEG-2.5 at 8 kHz has wider bands there.
    if (quaver::layer3::is_short_block(g) && !quaver::layer3::is_mixed_block(g) && rate_index >= 6)
        edge1 = 3 * bounds.s[3];
    if (!quaver::layer3::is_short_block(g)) {
        // The two region counts can name bands beyond the last boundary
        // (15 + 7 + 2 > 22); such a region simply reaches to line 576.
        edge1 = bounds.l[std::min<std::uint32_t>(g.region0_count + 1, 22)];
        edge2 = bounds.l[std::min<std::uint32_t>(g.region0_count + g.region1_count + 2, 22)];
    }

    // More than 288 pairs would run past the granule; pairs stop at line 576.
    const std::int32_t big_end = 2 * static_cast<std::int32_t>(std::min<std::uint32_t>(g.big_values, 288));
    const auto& tables = cached_tables();
    quaver::layer3::ReservoirBits bits(r);
    const std::int32_t start = r.bit_count();
    std::int32_t v, w, x, y;
    // The three regions in turn, each with its table: pairs below edge1,
    // below edge2, then the rest.
    const std::int32_t region_end[3] = {std::min(edge1, big_end), std::min(std::max(edge1, edge2), big_end), big_end};
    // Most code words come whole from the first lookup: they are stored
    // straight from it, and everything else (longer codes, escapes, signs
    // beyond the lookup) goes through decode_cached, which starts with the
    // same lookup.
    std::int32_t i = 0;
    for (int region = 0; region < 3; ++region) {
        const CachedTable& table = tables[g.table_select[region] & 31u];
        const Lookup& first = kLookups[table.lookup];
        const std::int32_t stop = region_end[region];
        if (table.empty) {
            // A table without codes reads nothing and gives zero pairs.
            for (; i < stop; i += 2) quantized[i] = quantized[i + 1] = 0;
            continue;
        }
        for (; i < stop; i += 2) {
            bits.ensure(kMaxCodeBits);
            const std::uint32_t entry = first[bits.peek(kLookupBits)];
            if (entry & kWhole16) {
                bits.skip(static_cast<std::int32_t>(entry & 15u));
                quantized[i] = field(entry, 4, 5);
                quantized[i + 1] = field(entry, 9, 5);
                continue;
            }
            decode_cached(table, bits, x, y, v, w);
            quantized[i] = x;
            quantized[i + 1] = y;
        }
    }

    const CachedTable& quad = tables[32 + (g.count1table_select & 1u)];
    const auto& quad_entries = kQuadTables.entries[g.count1table_select & 1u];
    std::int32_t k = big_end;
    while (start + bits.consumed() < end && k < 576) {
        bits.ensure(kMaxCodeBits);
        const std::uint32_t entry = quad_entries[bits.peek(kLookupBits)];
        if (entry != 0 && k + 4 <= 576) {
            bits.skip(static_cast<std::int32_t>(entry & 31u));
            std::memcpy(quantized + k, kQuadTables.values[entry >> 5].data(), 4 * sizeof(std::int32_t));
        } else {
            decode_cached(quad, bits, x, y, v, w);
            const std::int32_t vals[4] = {v, w, x, y};
            for (int j = 0; j < 4 && k + j < 576; ++j) quantized[k + j] = vals[j];
        }
        k += 4;
    }
    r.skip_bits(static_cast<std::uint32_t>(bits.consumed()));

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
