// SPDX-License-Identifier: MIT
#pragma once
// Record types of the Layer III decoder's constant tables.
#include <cstdint>

namespace quaver::layer3 {

// Inner nodes of a code tree hold forward distances; a distance of this size
// or more is a chained jump (move on, then read the same byte again).
inline constexpr std::uint8_t TREE_LONG_JUMP = 250;

// A Huffman code table: tree of byte pairs, node 0 the root. A pair (0, v) is
// a leaf with v = 16 x + y (count1 tables: the four values in the low bits).
struct HuffmanTable {
    char name[4];
    std::uint32_t xlen;
    std::uint32_t ylen;
    std::uint32_t linbits;
    std::uint32_t linmax;  // 2^linbits - 1; informational
    std::int32_t ref;      // table whose tree is shared, -1 for an own tree; informational
    const void* unused_x;
    const void* unused_y;
    const std::uint8_t (*tree)[2];
    std::uint32_t node_count;
};

// Scale-factor band boundaries of one sampling rate: long blocks in lines of
// the granule, short blocks in lines of one window.
struct SfbBounds {
    std::int32_t l[23];
    std::int32_t s[14];
};

}  // namespace quaver::layer3
