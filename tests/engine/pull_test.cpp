// SPDX-License-Identifier: MIT
// The pull interface: pieces of any size give the bytes a conversion writes,
// the bookkeeping between calls, and the loose ends around open and close.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_test_util.h"
#include "res/strings.h"
#include "stream/args.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

class PullTest : public ::testing::Test {
 protected:
    void TearDown() override { Mp3Close(nullptr); }
};

// Pulls the whole open stream in pieces of `piece` bytes.
std::vector<std::uint8_t> pull_all(const std::string& name, unsigned piece) {
    MPEG_Args* block = Mp3Open(data_path(name).c_str());
    EXPECT_NE(block, nullptr) << name;
    std::vector<std::uint8_t> all;
    std::vector<char> buffer(piece);
    for (;;) {
        const unsigned got = GetNextBuffer(buffer.data(), piece);
        EXPECT_LE(got, piece);
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        if (got < piece) break;
    }
    EXPECT_EQ(GetNextBuffer(buffer.data(), piece), 0u);  // the end stays the end
    EXPECT_EQ(Mp3Close(block), 1);
    return all;
}

TEST_F(PullTest, AnyPieceSizeGivesTheBytesAConversionWrites) {
    // MPEG-1 and MPEG-2, one and two channels, and a stream that switches layers.
    for (const char* name : {"l3_44k_js_128_cbr.mp3", "l3_44k_mono_64_cbr.mp3", "l3_22k_js_vbr_v5.mp3",
                             "l3_24k_mono_48_crc.mp3", "l3_l2_l3_switch_44k_mono.mp3"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> converted = convert_to_pcm(name);
        ASSERT_FALSE(converted.empty());
        for (const unsigned piece : {1u, 7u, 4608u, 1000000u}) {
            SCOPED_TRACE(piece);
            EXPECT_TRUE(pull_all(name, piece) == converted);
        }
    }
}

// What is left of the frame decoded last is handed out first; a frame is
// decoded only when a request needs more. The frames decoded show in the
// block's frame_index, and every byte is the conversion's byte at its place.
TEST_F(PullTest, BookkeepingBetweenCalls) {
    const std::vector<std::uint8_t> converted = convert_to_pcm(kFile44);
    constexpr std::uint32_t kFrame = 2304;  // one channel, MPEG-1
    ASSERT_EQ(converted.size(), std::size_t{kFrames44} * kFrame);
    MPEG_Args* block = Mp3Open(data_path(kFile44).c_str());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->OutputMode, 3);
    const std::int32_t first_index = block->Stream->frame_index;

    std::vector<std::uint8_t> pulled;
    auto pull = [&](unsigned n) {
        std::vector<char> buf(n + 1);
        const unsigned got = GetNextBuffer(buf.data(), n);
        pulled.insert(pulled.end(), buf.begin(), buf.begin() + got);
        return got;
    };
    EXPECT_EQ(pull(0), 0u);  // changes nothing
    EXPECT_EQ(block->Stream->frame_index, first_index);

    // Less than what is left of the frame: copied only, nothing decoded.
    EXPECT_EQ(pull(100), 100u);
    EXPECT_EQ(block->Stream->frame_index, first_index);

    // Exactly what is left: the frame is emptied, still nothing decoded.
    EXPECT_EQ(pull(kFrame - 100), kFrame - 100);
    EXPECT_EQ(block->Stream->frame_index, first_index);

    // Across frames: as many as needed, the rest of the last kept for later.
    EXPECT_EQ(pull(2 * kFrame + 10), 2 * kFrame + 10);
    EXPECT_EQ(block->Stream->frame_index, first_index + 3);
    EXPECT_EQ(pull(kFrame - 10), kFrame - 10);
    EXPECT_EQ(block->Stream->frame_index, first_index + 3);
    // The next byte needs the next frame.
    EXPECT_EQ(pull(1), 1u);
    EXPECT_EQ(block->Stream->frame_index, first_index + 4);

    ASSERT_EQ(pulled.size(), 4 * std::size_t{kFrame} + 1);
    EXPECT_TRUE(std::equal(pulled.begin(), pulled.end(), converted.begin()));
}

TEST_F(PullTest, LooseEndsAreSafe) {
    BoxCatcher boxes;
    char buf[16];
    // Nothing open.
    EXPECT_EQ(GetNextBuffer(buf, sizeof buf), 0u);
    EXPECT_EQ(Mp3Close(nullptr), 1);
    EXPECT_TRUE(boxes.texts().empty());

    // No Layer III header: told, and nothing is left open.
    EXPECT_EQ(Mp3Open(data_path("corpus/empty.mp3").c_str()), nullptr);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"Error getting header"}));
    expect_engine_empty();

    // Closing another block: refused and told; the open stream stays.
    MPEG_Args* block = Mp3Open(data_path(kFile44).c_str());
    ASSERT_NE(block, nullptr);
    MPEG_Args other(data_path(kFile44).c_str(), "");
    EXPECT_EQ(Mp3Close(&other), 0);
    EXPECT_EQ(boxes.texts().back(), res::load_string(res::IDS_CLOSE_FAILED));
    EXPECT_EQ(GetNextBuffer(buf, sizeof buf), sizeof buf);

    // A second open replaces the first stream entirely: two channels now,
    // from the start of the new file.
    const std::vector<std::uint8_t> stereo = convert_to_pcm("l3_44k_js_128_cbr.mp3");
    ASSERT_GE(stereo.size(), 3 * 4608u);
    MPEG_Args* second = Mp3Open(data_path("l3_44k_js_128_cbr.mp3").c_str());
    ASSERT_NE(second, nullptr);
    std::vector<char> frames(3 * 4608);
    ASSERT_EQ(GetNextBuffer(frames.data(), 3 * 4608), 3 * 4608u);
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), stereo.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    EXPECT_EQ(Mp3Close(&other), 0);  // still not the open one
    EXPECT_EQ(GetNextBuffer(buf, sizeof buf), sizeof buf);

    // A stop request on the block makes the close say "Done".
    second->StopRequest = true;
    EXPECT_EQ(Mp3Close(second), 1);
    EXPECT_EQ(boxes.texts().back(), res::load_string(res::IDS_DONE));
    expect_engine_empty();
}

TEST_F(PullTest, RefusedWhileAWorkerRuns) {
    auto log = std::make_shared<OutputLog>();
    MessageLog messages;
    MPEG_Args block(data_path(kFile44).c_str(), "");
    block.Mutex = platform::create_mutex("m");
    block.OutputMode = 7;  // keeps the output installed below
    block.KeepOutput = true;
    auto out = std::make_unique<RecordingOutput>(log, block.Stream.get());
    RecordingOutput& recording = *out;
    engine::install_output(std::move(out));

    BoxCatcher boxes;
    MPEG_Args* opened = reinterpret_cast<MPEG_Args*>(1);
    unsigned pulled = 1;
    recording.on_commit = [&](std::size_t n) {
        if (n != 1) return;
        char buf[8];
        opened = Mp3Open(data_path(kFile44).c_str());
        pulled = GetNextBuffer(buf, sizeof buf);
    };
    EXPECT_EQ(run_worker(block, messages), 0u);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(pulled, 0u);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{engine::kEngineBusy}));
    EXPECT_EQ(log->commit_frames.size(), static_cast<std::size_t>(kFrames44));  // the worker went on
}

}  // namespace
}  // namespace quaver::test
