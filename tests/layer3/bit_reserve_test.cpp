// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "layer3/huffman_cache.h"
#include "layer3/layer3_decoder.h"

namespace {

void fill(CBitReserve& r, std::initializer_list<std::uint32_t> bytes) {
    for (std::uint32_t b : bytes) r.append_byte(b);
}

TEST(BitReserve, StartsEmptyAndZeroBitReadMovesNothing) {
    CBitReserve r;
    fill(r, {0xFF});
    EXPECT_EQ(r.take_bits(0), 0u);
    EXPECT_EQ(r.bit_count(), 0);
    EXPECT_EQ(r.bits_left, 8u);
    EXPECT_EQ(r.byte_index, 0);
    EXPECT_EQ(r.take_bits(3), 7u);
}

TEST(BitReserve, ReadsAcrossBytesMostSignificantFirst) {
    CBitReserve r;
    fill(r, {0b10110101, 0b11001010, 0b01110000});
    ASSERT_EQ(r.take_bits(5), 0b10110u);
    ASSERT_EQ(r.bits_left, 3u);
    // 3 bits left of byte 0, all of byte 1, the top bit of byte 2.
    EXPECT_EQ(r.take_bits(12), 0b101'11001010'0u);
    EXPECT_EQ(r.bits_left, 7u);
    EXPECT_EQ(r.bit_count(), 17);
    EXPECT_EQ(r.take_bit(), 1u);
    EXPECT_EQ(r.take_bits(2), 0b11u);
}

TEST(BitReserve, ByteAdvancesLazilyAndUnreadReturnsToTheByte) {
    CBitReserve r;
    fill(r, {0x80, 0x00, 0xFF});
    r.take_bits(8);
    EXPECT_EQ(r.bits_left, 0u);
    EXPECT_EQ(r.byte_index, 0);
    r.take_bits(8);
    r.unread_bits(8);  // byte 1 again, from its top bit
    EXPECT_EQ(r.bit_count(), 8);
    EXPECT_EQ(r.take_bit(), 0u);
    r.unread_bits(9);  // back to the top bit of byte 0
    EXPECT_EQ(r.take_bit(), 1u);
    EXPECT_EQ(r.bit_count(), 1);
}

TEST(BitReserve, UnreadBytesKeepsTheBitPhase) {
    CBitReserve r;
    fill(r, {0x0F, 0xF0, 0xAA});
    r.take_bits(12);
    r.unread_bytes(1);
    EXPECT_EQ(r.bit_count(), 4);
    EXPECT_EQ(r.take_bits(8), 0xFFu);
}

TEST(BitReserve, RingWrapsAfter4096Bytes) {
    CBitReserve r;
    for (std::uint32_t i = 0; i < 4096 + 3; ++i) r.append_byte(i & 0xFF);
    // The last three bytes overwrote slots 0..2.
    EXPECT_EQ(r.take_bits(8), 0u);
    EXPECT_EQ(r.take_bits(16), 0x0102u);
    EXPECT_EQ(r.write_index, 3u);
    // Reading on past the ring's end starts over at slot 0.
    r.take_bits(8 * (4096 - 3));
    EXPECT_EQ(r.bit_count(), 8 * 4096);
    EXPECT_EQ(r.take_bits(8), 0u);
    EXPECT_EQ(r.take_bits(8), 1u);
    // Only the low byte of an appended value is kept.
    CBitReserve s;
    s.append_byte(0x1FF);
    EXPECT_EQ(s.take_bits(9), 0x1FEu);
}

TEST(BitReserve, LongSkipsCountEveryBit) {
    CBitReserve r;
    for (int i = 0; i < 64; ++i) r.append_byte(0xFF);
    r.take_bits(3);
    r.take_bits(300);  // a skip: value meaningless, position exact
    EXPECT_EQ(r.bit_count(), 303);
    EXPECT_EQ(r.bits_left, 1u);
    EXPECT_EQ(r.byte_index, 37);
}

}  // namespace

namespace {

// The 64-bit cache that Huffman decoding reads through gives the bits that
// take_bits gives, from any bit position, across the ring's end (where its
// eight-byte loads use the mirrored tail) and after the ring has been written
// over more than once; its count of bits taken moves the reservoir to the
// same place.
TEST(BitReserve, CachedReaderGivesTheSameBitsAcrossTheRingsEnd) {
    std::mt19937 rng(3);
    for (int round = 0; round < 40; ++round) {
        CBitReserve plain, cached;
        // Wrap once or twice, so the mirrored bytes are rewritten too.
        const std::uint32_t total = 4096 + 3000 * static_cast<std::uint32_t>(round % 3) + 17 * static_cast<std::uint32_t>(round);
        for (std::uint32_t i = 0; i < total; ++i) {
            const std::uint32_t b = rng();
            plain.append_byte(b);
            cached.append_byte(b);
        }
        // Start a little before the ring's end, at any bit within a byte.
        const std::uint32_t start = 8 * (total - 40 - static_cast<std::uint32_t>(round % 9)) + rng() % 8;
        plain.skip_bits(start);
        cached.skip_bits(start);
        quaver::layer3::ReservoirBits bits(cached);
        for (int step = 0; step < 30; ++step) {
            const auto n = static_cast<std::int32_t>(1 + rng() % 19);
            bits.ensure(n);
            ASSERT_EQ(bits.take(n), plain.take_bits(static_cast<std::uint32_t>(n))) << round << " " << step;
        }
        cached.skip_bits(static_cast<std::uint32_t>(bits.consumed()));
        ASSERT_EQ(cached.bit_count(), plain.bit_count());
        ASSERT_EQ(cached.take_bits(13), plain.take_bits(13));
    }
}

}  // namespace

namespace {

// Appending a word is appending its four bytes, first byte highest, wherever
// the ring stands: before the mirrored tail's end, across the ring's end and
// in between.
TEST(BitReserve, AppendedWordsAreTheirFourBytes) {
    for (const std::uint32_t lead : {0u, 3u, 6u, 7u, 8u, 100u, 4091u, 4092u, 4093u, 4095u}) {
        CBitReserve words, bytes;
        for (std::uint32_t i = 0; i < lead; ++i) {
            words.append_byte(i);
            bytes.append_byte(i);
        }
        for (std::uint32_t k = 0; k < 5; ++k) {
            const std::uint32_t w = 0x8899AABBu + 0x01020304u * k;
            words.append_word(w);
            for (int shift = 24; shift >= 0; shift -= 8) bytes.append_byte(w >> shift);
        }
        ASSERT_EQ(words.write_index, bytes.write_index) << lead;
        ASSERT_EQ(std::memcmp(words.slots, bytes.slots, sizeof words.slots), 0) << lead;
    }
}

}  // namespace
