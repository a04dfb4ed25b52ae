// The pull interface: pieces of any size give the bytes a conversion writes,
// the bookkeeping between calls, and the loose ends around open and close.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_test_util.h"
#include "layer3/layer3_decoder.h"
#include "output/wave_file_buffer.h"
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

TEST_F(PullTest, BookkeepingBetweenCalls) {
    MPEG_Args* block = Mp3Open(data_path(kFile44).c_str());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pull_args.get(), block);
    EXPECT_EQ(block->OutputMode, 3);
    const std::uint32_t frame = static_cast<CWaveFileBuffer*>(current_output.get())->PcmBytes();
    ASSERT_EQ(frame, 2304u);
    const std::int32_t first_index = block->Stream->frame_index;

    char buf[3 * 2304];
    EXPECT_EQ(GetNextBuffer(buf, 0), 0u);  // changes nothing
    EXPECT_EQ(pull_offset + pull_bytes_left, pull_bytes_left == 0 ? 0u : frame);

    // Less than what is left of the frame: copied only, nothing decoded.
    const std::uint32_t left = pull_bytes_left;
    ASSERT_GT(left, 100u);
    EXPECT_EQ(GetNextBuffer(buf, 100), 100u);
    EXPECT_EQ(block->Stream->frame_index, first_index);
    EXPECT_EQ(pull_offset, 100u);
    EXPECT_EQ(pull_bytes_left, left - 100);

    // Exactly what is left: the frame is emptied, still nothing decoded.
    EXPECT_EQ(GetNextBuffer(buf, pull_bytes_left), left - 100);
    EXPECT_EQ(block->Stream->frame_index, first_index);
    EXPECT_EQ(pull_bytes_left, 0u);

    // Across frames: as many as needed, the rest of the last kept for later.
    EXPECT_EQ(GetNextBuffer(buf, 2 * 2304 + 10), 2 * 2304u + 10);
    EXPECT_GE(block->Stream->frame_index, first_index + 3);
    EXPECT_EQ(pull_offset, 10u);
    EXPECT_EQ(pull_offset + pull_bytes_left, frame);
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
    EXPECT_EQ(pull_args, nullptr);
    EXPECT_EQ(current_output, nullptr);
    EXPECT_EQ(GetNextBuffer(buf, sizeof buf), 0u);

    // Closing another block: refused and told; the open stream stays.
    MPEG_Args* block = Mp3Open(data_path(kFile44).c_str());
    ASSERT_NE(block, nullptr);
    MPEG_Args other(data_path(kFile44).c_str(), "");
    EXPECT_EQ(Mp3Close(&other), 0);
    EXPECT_EQ(boxes.texts().back(), res::load_string(res::IDS_CLOSE_FAILED));
    EXPECT_EQ(GetNextBuffer(buf, sizeof buf), sizeof buf);

    // A second open replaces the first stream entirely.
    MPEG_Args* second = Mp3Open(data_path("l3_44k_js_128_cbr.mp3").c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(pull_args.get(), second);
    EXPECT_NE(right_filter, nullptr);
    EXPECT_EQ(GetNextBuffer(buf, sizeof buf), sizeof buf);

    // A stop request on the block makes the close say "Done".
    second->StopRequest = true;
    EXPECT_EQ(Mp3Close(second), 1);
    EXPECT_EQ(boxes.texts().back(), res::load_string(res::IDS_DONE));
    EXPECT_EQ(pull_args, nullptr);
    EXPECT_EQ(left_filter, nullptr);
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
    current_output = std::move(out);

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
