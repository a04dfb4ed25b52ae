#include <gtest/gtest.h>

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
