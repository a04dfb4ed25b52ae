// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "layer3_test_util.h"

namespace {

using namespace quaver::layer3::test;

// Distinct values in every field the stream carries for this layout.
SideInfo sample_side_info(bool mpeg1, int channels) {
    // Fields not set below stay zero, which is also what the reader must give for fields that are
    // not transmitted.
    SideInfo si{};
    // The values use the top bit of their field, 9 bits wide for MPEG-1 and 8 for LSF, so a field
    // read too narrow loses a bit.
    si.main_data_begin = mpeg1 ? 0x1A5 : 0xA5;
    // The width depends on version and channels: 5 or 3 bits for MPEG-1 mono or stereo, 1 or 2 for
    // LSF.
    si.private_bits = mpeg1 ? (channels == 1 ? 0x15 : 0x5) : (channels == 1 ? 1 : 2);
    // The flags alternate, and the second channel has the opposite pattern, so swapped channels do
    // not go unnoticed.
    for (int ch = 0; ch < channels; ++ch)
        for (int k = 0; k < 4; ++k) si.ch[ch].scfsi[k] = mpeg1 ? (k + ch) % 2 : 0;
    for (int gr = 0; gr < (mpeg1 ? 2 : 1); ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            GranuleInfo& g = si.ch[ch].gr[gr];
            // A number from 0 to 3 that differs for each granule and channel and is mixed into
            // most of the fields.
            const std::uint32_t n = static_cast<std::uint32_t>(2 * gr + ch);
            g.part2_3_length = 0xABC - n;
            g.big_values = 0x123 + n;
            g.global_gain = 0xC3 - n;
            g.scalefac_compress = mpeg1 ? 9 + n : 0x1B7 - n;
            // Granule 0 of channel 1 and granule 1 of channel 0 are switched, so n is 1 or 2 in
            // the first branch and 0 or 3 in the second.
            g.window_switching_flag = static_cast<std::uint32_t>((gr + ch) % 2);
            if (g.window_switching_flag) {
                g.block_type = n == 1 ? 2 : 1;
                g.mixed_block_flag = n == 1 ? 0 : 1;
                g.table_select[0] = 17 + n;
                g.table_select[1] = 29 - n;
                g.subblock_gain[0] = 1;
                g.subblock_gain[1] = 6;
                g.subblock_gain[2] = 3 + n / 2;
                // A switched granule does not transmit its region counts. The reader must fill in
                // 8 for pure short blocks and 7 otherwise, with the second count bringing the sum
                // to 20: 8 + 12 or 7 + 13.
                g.region0_count = n == 1 ? 8 : 7;
                g.region1_count = 20 - g.region0_count;
            } else {
                g.table_select[0] = 5 + n;
                g.table_select[1] = 31;
                g.table_select[2] = 13 - n;
                g.region0_count = 11 + n;
                g.region1_count = 5 - n;
            }
            // LSF side information has no preflag bit, so the expected value there is 0.
            g.preflag = mpeg1 ? (n + 1) % 2 : 0;
            g.scalefac_scale = n % 2;
            g.count1table_select = (n + 1) % 2;
        }
    return si;
}

// EXPECT is used rather than ASSERT so that one misread field does not hide the others; several
// wrong in a row point to a wrong width.
void expect_same(const GranuleInfo& a, const GranuleInfo& b) {
    EXPECT_EQ(a.part2_3_length, b.part2_3_length);
    EXPECT_EQ(a.big_values, b.big_values);
    EXPECT_EQ(a.global_gain, b.global_gain);
    EXPECT_EQ(a.scalefac_compress, b.scalefac_compress);
    EXPECT_EQ(a.window_switching_flag, b.window_switching_flag);
    EXPECT_EQ(a.block_type, b.block_type);
    EXPECT_EQ(a.mixed_block_flag, b.mixed_block_flag);
    EXPECT_EQ(a.table_select[0], b.table_select[0]);
    EXPECT_EQ(a.table_select[1], b.table_select[1]);
    EXPECT_EQ(a.table_select[2], b.table_select[2]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.subblock_gain[i], b.subblock_gain[i]);
    EXPECT_EQ(a.region0_count, b.region0_count);
    EXPECT_EQ(a.region1_count, b.region1_count);
    EXPECT_EQ(a.preflag, b.preflag);
    EXPECT_EQ(a.scalefac_scale, b.scalefac_scale);
    EXPECT_EQ(a.count1table_select, b.count1table_select);
}

struct Layout {
    bool mpeg1;
    std::uint32_t mode;
    int channels;
    // Size of the side information alone, without header or main data.
    std::uint32_t bytes;
};

void PrintTo(const Layout& p, std::ostream* os) {
    *os << (p.mpeg1 ? "MPEG-1" : "LSF") << " mode=" << p.mode << " bytes=" << p.bytes;
}

class SideInfoLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(SideInfoLayout, EveryFieldHasItsWidth) {
    const Layout& p = GetParam();
    const SideInfo want = sample_side_info(p.mpeg1, p.channels);
    BitWriter w;
    put_side_info(w, want, p.mpeg1, p.channels);
    // Checks the test's own writer first. If its layout had the wrong length, the comparison with
    // the reader would prove little.
    ASSERT_EQ(w.bits(), 8 * p.bytes);
    // A marker right behind the side information; reading it back later shows that the stream
    // stands at the right bit.
    w.put(0xE7, 8);  // the first main-data byte

    CHeader header;
    header.decode_fields(header_word(p.mpeg1, 0, p.mode));
    CIbitstream stream;
    load_body(stream, w.bytes());
    CLayer3Decoder dec(&stream, &header, nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(dec.read_side_info());
    EXPECT_EQ(dec.side_info_bits, 8 * p.bytes);
    EXPECT_EQ(stream.read_bits(8), 0xE7u);  // nothing more and nothing less was read

    const SideInfo& got = *dec.side;
    EXPECT_EQ(got.main_data_begin, want.main_data_begin);
    EXPECT_EQ(got.private_bits, want.private_bits);
    for (int ch = 0; ch < p.channels; ++ch) {
        // LSF streams carry no scfsi bits, so the flags are compared for MPEG-1 only.
        if (p.mpeg1) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(got.ch[ch].scfsi[k], want.ch[ch].scfsi[k]);
        }
        for (int gr = 0; gr < (p.mpeg1 ? 2 : 1); ++gr) {
            SCOPED_TRACE(testing::Message() << "gr " << gr << " ch " << ch);
            GranuleInfo expected = want.ch[ch].gr[gr];
            // A switched granule transmits two table numbers, and the third must come back as 0.
            if (expected.window_switching_flag) expected.table_select[2] = 0;
            expect_same(got.ch[ch].gr[gr], expected);
        }
    }
}

// The names are built from version and channel count alone. A second layout with the same pair,
// such as MPEG-1 joint stereo, would get a duplicate name, which googletest rejects.
INSTANTIATE_TEST_SUITE_P(Layouts, SideInfoLayout,
                         ::testing::Values(Layout{true, 3, 1, 17}, Layout{true, 0, 2, 32}, Layout{false, 3, 1, 9},
                                           Layout{false, 1, 2, 17}),
                         [](const auto& info) {
                             return std::string(info.param.mpeg1 ? "Mpeg1" : "Lsf") +
                                    (info.param.channels == 1 ? "Mono" : "Stereo");
                         });

TEST(SideInfo, SwitchedGranuleWithBlockType0IsInvalid) {
    SideInfo si = sample_side_info(true, 2);
    // The sample already switches this granule; setting the flag again keeps the test independent
    // of that.
    si.ch[1].gr[0].window_switching_flag = 1;
    si.ch[1].gr[0].block_type = 0;
    BitWriter w;
    put_side_info(w, si, true, 2);
    CHeader header;
    header.decode_fields(header_word(true, 0, 0));
    CIbitstream stream;
    load_body(stream, w.bytes());
    CLayer3Decoder dec(&stream, &header, nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(dec.read_side_info());
    // Reading stopped right after the subblock gains of that granule.
    EXPECT_EQ(dec.side_info_bits, 9u + 3 + 8 + 59 + 12 + 9 + 8 + 4 + 1 + 2 + 1 + 10 + 9);
}

TEST(SideInfo, UntransmittedFieldsAreNotLeftStale) {
    SideInfo si = sample_side_info(true, 1);
    CHeader header;
    header.decode_fields(header_word(true, 0, 3));
    CIbitstream stream;
    CLayer3Decoder dec(&stream, &header, nullptr, nullptr, nullptr, 0);
    // Old values are planted in the decoder's own record before the read, as an earlier frame
    // could leave them.
    for (auto& g : dec.side->ch[0].gr) {
        g.mixed_block_flag = 1;
        g.subblock_gain[0] = g.subblock_gain[1] = g.subblock_gain[2] = 7;
        g.table_select[2] = 30;
    }
    BitWriter w;
    put_side_info(w, si, true, 1);
    load_body(stream, w.bytes());
    ASSERT_TRUE(dec.read_side_info());
    // In the mono sample granule 0 is plain and granule 1 switched, so one read covers the fields
    // that either kind leaves out.
    const GranuleInfo& plain = dec.side->ch[0].gr[0];  // window_switching_flag 0
    EXPECT_EQ(plain.block_type, 0u);
    EXPECT_EQ(plain.mixed_block_flag, 0u);
    EXPECT_EQ(plain.subblock_gain[1], 0u);
    EXPECT_EQ(dec.side->ch[0].gr[1].table_select[2], 0u);  // switched: not transmitted
}

}  // namespace
