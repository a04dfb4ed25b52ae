// SPDX-License-Identifier: MIT
// Taking every kind of first header (all layers, MPEG-2.5, free format) must
// not move the first frame of any stream that decodes with Layer III only:
// every stream of the test data, and damaged copies of the compliance
// streams (junk in front, the head cut away, bytes overwritten), find the
// same first frame both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "stream/header.h"
#include "stream/ibitstream.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

namespace fs = std::filesystem;

struct First {
    bool found = false;
    std::int64_t end = 0;  // file position behind the first frame
    std::uint32_t layer = 0;
    std::int32_t frame_size = 0;
    std::int32_t index = 0;
};

First first_frame(const std::string& path, bool all_kinds) {
    CIbitstream stream(path.c_str());
    stream.all_kinds = all_kinds;
    CHeader header;
    Ccrc16* crc = nullptr;
    First f;
    f.found = header.read_header(&stream, &crc);
    if (!f.found) return f;
    f.end = stream.file_handle->tell();
    f.layer = header.layer();
    f.frame_size = header.frame_size;
    f.index = stream.frame_index;
    return f;
}

std::vector<std::string> streams() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(data_path(""))) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".mp3" || ext == ".bit" || ext == ".mp2")) out.push_back(e.path().string());
    }
    return out;
}

int mixed = 0;  // streams that begin with frames of another layer

void expect_same_first_frame(const std::string& path, int& compared) {
    const First layer3 = first_frame(path, false);
    if (!layer3.found) return;  // does not decode today
    ++compared;
    CIbitstream stream(path.c_str());
    stream.all_kinds = true;
    CHeader header;
    Ccrc16* crc = nullptr;
    ASSERT_TRUE(header.read_header(&stream, &crc)) << path;
    if (header.layer() != 3 && stream.file_handle->tell() < layer3.end) {
        // A stream that begins with frames of another layer: they must lead,
        // frame after frame, to the Layer III one.
        ++mixed;
        while (stream.file_handle->tell() < layer3.end && header.read_header(&stream, &crc)) {
            EXPECT_EQ(stream.frame_index, 0 + stream.highest_frame) << path;
        }
    }
    EXPECT_EQ(stream.file_handle->tell(), layer3.end) << path;
    EXPECT_EQ(header.layer(), layer3.layer) << path;
    EXPECT_EQ(header.frame_size, layer3.frame_size) << path;
}

TEST(FirstFrame, EveryKindTakenFindsTheSameFirstFrameInTheTestData) {
    BoxCatcher boxes;
    int compared = 0;
    mixed = 0;
    for (const std::string& path : streams()) expect_same_first_frame(path, compared);
    EXPECT_GT(compared, 100);
    // The corpus's two streams that begin with Layer I or II frames.
    EXPECT_GE(mixed, 2);
}

TEST(FirstFrame, DamagedComplianceStreamsFindTheSameFirstFrame) {
    BoxCatcher boxes;
    const std::string dir = scratch_dir();
    int compared = 0;
    for (const unsigned seed : {18u, 19u, 20u, 21u, 22u, 23u})
    for (const auto& e : fs::directory_iterator(data_path("conformance"))) {
        std::mt19937 random(seed * 1000 + static_cast<unsigned>(e.path().stem().string().size()));
        if (e.path().extension() != ".bit") continue;
        const std::vector<std::uint8_t> bytes = read_file(e.path().string());
        if (bytes.size() < 4096) continue;
        std::vector<std::vector<std::uint8_t>> damaged;
        // Junk in front: random bytes with sync-like runs among them.
        std::vector<std::uint8_t> junk(3000);
        for (auto& b : junk) b = static_cast<std::uint8_t>(random() % 4 == 0 ? 0xFF : random());
        std::vector<std::uint8_t> with_junk;
        with_junk.reserve(junk.size() + bytes.size());
        with_junk.insert(with_junk.end(), junk.begin(), junk.end());
        with_junk.insert(with_junk.end(), bytes.begin(), bytes.end());
        damaged.push_back(std::move(with_junk));
        // The head cut away in the middle of a frame.
        damaged.emplace_back(bytes.begin() + 777, bytes.end());
        // Bytes overwritten at random across the first frames.
        damaged.push_back(bytes);
        for (int k = 0; k < 40; ++k) damaged.back()[random() % 4096] = static_cast<std::uint8_t>(random());
        for (std::size_t d = 0; d < damaged.size(); ++d) {
            const std::string path = dir + "/" + e.path().stem().string() + "_" + std::to_string(d) + ".bit";
            write_file(path, damaged[d]);
            expect_same_first_frame(path, compared);
        }
    }
    EXPECT_GT(compared, 6 * 60);
}

// Layer I and II frames that take turns are one run of frames: a stream made
// of short runs of each (8 Layer I, 4 Layer II, 8 Layer I frames) begins at
// its first frame, also behind junk, not at the last run long enough alone.
TEST(FirstFrame, LayersOneAndTwoTakingTurnsBeginAtTheFirstFrame) {
    BoxCatcher boxes;
    const std::vector<std::uint8_t> bytes = read_file(data_path("layers/mix_l1_l2_l1_32k_stereo.mp2"));
    for (const std::size_t junk : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE(junk);
        std::vector<std::uint8_t> with_junk(junk, 0x00);
        with_junk.insert(with_junk.end(), bytes.begin(), bytes.end());
        const std::string path = scratch_dir() + "/l1_l2_l1.mp2";
        write_file(path, with_junk);
        const First f = first_frame(path, true);
        ASSERT_TRUE(f.found);
        EXPECT_EQ(f.layer, 1u);
        EXPECT_EQ(f.end, static_cast<std::int64_t>(junk + 576));  // its frames are 576 bytes long
        EXPECT_EQ(f.index, 0);
        // Layer III only, nothing is taken.
        EXPECT_FALSE(first_frame(path, false).found);
    }
}

}  // namespace
}  // namespace quaver::test
