// SPDX-License-Identifier: MIT
#pragma once
// The quick form of the Huffman walk that decode_spectrum uses. The reservoir
// is read through a 64-bit cache, and the first eight levels of each tree are
// resolved by one lookup in a table the compiler builds from the same byte-pair
// trees; deeper codes go on walking the tree a bit at a time. For every bit
// sequence it gives the values decode_codeword gives and takes the same bits.
#include <bit>
#include <cstdint>
#include <cstring>

#include "layer3/layer3_decoder.h"

namespace quaver::layer3 {

// Reads the reservoir from its current position without moving it; after
// decoding, CBitReserve::skip_bits(consumed()) puts the reservoir where the
// bit-by-bit reads would have left it. Bytes beyond the data appended so far
// may be loaded into the cache (the ring always holds some value there), but
// they are consumed only where take_bit would have read them too.
class ReservoirBits {
public:
    explicit ReservoirBits(const CBitReserve& r) : slots_(r.slots) {
        next_byte_ = r.byte_index + 1;
        if (r.bits_left > 0) {
            const std::uint64_t rest = r.slots[static_cast<std::uint32_t>(r.byte_index) & CBitReserve::kMask] &
                                       ((1u << r.bits_left) - 1u);
            cache_ = rest << (64 - r.bits_left);
            valid_ = static_cast<std::int32_t>(r.bits_left);
        }
        loaded_ = valid_;
        refill();
    }

    // Tops the cache up to at least 57 bits: as many whole bytes as fit, all
    // from one eight-byte load (the ring's mirrored tail makes it contiguous).
    void refill() {
        if (valid_ > 56) return;
        std::uint64_t word;
        std::memcpy(&word, slots_ + (static_cast<std::uint32_t>(next_byte_) & CBitReserve::kMask), sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        const std::int32_t bytes = (64 - valid_) >> 3;
        // Only the whole bytes taken; the bits below them stay zero.
        if (bytes < 8) word &= ~(~std::uint64_t{0} >> (8 * bytes));
        cache_ |= word >> valid_;
        valid_ += 8 * bytes;
        loaded_ += 8 * bytes;
        next_byte_ += bytes;
    }
    void ensure(std::int32_t n) {
        if (valid_ < n) refill();
    }
    // The next n bits (1..32) as a number, first bit highest.
    std::uint32_t peek(std::int32_t n) const { return static_cast<std::uint32_t>(cache_ >> (64 - n)); }
    void skip(std::int32_t n) {
        cache_ <<= n;
        valid_ -= n;
    }
    std::uint32_t take(std::int32_t n) {
        const std::uint32_t v = peek(n);
        skip(n);
        return v;
    }
    std::int32_t available() const { return valid_; }
    // Bits taken since construction.
    std::int32_t consumed() const { return loaded_ - valid_; }

private:
    const std::uint8_t* slots_;
    std::int32_t next_byte_ = 0;
    std::uint64_t cache_ = 0;  // the next valid_ bits, left-aligned; zeros below them
    std::int32_t valid_ = 0;
    std::int32_t loaded_ = 0;  // bits put into the cache so far
};

// One code word of huffman_tables[table] (0..33) with its linbits and sign
// bits, as decode_codeword decodes it.
void decode_codeword_cached(std::uint32_t table, ReservoirBits& bits, std::int32_t& x, std::int32_t& y,
                            std::int32_t& v, std::int32_t& w);

}  // namespace quaver::layer3
