// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>

#include "layer3_test_util.h"
#include "stage_fixture.h"

namespace {

using namespace quaver::layer3::test;

// A decoder for a 44.1 kHz stream (null header) with its reservoir loaded.
class Mpeg1Scalefactors : public ::testing::Test {
protected:
    CLayer3Decoder dec{nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    // Fills the reservoir directly, so the bit count starts at the first scale factor. The zero
    // bytes at the end give reads beyond the written bits something defined to return.
    void load(const BitWriter& b) {
        for (std::uint8_t x : b.bytes()) dec.reservoir->append_byte(x);
        for (int i = 0; i < 8; ++i) dec.reservoir->append_byte(0);
    }
    // The argument is a granule of channel 0, whereas the LSF fixture's g takes a channel.
    GranuleInfo& g(int gr) { return dec.side->ch[0].gr[gr]; }
    ScaleFactors& sf() { return dec.scalefactors[0]; }
};

TEST_F(Mpeg1Scalefactors, LongBlockGroupsUseSlen1ThenSlen2) {
    g(0).scalefac_compress = 15;  // slen1 4, slen2 3
    BitWriter b;
    // Bands 0 to 10 use the first length and 11 to 20 the second. The values stay below 8 to fit
    // the shorter one.
    for (int band = 0; band < 21; ++band) b.put(static_cast<std::uint32_t>(band % 8), band < 11 ? 4 : 3);
    load(b);
    // Bands 21 and 22 are not transmitted. They start at 9 to show that the read resets them to 0.
    sf().l[21] = sf().l[22] = 9;
    dec.read_scalefactors(0, 0);
    for (int band = 0; band < 21; ++band) EXPECT_EQ(sf().l[band], band % 8) << band;
    EXPECT_EQ(sf().l[21], 0);
    EXPECT_EQ(sf().l[22], 0);
    EXPECT_EQ(dec.reservoir->bit_count(), 11 * 4 + 10 * 3);
}

TEST_F(Mpeg1Scalefactors, Granule1ReusesTheGroupsScfsiMarks) {
    // The four flags stand for bands 0 to 5, 6 to 10, 11 to 15 and 16 to 20, so the first and
    // third groups are kept here.
    dec.side->ch[0].scfsi[0] = 1;
    dec.side->ch[0].scfsi[2] = 1;
    g(1).scalefac_compress = 10;  // slen1 2, slen2 3
    // Values from 100 up cannot come from a 2- or 3-bit field, so a kept band is not mistaken for
    // a read one.
    for (int band = 0; band < 21; ++band) sf().l[band] = 100 + band;  // granule 0's values
    BitWriter b;
    // Only the two groups without a flag are in the stream. If a marked group were read as well,
    // the later bands would get the wrong bits.
    for (int band = 6; band <= 10; ++band) b.put(1, 2);
    for (int band = 16; band <= 20; ++band) b.put(5, 3);
    load(b);
    dec.read_scalefactors(0, 1);
    for (int band = 0; band < 21; ++band) {
        const bool kept = band <= 5 || (band >= 11 && band <= 15);
        EXPECT_EQ(sf().l[band], kept ? 100 + band : (band <= 10 ? 1 : 5)) << band;
    }
    // Five bands of 2 bits and five of 3 bits make 25 bits; kept groups use none.
    EXPECT_EQ(dec.reservoir->bit_count(), 5 * 2 + 5 * 3);
}

TEST_F(Mpeg1Scalefactors, ScfsiIsIgnoredInGranule0AndForShortBlocks) {
    // The flags stay set for both halves of the test: granule 0 has no earlier granule to copy
    // from, and the short block in granule 1 must still be read in full.
    for (auto& s : dec.side->ch[0].scfsi) s = 1;
    g(0).scalefac_compress = 5;  // 1 and 1 bit
    BitWriter b;
    // One set bit for each of the 21 long bands.
    b.put(0x1FFFFF, 21);
    load(b);
    dec.read_scalefactors(0, 0);
    EXPECT_EQ(dec.reservoir->bit_count(), 21);

    g(1).scalefac_compress = 5;
    g(1).window_switching_flag = 1;
    g(1).block_type = 2;
    dec.read_scalefactors(0, 1);
    // Twelve short bands of three windows at 1 bit each make the 36 further bits.
    EXPECT_EQ(dec.reservoir->bit_count(), 21 + 36);
    EXPECT_EQ(sf().s[2][11], 0);  // the loaded filler was zero
}

TEST_F(Mpeg1Scalefactors, CompressZeroReadsNothing) {
    // A length of zero means the value 0, not that the old value stays, so the sevens must
    // disappear.
    for (int band = 0; band < 21; ++band) sf().l[band] = 7;
    BitWriter b;
    // Set bits would show up as nonzero factors if anything were read.
    b.put(0xFF, 8);
    load(b);
    dec.read_scalefactors(0, 0);
    for (int band = 0; band < 23; ++band) EXPECT_EQ(sf().l[band], 0);
    EXPECT_EQ(dec.reservoir->bit_count(), 0);
}

TEST_F(Mpeg1Scalefactors, MixedBlockReadsEightLongBandsThenShortBandsFrom3) {
    g(0).window_switching_flag = 1;
    g(0).block_type = 2;
    g(0).mixed_block_flag = 1;
    g(0).scalefac_compress = 12;  // slen1 3, slen2 2
    // Band 8 is the first long band outside the mixed block's long part, so its old value must
    // survive the read.
    sf().l[8] = 55;
    // Short band 12 is not transmitted and must be reset to 0 in all three windows.
    sf().s[0][12] = sf().s[1][12] = sf().s[2][12] = 9;
    BitWriter b;
    for (int band = 0; band < 8; ++band) b.put(static_cast<std::uint32_t>(band), 3);
    // The windows form the inner loop because the stream holds the three values of a band
    // together. Bands 3 to 5 use the first length, 6 to 11 the second.
    for (int band = 3; band < 12; ++band)
        for (int w = 0; w < 3; ++w) b.put(static_cast<std::uint32_t>((band + w) % 4), band < 6 ? 3 : 2);
    load(b);
    dec.read_scalefactors(0, 0);
    for (int band = 0; band < 8; ++band) EXPECT_EQ(sf().l[band], band);
    EXPECT_EQ(sf().l[8], 55);
    for (int band = 3; band < 12; ++band)
        for (int w = 0; w < 3; ++w) EXPECT_EQ(sf().s[w][band], (band + w) % 4) << band << "/" << w;
    for (int w = 0; w < 3; ++w) EXPECT_EQ(sf().s[w][12], 0);
    // The sum is 24 + 27 + 36 = 87 bits.
    EXPECT_EQ(dec.reservoir->bit_count(), 8 * 3 + 9 * 3 + 18 * 2);
}

// LSF decoders need a header for the intensity decision.
class LsfScalefactors : public ::testing::Test {
protected:
    std::optional<StageDecoder> stage;
    CLayer3Decoder* dec = nullptr;
    // Replaces the whole decoder, so a test can start afresh for each case. References taken from
    // g() or dec before the call are no longer valid after it.
    void make(std::uint32_t mode, std::uint32_t mode_extension) {
        stage.emplace(false, 0, mode, mode_extension);
        dec = stage->dec.get();
    }
    void load(const BitWriter& b) {
        for (std::uint8_t x : b.bytes()) dec->reservoir->append_byte(x);
        // The filler is ones here, so a value read past the written bits becomes nonzero.
        for (int i = 0; i < 8; ++i) dec->reservoir->append_byte(0xFF);
    }
    // The argument is a channel, as an LSF frame has one granule.
    GranuleInfo& g(int ch) { return dec->side->ch[ch].gr[0]; }
};

TEST_F(LsfScalefactors, PreflagAndLengthsFollowCompress) {
    // Joint stereo, mid/side only: no intensity positions.
    struct Case { std::uint32_t c; std::uint32_t preflag; int bits; };
    // c = 399: slen 4,4,3,3 over 6,5,5,5; 400: 0,0,0,0; 499: 4,4,3 over 6,5,7; 511: 3,2 over 11,10.
    const Case cases[] = {{399, 0, 6 * 4 + 5 * 4 + 5 * 3 + 5 * 3}, {400, 0, 0}, {499, 0, 6 * 4 + 5 * 4 + 7 * 3},
                          {500, 1, 0}, {511, 1, 11 * 3 + 10 * 2}};
    for (int ch = 0; ch < 2; ++ch)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.c);
            make(1, 2);
            // Below 400 the lengths come from c / 16 and c % 16: 399 gives 24 and 15, so 24 / 5 =
            // 4, 24 % 5 = 4, 15 / 4 = 3 and 15 % 4 = 3. From 500 on the rest is split by 3: 11
            // gives 3 and 2.
            g(ch).scalefac_compress = c.c;
            // A stale value that the read must replace, also where the result is 0.
            g(ch).preflag = 7;
            BitWriter b;
            for (int i = 0; i < 8; ++i) b.put(0, 32);
            load(b);
            dec->read_lsf_scalefactors(ch, 0);
            EXPECT_EQ(g(ch).preflag, c.preflag);
            EXPECT_EQ(dec->reservoir->bit_count(), c.bits);
        }
}

TEST_F(LsfScalefactors, IntensityRightChannelUsesHalvedCompressAndKeepsItsLowBit) {
    struct Case { std::uint32_t c; int bits; std::int32_t scale; };
    // i = c/2: 0 -> no bits; 179 -> 4,5,5 over 7,7,7; 243 -> 3,3,3 over 6,6,6,3;
    // 254 -> 3,1 over 8,8; 255 (510/511), the end of the third range -> 3,2.
    const Case cases[] = {{0, 0, 0},   {1, 0, 1},   {359, 7 * 4 + 7 * 5 + 7 * 5, 1}, {486, 6 * 3 + 6 * 3 + 6 * 3, 0},
                          {509, 8 * 3 + 8 * 1, 1}, {510, 8 * 3 + 8 * 2, 0}, {511, 8 * 3 + 8 * 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c);
        make(1, 1);
        // The halved value selects the lengths: 359 gives 179, and 179 / 36 = 4 with remainder 35,
        // which splits by 6 into 5 and 5. The bit lost in halving, 1 here, must appear in
        // lsf_intensity_scale.
        g(1).scalefac_compress = c.c;
        // This starts at 1 because the intensity ranges have to clear it.
        g(1).preflag = 1;
        BitWriter b;
        for (int i = 0; i < 8; ++i) b.put(0, 32);
        load(b);
        dec->read_lsf_scalefactors(1, 0);
        EXPECT_EQ(g(1).preflag, 0u);
        EXPECT_EQ(dec->lsf_intensity_scale, c.scale);
        EXPECT_EQ(dec->reservoir->bit_count(), c.bits);
        for (int band = 0; band < 23; ++band) EXPECT_EQ(dec->scalefactors[1].l[band], 0);
    }
    // Intensity bits in the header of a frame that is not joint stereo do
    // not make the right channel's values positions.
    make(0, 1);
    // Read as a normal value, 510 is 10 above 500, so the lengths are 10 / 3 = 3 and 10 % 3 = 1,
    // and preflag becomes 1.
    g(1).scalefac_compress = 510;
    {
        BitWriter b;
        b.put(0, 64);
        load(b);
    }
    dec->read_lsf_scalefactors(1, 0);
    EXPECT_EQ(g(1).preflag, 1u);
    EXPECT_EQ(dec->reservoir->bit_count(), 11 * 3 + 10 * 1);
    // The left channel of an intensity frame reads normal lengths.
    make(1, 3);
    // The same value as before must give the same 43 bits, though this frame has intensity
    // switched on.
    g(0).scalefac_compress = 510;
    BitWriter b;
    b.put(0, 64);
    load(b);
    dec->read_lsf_scalefactors(0, 0);
    EXPECT_EQ(g(0).preflag, 1u);
    EXPECT_EQ(dec->reservoir->bit_count(), 11 * 3 + 10 * 1);
}

TEST_F(LsfScalefactors, MixedBlockTakesSixLongValuesThenShortBandsFrom3) {
    make(0, 0);
    GranuleInfo& gi = g(0);
    gi.window_switching_flag = 1;
    gi.block_type = 2;
    gi.mixed_block_flag = 1;
    // 119 / 16 = 7 splits by 5 into 1 and 2, and 119 % 16 = 7 splits by 4 into 1 and 3.
    gi.scalefac_compress = 119;  // row 0: slen 1, 2, 1, 3 over 6, 9, 9, 9
    const std::uint32_t c = gi.scalefac_compress;
    const int slen[4] = {static_cast<int>((c / 16) / 5), static_cast<int>((c / 16) % 5), static_cast<int>((c % 16) / 4),
                         static_cast<int>(c % 4)};
    const int sizes[4] = {6, 9, 9, 9};
    BitWriter b;
    int value = 0;
    std::vector<int> sent;
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < sizes[p]; ++k) {
            // The counter runs on across the partitions, so neighbouring values differ and a
            // swapped order of bands or windows is noticed. A partition of length 0 would have to
            // read as zeros.
            const int v = slen[p] ? (++value) % (1 << slen[p]) : 0;
            b.put(static_cast<std::uint32_t>(v), slen[p]);
            sent.push_back(v);
        }
    load(b);
    dec->read_lsf_scalefactors(0, 0);
    const ScaleFactors& sf = dec->scalefactors[0];
    int m = 0;
    for (int band = 0; band < 6; ++band) EXPECT_EQ(sf.l[band], sent[m++]) << band;
    for (int band = 3; band < 12; ++band)
        for (int w = 0; w < 3; ++w) EXPECT_EQ(sf.s[w][band], sent[m++]) << band << "/" << w;
    // Six long values and 9 * 3 short ones use up all 33 sent values.
    EXPECT_EQ(m, 33);
}

}  // namespace
