// SPDX-License-Identifier: MIT
#include "stream/header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "stream/ibitstream.h"
#include "stream/stream_builder.h"
#include "support/test_support.h"

namespace {

using namespace quaver::test;
using quaver::stream::frame_length_of;

// One raw header word and the lengths expected from it. frame_size is the body without the 4
// header bytes, and -1 if the header gives no length; main_data_size is what the side information
// and the checksum word leave of it.
struct LengthCase {
    const char* what;
    std::uint32_t header;
    std::int32_t frame_size;
    std::int32_t main_data_size;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LengthCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.what; }

class FrameLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameLengthTest, BodyAndMainDataLength) {
    const LengthCase& c = GetParam();
    const auto len = frame_length_of(c.header);
    EXPECT_EQ(len.frame_size, c.frame_size) << c.what;
    // A frame that cannot be measured holds no main data either.
    EXPECT_EQ(len.main_data_size, c.main_data_size) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameLengthTest,
    ::testing::Values(
        LengthCase{"MPEG-1 L3 128k 44.1 stereo", 0xFFFB9000u, 413, 381},
        LengthCase{"MPEG-1 L3 128k 44.1 stereo padded", 0xFFFB9200u, 414, 382},
        LengthCase{"MPEG-1 L3 32k 32 mono protected", 0xFFFA18C0u, 140, 121},
        LengthCase{"MPEG-2 L3 64k 22.05 mono protected", 0xFFF280C0u, 204, 193},
        LengthCase{"MPEG-2 L3 160k 16 stereo", 0xFFF3E800u, 716, 699},
        LengthCase{"MPEG-1 L1 384k 48", 0xFFFFC400u, 380, 0},
        LengthCase{"MPEG-1 L1 32k 44.1 padded", 0xFFFF1200u, 32, 0},
        LengthCase{"MPEG-2 L1 256k 16", 0xFFF7E800u, 764, 0},
        LengthCase{"MPEG-1 L2 384k 32 padded (longest body)", 0xFFFDEA00u, 1725, 0},
        // At the lower rates only Layer III frames are halved.
        LengthCase{"MPEG-2 L2 160k 16", 0xFFF5E800u, 1436, 0},
        LengthCase{"MPEG-2 L2 8k 24 padded", 0xFFF51600u, 45, 0},
        LengthCase{"free format", 0xFFFB0000u, -1, 0},
        LengthCase{"forbidden bit rate", 0xFFFBF000u, -1, 0},
        LengthCase{"reserved layer", 0xFFF99000u, -1, 0},
        LengthCase{"reserved sampling frequency", 0xFFFB9C00u, -1, 0}));

// Two frames of `header` in a file, read once.
struct OneHeader {
    // Must be declared before stream: members are initialised in this order, and the stream opens
    // the file that the initialiser of path has just written.
    std::string path;
    CIbitstream stream;
    CHeader header;
    bool ok;
    // A marker that is neither null nor a real object, so a null found afterwards proves that
    // read_header wrote it. It must not be dereferenced.
    Ccrc16* crc = reinterpret_cast<Ccrc16*>(1);
    explicit OneHeader(std::uint32_t h)
        : path(StreamBuilder().frame(h).frame(h).write()), stream(path.c_str()) {
        ok = header.read_header(&stream, &crc);
    }
};

TEST(CHeaderTest, ReadHeaderDecodesEveryField) {
    // Protected, 128 kbit/s, 44.1 kHz, padded, joint stereo with mode extension
    // 2, copyright, original, emphasis 1.
    OneHeader f(0xFFFA926Du);
    ASSERT_TRUE(f.ok);
    const CHeader& h = f.header;
    EXPECT_EQ(h.layer(), 3u);
    EXPECT_EQ(h.protection_bit, 0u);
    EXPECT_EQ(h.bitrate_index(), 9u);
    EXPECT_EQ(h.padding_bit, 1u);
    EXPECT_EQ(h.mode, 1u);
    EXPECT_EQ(h.mode_extension, 2u);
    EXPECT_EQ(h.version(), MPEG1);
    EXPECT_EQ(h.sample_frequency, 0u);
    EXPECT_TRUE(h.copyright);
    EXPECT_TRUE(h.original);
    EXPECT_TRUE(h.synced);
    // The bound is four subbands per step of the mode extension, plus four: 2 * 4 + 4 = 12.
    EXPECT_EQ(h.intensity_bound, 12u);
    EXPECT_EQ(h.subband_limit, 27u);
    EXPECT_EQ(h.frame_size, 414);
    // The padded body of 414 bytes less 32 bytes of side information and the 2-byte checksum word.
    EXPECT_EQ(h.main_data_size, 380);
    // The caller receives a bare pointer to the checker that the header owns, so it is valid only
    // as long as the header keeps that checker.
    EXPECT_EQ(f.crc, h.crc_checker.get());
    EXPECT_NE(f.crc, nullptr);
    EXPECT_STREQ(h.version_string(), "MPEG1");
    EXPECT_STREQ(h.layer_string(), "3");
    EXPECT_STREQ(h.mode_string(), "Joint stereo");
    EXPECT_STREQ(h.sample_frequency_string(), "44.1 kHz");
    EXPECT_STREQ(h.bitrate_string(), "128 kb/s");
}

TEST(CHeaderTest, UnprotectedFrameDeliversNoChecker) {
    OneHeader f(kL3_48k_128_Stereo);
    ASSERT_TRUE(f.ok);
    // The pointer began as the marker 1, so null means it was cleared on purpose and not just left
    // alone.
    EXPECT_EQ(f.crc, nullptr);
    EXPECT_EQ(f.header.crc_checker, nullptr);
}

struct LimitCase {
    std::uint32_t header;
    std::uint32_t subband_limit;
    std::uint32_t intensity_bound;
};

// Names a case by its header word in hex, the form used in the table.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << std::hex << c.header; }

class SubbandLimitTest : public ::testing::TestWithParam<LimitCase> {};

// The limits are worked out for Layer III headers as well, which is what the table feeds in.
TEST_P(SubbandLimitTest, LimitAndBound) {
    OneHeader f(GetParam().header);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.header.subband_limit, GetParam().subband_limit);
    EXPECT_EQ(f.header.intensity_bound, GetParam().intensity_bound);
    // Holds for every row: a bound above the limit would point at subbands that are not there.
    EXPECT_LE(f.header.intensity_bound, f.header.subband_limit);
}

// With two channels the bit rate index is lowered by 4 to get the rate of one channel, and index 4
// counts as 1. Index 2 wraps around to a very large value and so lands among the high rates, with
// 27 subbands at 48 kHz and 30 at 44.1 kHz.
INSTANTIATE_TEST_SUITE_P(
    Table, SubbandLimitTest,
    ::testing::Values(LimitCase{0xFFFB10C0u, 8, 0},    // mono, index 1, 44.1 kHz
                      LimitCase{0xFFFB18C0u, 12, 0},   // mono, index 1, 32 kHz
                      LimitCase{0xFFFB4000u, 8, 0},    // stereo, index 4 counts as 1
                      LimitCase{0xFFFB4070u, 8, 8},    // joint, bound 16 clipped to 8
                      LimitCase{0xFFFB2400u, 27, 0},   // stereo, low index, 48 kHz
                      LimitCase{0xFFFB2000u, 30, 0},   // stereo, low index wraps, 44.1 kHz
                      LimitCase{0xFFFB8050u, 27, 8},   // joint, index 8 -> 4
                      LimitCase{0xFFFBE040u, 30, 4})); // joint, index 14 -> 10

TEST(CHeaderTest, DisplayStringsFollowTheFields) {
    struct Case {
        std::uint32_t header;
        const char* version;
        const char* rate;
        const char* bitrate;
        const char* mode;
        const char* layer;
    };
    // The same two frequency bits mean different rates in each version: 01 is 24 kHz in the second
    // row and 48 kHz in the fourth. Bit rate index 0 reads as free format and 15 as forbidden.
    const Case cases[] = {
        {0xFFF30000u, "MPEG2", "22.05 kHz", "free format", "Stereo", "3"},
        {0xFFF3F4C0u, "MPEG2", "24 kHz", "forbidden", "Single channel", "3"},
        {0xFFF58880u, "MPEG2", "16 kHz", "64 kb/s", "Dual channel", "2"},
        {0xFFFFE440u, "MPEG1", "48 kHz", "448 kb/s", "Joint stereo", "1"},
        {0xFFFB1800u, "MPEG1", "32 kHz", "32 kb/s", "Stereo", "3"},
    };
    for (const Case& c : cases) {
        CHeader h;
        // Decodes the word alone, with no stream behind it, so headers that no search would accept
        // can be tested too.
        h.decode_fields(c.header);
        EXPECT_STREQ(h.version_string(), c.version) << std::hex << c.header;
        EXPECT_STREQ(h.sample_frequency_string(), c.rate) << std::hex << c.header;
        EXPECT_STREQ(h.bitrate_string(), c.bitrate) << std::hex << c.header;
        EXPECT_STREQ(h.mode_string(), c.mode) << std::hex << c.header;
        EXPECT_STREQ(h.layer_string(), c.layer) << std::hex << c.header;
    }
    // Both the layer bits and the frequency bits hold their reserved values. The strings are then
    // null, not empty, so code that shows them has to check first, and the frame duration is 0.
    CHeader reserved;
    reserved.decode_fields(0xFFF99C00u);
    EXPECT_EQ(reserved.layer_string(), nullptr);
    EXPECT_EQ(reserved.bitrate_string(), nullptr);
    EXPECT_EQ(reserved.sample_frequency_string(), nullptr);
    EXPECT_EQ(reserved.ms_per_frame(), 0.0f);
}

// The usual check input for CRCs. The result pins down the polynomial, the start value 0xFFFF and
// the bit order all at once.
TEST(Ccrc16Test, MatchesTheStandardCheckValue) {
    Ccrc16 crc;
    EXPECT_EQ(crc.crc, 0xFFFF);
    for (const char* p = "123456789"; *p; ++p) crc.feed_bits(static_cast<unsigned char>(*p), 8);
    EXPECT_EQ(crc.crc, 0xAEE7);
}

// Feeding 16 bits at once or as two bytes must give the same register, so callers may split their
// input wherever they like. Bits above the given count are ignored.
TEST(Ccrc16Test, FeedsOnlyTheLowBitsHighestFirst) {
    Ccrc16 whole;
    whole.feed_bits(0x1234, 16);
    Ccrc16 split;
    split.feed_bits(0xAB12, 8);  // only 0x12 counts
    split.feed_bits(0x34, 8);
    EXPECT_EQ(whole.crc, split.crc);
}

// The checksum word read by read_header equals the CRC of the header's last 16
// bits and the side information, for every frame of two protected files.
TEST(Ccrc16Test, AgreesWithProtectedFilesFrameByFrame) {
    for (const char* name : {"l3_32k_js_128_crc.mp3", "l3_24k_mono_48_crc.mp3"}) {
        const std::string path = data_path(name);
        const auto bytes = read_file(path);
        // Fatal, because the loop below indexes into these bytes.
        ASSERT_FALSE(bytes.empty()) << path;
        CIbitstream stream(path.c_str());
        CHeader header;
        Ccrc16* slot = nullptr;
        int frames = 0;
        while (header.read_header(&stream, &slot)) {
            ASSERT_EQ(header.protection_bit, 0u);
            ASSERT_EQ(slot, header.crc_checker.get());
            const auto start = static_cast<std::size_t>(stream.file_handle->tell()) -
                               static_cast<std::size_t>(header.frame_size) - 4;
            // Length of the side information: 32 bytes for two channels and 17 for one in MPEG-1,
            // 17 and 9 at the lower rates. Mode 3 is single channel.
            const std::size_t side = header.version() == MPEG1 ? (header.mode == 3 ? 17 : 32)
                                                               : (header.mode == 3 ? 9 : 17);
            Ccrc16 crc;
            // The checksum covers header bytes 2 and 3, then the side information. Bytes 4 and 5
            // are the checksum word itself and are left out, hence the offset of 6 in the loop.
            crc.feed_bits(bytes[start + 2], 8);
            crc.feed_bits(bytes[start + 3], 8);
            for (std::size_t i = 0; i < side; ++i) crc.feed_bits(bytes[start + 6 + i], 8);
            EXPECT_EQ(header.checksum, crc.crc) << name << " frame " << frames;
            // The checksum word is gone: the reader continues at the side information.
            EXPECT_EQ(stream.read_bits(8), bytes[start + 6]);
            ++frames;
        }
        // Makes sure the loop really ran; a file that gave no frames would otherwise pass
        // unnoticed.
        EXPECT_GT(frames, 20) << name;
    }
}

// Every third frame is padded, beginning with frame 1. Entry k must hold the number of padded
// frames up to and including frame k: 0, 1, 1, 1, 2 and so on.
TEST(CHeaderTest, FrameOffsetTableCountsPaddedFrames) {
    StreamBuilder b;
    const int kFrames = 12;
    for (int i = 0; i < kFrames; ++i)
        b.frame(kL3_44k_128_Stereo | (i % 3 == 1 ? kPadded : 0u), static_cast<std::uint16_t>(i));
    Opened o(b);
    ASSERT_TRUE(o.next());
    ASSERT_NE(o.header.frame_offsets, nullptr);
    // The table is sized from the file and the unpadded frame length: 12 * 417 + 4 padding bytes
    // is 5008, and 5008 / 417 gives 12.
    EXPECT_EQ(o.header.frame_offset_count, b.size() / 417);
    std::uint32_t padded = 0;
    for (int k = 0; k < kFrames; ++k) {
        // Frame 0 was already read above, to make the table exist, so only the later entries need
        // another read.
        if (k > 0) {
            ASSERT_TRUE(o.next());
        }
        if (k % 3 == 1) ++padded;
        ASSERT_LT(static_cast<std::uint32_t>(k), o.header.frame_offset_count);
        EXPECT_EQ(o.header.frame_offsets[k], padded) << k;
    }
}

// At 48 and 32 kHz these frames come out at whole byte lengths, 384 and 288, so there is no
// padding to keep count of. The pointer is null then, and users of the table must allow for that.
TEST(CHeaderTest, NoOffsetTableOutsideThe44kFamily) {
    for (std::uint32_t h : {kL3_48k_128_Stereo, kL3_32k_64_Mono}) {
        Opened o(StreamBuilder().frames(h, 3));
        ASSERT_TRUE(o.next());
        EXPECT_EQ(o.header.frame_offsets, nullptr);
        EXPECT_EQ(o.header.frame_offset_count, 0u);
    }
}

TEST(CHeaderTest, EstimatesCountFromTheFirstAudioByte) {
    // 48 kHz, 128 kbit/s: 384-byte frames of 24 ms.
    for (const std::uint32_t tag : {0u, 20000u}) {
        SCOPED_TRACE(tag ? "behind a tag" : "no tag");
        StreamBuilder b;
        if (tag) b.id3v2(tag);
        Opened o(b.frames(kL3_48k_128_Stereo, 50));
        ASSERT_TRUE(o.next());
        // 50 frames of 384 bytes are 19200 bytes. If the 20000-byte tag were counted as audio, the
        // estimate would rise by 52 frames.
        EXPECT_EQ(o.header.estimated_frame_count(o.stream.get()), 50u);
        EXPECT_FLOAT_EQ(o.header.ms_per_frame(), 24.0f);
        EXPECT_FLOAT_EQ(o.header.estimated_ms(o.stream.get()), 1200.0f);
    }
}

TEST(CHeaderTest, EstimateIgnoresThePaddingByte) {
    // Frame 0 padded: the unpadded length (417) divides the file size.
    StreamBuilder b;
    // The file is 418 + 9 * 417 = 4171 bytes long. Divided by 417 that gives the true 10 frames;
    // dividing by the padded length of frame 0, 418, would give 9.
    b.frame(kL3_44k_128_Stereo | kPadded).frames(kL3_44k_128_Stereo, 9);
    Opened o(b);
    ASSERT_TRUE(o.next());
    EXPECT_EQ(o.header.estimated_frame_count(o.stream.get()), b.size() / 417);
    EXPECT_FLOAT_EQ(o.header.estimated_ms(o.stream.get()),
                    static_cast<float>(26.12245 * static_cast<double>(b.size() / 417)));
}

TEST(CHeaderTest, CopiesOwnTheirTables) {
    const std::string path = StreamBuilder().frames(0xFFFA9000u, 4).write();  // protected 44.1
    CIbitstream stream(path.c_str());
    // Kept on the heap so that the original can be destroyed while the copy is still in use.
    auto header = std::make_unique<CHeader>();
    Ccrc16* crc = nullptr;
    ASSERT_TRUE(header->read_header(&stream, &crc));
    CHeader copy(*header);
    ASSERT_NE(copy.frame_offsets, nullptr);
    // Different addresses with equal contents show a deep copy; sharing the storage would leave
    // the copy dangling after the reset below.
    EXPECT_NE(copy.frame_offsets.get(), header->frame_offsets.get());
    EXPECT_EQ(copy.frame_offset_count, header->frame_offset_count);
    ASSERT_NE(copy.crc_checker, nullptr);
    EXPECT_NE(copy.crc_checker.get(), header->crc_checker.get());
    EXPECT_EQ(copy.crc_checker->crc, header->crc_checker->crc);
    header.reset();  // the copy must not depend on the original's storage
    EXPECT_EQ(copy.frame_offsets[0], 0u);
    EXPECT_EQ(copy.frame_size, 413);
}

// Scanning steps from header to header with neither a checker slot nor anything else to fill in.
// It still finds the first frame behind the 11 junk bytes and moves the frame index along.
TEST(CHeaderTest, ScanFrameCountsWithoutLoading) {
    StreamBuilder b;
    b.fill(11, 0x00).frames(kL3_44k_128_Stereo, 6);
    b.cut(50);  // the last frame is cut: counting still takes it
    Opened o(b);
    int frames = 0;
    while (o.header.scan_frame(o.stream.get(), nullptr, nullptr)) ++frames;
    EXPECT_EQ(frames, 6);
    EXPECT_TRUE(o.header.synced);
    // Nothing but the position may change: no offset table is built, and the bit reader's cursor
    // stays at 0 because no frame body was loaded.
    EXPECT_EQ(o.header.frame_offsets, nullptr);
    EXPECT_EQ(o.stream->frame_index, 5);
    EXPECT_EQ(o.stream->word_cursor, 0u);
}

}  // namespace
