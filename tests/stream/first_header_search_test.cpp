// SPDX-License-Identifier: MIT
// The first-header search reads the file in pieces; a header may straddle two
// of them, a rejected candidate may sit at the end of one, and an input that
// has no size must not be searched forever.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "stream/ibitstream.h"
#include "stream_builder.h"
#include "support/message_boxes.h"

namespace {

using namespace quaver::test;
using quaver::stream::kFirstSearchPiece;

struct JunkCase {
    const char* name;
    std::size_t junk;  // bytes of 0x00 in front of the first frame
    bool false_candidate_at_end;  // the junk ends in a Layer III header no frame follows
};

class FirstHeaderSearch : public ::testing::TestWithParam<JunkCase> {};

// Whatever the junk, frame 0 is the first real frame and the stream stands
// just behind its body, as the byte-by-byte search left it.
TEST_P(FirstHeaderSearch, FindsTheFirstFrameBehindTheJunk) {
    const JunkCase& c = GetParam();
    StreamBuilder b;
    b.fill(c.junk, 0x00);
    if (c.false_candidate_at_end) {
        b.cut(8).put32(kL3_48k_128_Stereo).fill(4, 0x00);
    }
    b.frames(kL3_44k_128_Stereo, 3, 0x0100);
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{5}}) {
        SCOPED_TRACE(chunk == 0 ? "whole reads" : "5-byte system reads");
        quaver::platform::set_file_faults({.read_chunk = chunk});
        Opened o(b);
        ASSERT_TRUE(o.next());
        quaver::platform::clear_file_faults();
        EXPECT_EQ(o.tag(), 0x0100u);
        EXPECT_EQ(o.stream->frame_index, 0);
        EXPECT_EQ(o.position(), static_cast<std::int64_t>(c.junk + 4 + body_of(kL3_44k_128_Stereo)));
        EXPECT_EQ(o.count_frames(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Junk, FirstHeaderSearch,
    ::testing::Values(JunkCase{"none", 0, false}, JunkCase{"one_byte", 1, false},
                      JunkCase{"header_straddles_piece_3", kFirstSearchPiece - 3, false},
                      JunkCase{"header_straddles_piece_1", kFirstSearchPiece - 1, false},
                      JunkCase{"header_on_piece", kFirstSearchPiece, false},
                      JunkCase{"several_pieces", 3 * kFirstSearchPiece + 7, false},
                      JunkCase{"false_candidate_on_boundary", kFirstSearchPiece + 2, true},
                      JunkCase{"false_candidate_early", 40, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstHeaderSearchTest, ReadErrorEndsTheSearchAndIsToldOnce) {
    BoxCatcher boxes;
    StreamBuilder b;
    b.fill(2 * kFirstSearchPiece, 0x00).frames(kL3_44k_128_Stereo, 2);
    const std::string path = b.write();
    CIbitstream stream(path.c_str());
    quaver::platform::set_file_faults({.read_budget = static_cast<std::int64_t>(kFirstSearchPiece)});
    std::uint32_t h = 0;
    EXPECT_FALSE(stream.find_sync(h, 0));
    EXPECT_FALSE(stream.find_sync(h, 0));
    quaver::platform::clear_file_faults();
    EXPECT_EQ(stream.frame_index, -1);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Error reading file: " + path});
}

// A device that never ends gives up after the limit, with a message that says so.
TEST(FirstHeaderSearchTest, InputWithoutASizeGivesUpAfterTheLimit) {
    BoxCatcher boxes;
    CIbitstream stream("/dev/zero");
    ASSERT_TRUE(stream.file_handle && stream.file_handle->is_open());
    std::uint32_t h = 0;
    EXPECT_FALSE(stream.find_sync(h, 0));
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_NE(boxes.texts()[0].find("first 16 MiB of /dev/zero"), std::string::npos);
}

}  // namespace
