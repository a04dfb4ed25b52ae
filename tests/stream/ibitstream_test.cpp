// SPDX-License-Identifier: MIT
#include "stream/ibitstream.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "stream/header.h"
#include "stream/stream_builder.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

namespace {

using namespace quaver::test;

// ---------------------------------------------------------------------------
// Bit reader

TEST(BitReaderTest, ReadsFieldsMostSignificantFirstAcrossWords) {
    StreamBuilder b;
    b.put32(0x01234567).put32(0x89ABCDEF).put32(0x0F1E2D3C).put32(0x4B5A6978);
    const std::string path = b.write();
    CIbitstream s(path.c_str());
    ASSERT_TRUE(s.load_frame(16));
    EXPECT_EQ(s.frame_bytes, 16u);

    // Reference: the same bits one at a time.
    auto bit_at = [&](std::size_t i) { return (b.bytes[i / 8] >> (7 - i % 8)) & 1u; };
    const std::uint32_t widths[] = {0, 3, 17, 1, 12, 16, 17, 5, 9, 17, 7, 0, 14};
    std::size_t at = 0;
    for (std::uint32_t n : widths) {
        std::uint32_t expected = 0;
        for (std::uint32_t i = 0; i < n; ++i) expected = expected << 1 | bit_at(at + i);
        EXPECT_EQ(s.read_bits(n), expected) << "width " << n << " at bit " << at;
        at += n;
        EXPECT_EQ(s.word_cursor * 32 + s.bit_offset, at);
    }
}

TEST(BitReaderTest, ZeroBitsAndTheStraddleAtOffset16) {
    const std::string path = StreamBuilder().put32(0x0000FFFF).put32(0x80000000).write();
    CIbitstream s(path.c_str());
    ASSERT_TRUE(s.load_frame(8));
    EXPECT_EQ(s.read_bits(0), 0u);
    EXPECT_EQ(s.bit_offset, 0u);
    EXPECT_EQ(s.read_bits(16), 0u);
    EXPECT_EQ(s.read_bits(17), 0x1FFFFu);  // 16 ones of word 0, the top bit of word 1
    EXPECT_EQ(s.word_cursor, 1u);
    EXPECT_EQ(s.bit_offset, 1u);
}

TEST(BitReaderTest, LoadFrameRefusesBodiesTheBufferCannotHold) {
    const std::string path = StreamBuilder().fill(4000, 0x22).write();
    CIbitstream s(path.c_str());
    EXPECT_FALSE(s.load_frame(static_cast<std::int32_t>(quaver::stream::kFrameBufferBytes) + 1));
    EXPECT_FALSE(s.load_frame(-5));
    EXPECT_FALSE(s.skip_frame_data(static_cast<std::int32_t>(quaver::stream::kFrameBufferBytes) + 1));
    EXPECT_FALSE(s.skip_frame_data(-1));
    EXPECT_EQ(s.file_handle->tell(), 0) << "a refused length must read nothing";
    EXPECT_TRUE(s.load_frame(static_cast<std::int32_t>(quaver::stream::kFrameBufferBytes)));
}

TEST(BitReaderTest, ShortBodyKeepsWhatArrivedAndReportsFailure) {
    const std::string path = StreamBuilder().fill(30, 0x33).write();
    CIbitstream s(path.c_str());
    ASSERT_TRUE(s.load_frame(24));
    EXPECT_FALSE(s.load_frame(12));  // only 6 bytes remain
    EXPECT_EQ(s.frame_bytes, 12u);
    EXPECT_EQ(s.frame_buffer[0], 0x33333333u);
    EXPECT_EQ(s.frame_buffer[1], 0x33330000u);
    EXPECT_EQ(s.frame_buffer[2], 0u);

    const std::string path2 = StreamBuilder().fill(10, 0x44).write("short2.mp3");
    CIbitstream t(path2.c_str());
    EXPECT_TRUE(t.skip_frame_data(20)) << "frame counting accepts a cut last frame";
}

// A damaged Layer I or II frame reads on past its body; what it finds there
// must be the same whichever frames were loaded before it, or a decoding
// that began later (a piece of -j, a seek) would hear other samples.
TEST(BitReaderTest, BitsBehindTheBodyAreZeroWhateverCameBefore) {
    const std::string path = StreamBuilder().fill(400, 0x5A).fill(6, 0x77).write();
    CIbitstream s(path.c_str());
    ASSERT_TRUE(s.load_frame(400));
    ASSERT_TRUE(s.load_frame(6));
    EXPECT_EQ(s.read_bits(32), 0x77777777u);
    EXPECT_EQ(s.read_bits(16), 0x7777u);
    for (std::size_t word = 2; word < 110; ++word) ASSERT_EQ(s.read_bits(32), 0u) << "word " << word;
}

// ---------------------------------------------------------------------------
// Header search

TEST(FrameSearchTest, JunkBeforeTheFirstFrameIsSkipped) {
    StreamBuilder b;
    b.fill(37, 0x55).frames(kL3_44k_128_Stereo, 3);
    Opened o(b);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.stream->frame_index, 0);
    EXPECT_EQ(o.position(), 37 + 417);
    EXPECT_EQ(o.count_frames(), 2);
}

TEST(FrameSearchTest, CandidateWithoutAFollowingHeaderIsRejected) {
    // A Layer III header inside junk: nothing follows it at its frame length.
    StreamBuilder b;
    b.fill(20, 0x00).put32(kL3_48k_128_Stereo).fill(500, 0x00);
    const std::size_t real = b.size();
    b.frames(kL3_44k_128_Stereo, 2, 7);
    Opened o(b);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.header.sample_frequency, 0u);
    EXPECT_EQ(o.tag(), 7u);
    EXPECT_EQ(o.position(), static_cast<std::int64_t>(real + 417));
}

TEST(FrameSearchTest, CandidateFollowedByAnotherFormatIsRejected) {
    // A 48 kHz frame followed by a 44.1 kHz one: the 48 kHz header is no start.
    StreamBuilder b;
    b.frame(kL3_48k_128_Stereo, 1).frames(kL3_44k_128_Stereo, 3, 2);
    Opened o(b);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.header.sample_frequency, 0u);
    EXPECT_EQ(o.tag(), 2u);
}

TEST(FrameSearchTest, SingleFrameEndingTheFileOrBeforeATrailingTag) {
    Opened alone(StreamBuilder().frame(kL3_48k_128_Stereo, 5));
    ASSERT_TRUE(alone.next());
    EXPECT_EQ(alone.tag(), 5u);

    StreamBuilder b;
    b.frame(kL3_48k_128_Stereo, 6).raw({'T', 'A', 'G'}).fill(125, 0x20);
    Opened id3v1(b, "id3v1.mp3");
    ASSERT_TRUE(id3v1.next());
    EXPECT_EQ(id3v1.tag(), 6u);
    EXPECT_FALSE(id3v1.next());

    StreamBuilder c;
    c.frame(kL3_48k_128_Stereo, 8).raw({'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'}).fill(40, 0);
    Opened ape(c, "ape.mp3");
    ASSERT_TRUE(ape.next());
    EXPECT_EQ(ape.tag(), 8u);
}

TEST(FrameSearchTest, OtherLayersBeforeLayerThreeAreSkippedButLaterOnesCount) {
    StreamBuilder b;
    b.frames(kL1_44k_384_Stereo, 2).frames(kL2_44k_128_Stereo, 2);
    const std::size_t first_l3 = b.size();
    b.frame(kL3_44k_128_Stereo, 1).frame(kL1_44k_384_Stereo, 2).frame(kL3_44k_128_Stereo, 3);
    Opened o(b);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.position(), static_cast<std::int64_t>(first_l3 + 417));
    EXPECT_EQ(o.header.layer(), 3u);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.header.layer(), 1u);
    EXPECT_EQ(o.header.frame_size, body_of(kL1_44k_384_Stereo));
    EXPECT_EQ(o.header.main_data_size, 0);
    EXPECT_EQ(o.tag(), 2u);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.tag(), 3u);
    EXPECT_EQ(o.stream->frame_index, 2);
}

// The channel mode may change (a stream that switches between one and two
// channels); version and sampling frequency may not.
TEST(FrameSearchTest, LaterHeadersMustRepeatVersionAndRate) {
    StreamBuilder b;
    b.frames(kL3_44k_128_Stereo, 2)
        .frame(kL3_48k_128_Stereo, 90)         // other sampling frequency
        .frame(kL3_44k_128_Stereo | 0xC0, 91)  // single channel
        .frame(0xFFF39000u, 92)                // MPEG-2
        .frame(kL3_44k_128_Stereo | 0x80, 2);  // dual channel
    Opened o(b);
    ASSERT_TRUE(o.next());
    ASSERT_TRUE(o.next());
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.tag(), 91u);
    EXPECT_EQ(o.header.mode, 3u);
    EXPECT_EQ(o.header.first_mode, 0u);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.tag(), 2u);
    EXPECT_EQ(o.header.mode, 2u);
    EXPECT_EQ(o.stream->frame_index, 3);
    EXPECT_FALSE(o.next());
}

TEST(FrameSearchTest, HeadersWithoutALengthAreNoHeaders) {
    // Free format, forbidden bit rate and reserved layer after the first
    // frame: each is passed over and the search finds the real frame after it.
    StreamBuilder b;
    b.frame(kL3_44k_128_Stereo, 1)
        .put32(0xFFFB0000u).fill(30, 0)
        .put32(0xFFFBF000u).fill(30, 0)
        .put32(0xFFF99000u).fill(30, 0)
        .frame(kL3_44k_128_Stereo, 2);
    Opened o(b);
    ASSERT_TRUE(o.next());
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.tag(), 2u);
    EXPECT_EQ(o.stream->frame_index, 1);

    // A file whose only Layer III headers are free format has no header at all.
    StreamBuilder f;
    f.put32(0xFFFB0000u).fill(400, 0).put32(0xFFFB0000u).fill(400, 0);
    Opened free(f, "free.mp3");
    EXPECT_FALSE(free.next());
    EXPECT_EQ(free.stream->frame_index, -1);
}

TEST(FrameSearchTest, MpegTwoLayerTwoFramesAreNotHalved) {
    const std::uint32_t l3 = 0xFFF38000u;  // MPEG-2 22.05 kHz, 64 kbit/s
    const std::uint32_t l2 = 0xFFF58000u;  // the same as Layer II
    StreamBuilder b;
    b.frame(l3, 1).frame(l2, 2).frame(l3, 3);
    Opened o(b);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.header.frame_size, 204);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.header.frame_size, 144 * 64000 / 22050 - 4);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.tag(), 3u);
    EXPECT_EQ(o.position(), static_cast<std::int64_t>(b.size()));
}

TEST(FrameSearchTest, NoLayerThreeHeader) {
    for (const StreamBuilder& b : {StreamBuilder().frames(kL2_44k_128_Stereo, 5),
                                   StreamBuilder().fill(3000, 0xFF), StreamBuilder()}) {
        Opened o(b);
        EXPECT_FALSE(o.next());
        EXPECT_EQ(o.stream->frame_index, -1);
        EXPECT_EQ(o.stream->highest_frame, -1);
        EXPECT_FALSE(o.header.synced);
    }
}

TEST(FrameSearchTest, TruncatedLastFrameEndsTheStream) {
    StreamBuilder b;
    b.frames(kL3_44k_128_Stereo, 3);
    b.cut(100);
    Opened o(b);
    EXPECT_EQ(o.count_frames(), 2);
    EXPECT_EQ(o.stream->frame_index, 2) << "the cut frame's header was found";

    // A cut header: the 4-byte read comes short and counts nothing.
    StreamBuilder c;
    c.frames(kL3_44k_128_Stereo, 2).raw({0xFF, 0xFB});
    Opened p(c, "cut_header.mp3");
    EXPECT_EQ(p.count_frames(), 2);
    EXPECT_EQ(p.stream->frame_index, 1);
}

// ---------------------------------------------------------------------------
// ID3v2 tags

struct TagCase {
    const char* what;
    std::vector<std::pair<std::uint32_t, bool>> tags;  // body size, footer
    std::uint32_t expected_start;
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.what; }

class Id3v2Test : public ::testing::TestWithParam<TagCase> {};

TEST_P(Id3v2Test, AudioStartsBehindTheTags) {
    StreamBuilder b;
    for (auto [size, footer] : GetParam().tags) b.id3v2(size, footer);
    ASSERT_EQ(b.size(), GetParam().expected_start);
    b.frames(kL3_44k_128_Stereo, 3, 40);
    Opened o(b);
    EXPECT_EQ(o.stream->audio_start, GetParam().expected_start) << GetParam().what;
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.tag(), 40u);
    EXPECT_EQ(o.count_frames(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Id3v2Test,
    ::testing::Values(TagCase{"no tag", {}, 0}, TagCase{"one tag", {{300, false}}, 310},
                      TagCase{"footer", {{300, true}}, 320},
                      TagCase{"syncsafe size", {{200000, false}}, 200010},
                      TagCase{"two tags", {{100, false}, {50, true}}, 180}));

TEST(Id3v2SkipTest, FramesInsideTheTagAreNotAudio) {
    // The tag holds a well-formed 48 kHz run that a plain search would lock onto.
    StreamBuilder inner;
    inner.frames(kL3_48k_128_Stereo, 3, 90);
    StreamBuilder b;
    b.raw({'I', 'D', '3', 3, 0, 0, 0, 0, static_cast<std::uint8_t>(inner.size() >> 7),
           static_cast<std::uint8_t>(inner.size() & 0x7F)})
        .raw(inner.bytes)
        .frames(kL3_44k_128_Stereo, 2, 1);
    Opened o(b);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.header.sample_frequency, 0u);
    EXPECT_EQ(o.tag(), 1u);
}

TEST(Id3v2SkipTest, TagLargerThanTheFileIsNotSkipped) {
    StreamBuilder b;
    b.raw({'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}).frames(kL3_44k_128_Stereo, 2, 3);
    Opened o(b);
    EXPECT_EQ(o.stream->audio_start, 0u);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.tag(), 3u);
}

// ---------------------------------------------------------------------------
// Seeking

TEST(SeekTest, FixedLengthSeekPlacesTheNextFrame) {
    for (std::uint32_t tag_size : {0u, 999u}) {
        StreamBuilder b;
        if (tag_size) b.id3v2(tag_size);
        b.frames(kL3_48k_128_Stereo, 10);
        Opened o(b);
        ASSERT_TRUE(o.next());
        ASSERT_TRUE(o.header.seek_frame(o.stream.get(), 6));
        EXPECT_EQ(o.stream->frame_index, 5);
        EXPECT_EQ(o.stream->highest_frame, 0);
        ASSERT_TRUE(o.next());
        EXPECT_EQ(o.stream->frame_index, 6);
        EXPECT_EQ(o.tag(), 6u) << "tag " << tag_size;
        ASSERT_TRUE(o.header.seek_frame(o.stream.get(), 0));
        ASSERT_TRUE(o.next());
        EXPECT_EQ(o.tag(), 0u);
    }
}

TEST(SeekTest, IndexedSeekForwardAndBack) {
    for (std::uint32_t tag_size : {0u, 1234u}) {
        StreamBuilder b;
        if (tag_size) b.id3v2(tag_size, true);
        for (int i = 0; i < 20; ++i)
            b.frame(kL3_44k_128_Stereo | (i % 3 == 1 ? kPadded : 0u), static_cast<std::uint16_t>(i));
        Opened o(b);
        ASSERT_TRUE(o.next());
        ASSERT_TRUE(o.next());
        // Beyond every frame seen: frames 2..13 are read on the way.
        ASSERT_TRUE(o.header.seek_frame(o.stream.get(), 13));
        EXPECT_EQ(o.stream->frame_index, 13);
        EXPECT_EQ(o.stream->highest_frame, 13);
        EXPECT_EQ(o.tag(), 13u) << "tag " << tag_size;
        EXPECT_EQ(o.header.frame_offsets[13], 5u);  // frames 1, 4, 7, 10, 13
        // Back to a frame already in the table: loaded at once.
        ASSERT_TRUE(o.header.seek_frame(o.stream.get(), 5));
        EXPECT_EQ(o.stream->frame_index, 5);
        EXPECT_EQ(o.tag(), 5u);
        ASSERT_TRUE(o.next());
        EXPECT_EQ(o.tag(), 6u);
        EXPECT_EQ(o.stream->highest_frame, 13);
        ASSERT_TRUE(o.header.seek_frame(o.stream.get(), 0));
        EXPECT_EQ(o.tag(), 0u);
        EXPECT_FALSE(o.header.seek_frame(o.stream.get(), 25)) << "past the end";
    }
}

TEST(SeekTest, IndexedSeekPastTheTableWhenLaterFramesAreShorter) {
    // Frame 0 at 192 kbit/s sizes the table for fewer frames than the file has.
    StreamBuilder b;
    b.frame(0xFFFBB000u, 0);
    for (int i = 1; i < 30; ++i) b.frame(kL3_44k_128_Stereo, static_cast<std::uint16_t>(i));
    Opened o(b);
    ASSERT_TRUE(o.next());
    ASSERT_LT(o.header.frame_offset_count, 30u);
    ASSERT_TRUE(o.header.seek_frame(o.stream.get(), 28));
    EXPECT_EQ(o.tag(), 28u);
    // Frame 27 has no table entry before it: found by counting from the start.
    ASSERT_TRUE(o.header.seek_frame(o.stream.get(), 27));
    EXPECT_EQ(o.tag(), 27u);
    EXPECT_EQ(o.stream->frame_index, 27);
}

// ---------------------------------------------------------------------------
// Construction and copies

TEST(CIbitstreamTest, OpenFailureIsToldAndEveryReadFails) {
    BoxCatcher boxes;
    const std::string missing = scratch_dir() + "/missing.mp3";
    CIbitstream s(missing.c_str());
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.texts()[0], "Error opening file: " + missing);
    EXPECT_STREQ(s.file_name, missing.c_str());
    std::uint32_t h = 0;
    EXPECT_FALSE(s.find_sync(h, 0));
    EXPECT_FALSE(s.load_frame(10));
    EXPECT_EQ(s.file_size(), 0u);
    EXPECT_EQ(s.frame_index, -1);

    CIbitstream none;
    EXPECT_EQ(none.file_handle, nullptr);
    EXPECT_FALSE(none.find_sync(h, 0));
    EXPECT_STREQ(none.file_name, "");
}

TEST(CIbitstreamTest, OverlongNameIsRefusedNotCut) {
    const std::string dir = scratch_dir();
    std::string name = dir + "/";
    name += std::string(quaver::platform::kMaxPath - 1 - name.size(), 'a');
    const std::string longer = name + "b";
    BoxCatcher boxes;
    CIbitstream s(longer.c_str());
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_NE(boxes.texts()[0].find("longer than"), std::string::npos);
    EXPECT_STREQ(s.file_name, "");
    std::uint32_t h = 0;
    EXPECT_FALSE(s.find_sync(h, 0));
}

TEST(CIbitstreamTest, CopySharesTheFileAndNeverClosesIt) {
    Opened o(StreamBuilder().frames(kL3_44k_128_Stereo, 4));
    ASSERT_TRUE(o.next());
    {
        CIbitstream copy(*o.stream);
        EXPECT_TRUE(copy.shares_handle);
        EXPECT_FALSE(o.stream->shares_handle);
        EXPECT_EQ(copy.frame_index, 0);
        EXPECT_EQ(copy.frame_buffer, o.stream->frame_buffer);
        EXPECT_EQ(copy.sync_pattern, o.stream->sync_pattern);
        CIbitstream assigned;
        assigned = *o.stream;
        EXPECT_TRUE(assigned.shares_handle);
    }
    EXPECT_TRUE(o.next()) << "the original still reads after its copies are gone";
    EXPECT_EQ(o.stream->frame_index, 1);
}

}  // namespace
