// SPDX-License-Identifier: MIT
// The main-data ring. Reads are on the innermost path of Huffman decoding, so
// the byte position advances lazily and masks come from a table.
#include "layer3/layer3_decoder.h"

CBitReserve::CBitReserve() {
    for (std::uint32_t i = 0; i < 32; ++i) low_masks[i] = (std::uint32_t{1} << i) - 1;
}

CBitReserve::~CBitReserve() = default;

std::uint32_t CBitReserve::take_bits(std::uint32_t n) {
    bit_count_ += static_cast<std::int32_t>(n);
    std::uint32_t result = 0;
    while (n > 0) {
        if (bits_left == 0) {
            bits_left = 8;
            ++byte_index;
        }
        const std::uint32_t k = n < bits_left ? n : bits_left;
        const std::uint32_t b = slots[static_cast<std::uint32_t>(byte_index) & kMask] & low_masks[bits_left];
        n -= k;
        bits_left -= k;
        // Counts above 32 only skip bits; their value is meaningless, and a
        // shift that wide would be undefined.
        if (n < 32) result |= (b >> bits_left) << n;
    }
    return result;
}

void CBitReserve::skip_bits(std::uint32_t n) {
    bit_count_ += static_cast<std::int32_t>(n);
    if (n <= bits_left) {
        bits_left -= n;
        return;
    }
    // Whole bytes after the current one, then part of one more; a byte that
    // is used up exactly stays current with no bits left, as take_bits leaves it.
    const std::uint32_t rest = n - bits_left;
    byte_index += static_cast<std::int32_t>(rest / 8);
    bits_left = 0;
    if (rest % 8 != 0) {
        ++byte_index;
        bits_left = 8 - rest % 8;
    }
}

void CBitReserve::unread_bits(std::uint32_t n) {
    bit_count_ -= static_cast<std::int32_t>(n);
    const std::uint32_t total = bits_left + n;
    byte_index -= static_cast<std::int32_t>(total / 8);
    bits_left = total % 8;
}

void CBitReserve::unread_bytes(std::uint32_t n) {
    bit_count_ -= static_cast<std::int32_t>(8 * n);
    byte_index -= static_cast<std::int32_t>(n);
}
