// SPDX-License-Identifier: MIT
// Block preparation (reinit_MPEG, Prepare), the path buffers and the
// teardown of the engine objects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_test_util.h"
#include "res/strings.h"
#include "stream/args.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

class EngineStateTest : public ::testing::Test {
 protected:
    void TearDown() override {
        engine::set_source_path("");
        engine::set_destination_path("");
        mp3Worker_Exit(0);
    }
    BoxCatcher boxes;
};

TEST_F(EngineStateTest, ReinitGivesEveryBlockTheSameMutexAndAFreshFirstFrame) {
    const std::string source = data_path(kFile44);
    ASSERT_TRUE(engine::set_source_path(source.c_str()));
    ASSERT_TRUE(engine::set_destination_path("out.wav"));

    MPEG_Args a(source.c_str(), "");
    MPEG_Args b(source.c_str(), "");
    a.StopRequest = true;
    a.Finished = true;
    a.SeekTarget = 7;
    a.SeekRequest = true;
    a.KeepOutput = true;
    a.ChannelChoice = 2;
    a.OutputMode = 2;
    // Move the stream on, so a fresh one is visible by its frame number.
    Ccrc16* crc = nullptr;
    ASSERT_TRUE(a.Header->read_header(a.Stream.get(), &crc));
    ASSERT_EQ(a.Stream->frame_index, 1);

    ASSERT_EQ(reinit_MPEG(&a), 1);
    ASSERT_EQ(reinit_MPEG(&b), 1);

    ASSERT_NE(a.Mutex, nullptr);
    EXPECT_EQ(a.Mutex.get(), b.Mutex.get());
    EXPECT_FALSE(a.StopRequest);
    EXPECT_FALSE(a.Finished);
    EXPECT_FALSE(a.SeekRequest);
    EXPECT_EQ(a.SeekTarget, 0u);
    EXPECT_FALSE(a.KeepOutput);
    EXPECT_STREQ(a.Destination, "out.wav");
    EXPECT_EQ(a.Stream->frame_index, 0);
    EXPECT_TRUE(a.Header->synced);
    // What the host chose stays.
    EXPECT_EQ(a.ChannelChoice, 2);
    EXPECT_EQ(a.OutputMode, 2);
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(EngineStateTest, ReinitWithoutAHeaderSaysSo) {
    const std::string source = data_path("corpus/random_bytes.mp3");
    ASSERT_TRUE(file_exists(source)) << "test data missing: " << source;
    ASSERT_TRUE(engine::set_source_path(source.c_str()));
    MPEG_Args block(data_path(kFile44).c_str(), "");

    EXPECT_EQ(reinit_MPEG(&block), 0);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"No header found for file: " + source}));
    EXPECT_EQ(reinit_MPEG(nullptr), 0);
}

TEST_F(EngineStateTest, PrepareReadsTheNextFrameForTheSoundDevice) {
    ASSERT_TRUE(engine::set_destination_path("x.wav"));
    platform::WaveOutHandle* shared = nullptr;
    {
        MPEG_Args block(data_path(kFile44).c_str(), "");
        MPEG_Args other(data_path(kFile44).c_str(), "");
        block.OutputMode = 2;
        block.KeepOutput = true;
        block.StopRequest = true;
        platform::WaveOutHandle* const own = block.WaveOutSlot;

        EXPECT_EQ(Prepare(&block), 1);
        EXPECT_EQ(Prepare(&other), 1);
        // One slot for every block prepared, not the block's own.
        shared = block.WaveOutSlot;
        EXPECT_NE(shared, own);
        EXPECT_EQ(other.WaveOutSlot, shared);
        EXPECT_EQ(block.OutputMode, 0);
        EXPECT_FALSE(block.KeepOutput);
        EXPECT_STREQ(block.Destination, "x.wav");
        EXPECT_EQ(block.Stream->frame_index, 1);
        EXPECT_TRUE(block.StopRequest);  // flags are the controller's
        EXPECT_EQ(block.Mutex, nullptr);

        // Walk to the end: the next Prepare has no frame left to read.
        Ccrc16* crc = nullptr;
        while (block.Header->read_header(block.Stream.get(), &crc)) {
        }
        EXPECT_EQ(Prepare(&block), 0);
        EXPECT_EQ(boxes.texts(), (std::vector<std::string>{res::load_string(res::IDS_HEADER_FAILED)}));
    }
    // The blocks have gone; the shared slot they pointed at is still ours to use.
    ASSERT_NE(shared, nullptr);
    *shared = nullptr;
    EXPECT_EQ(Prepare(nullptr), 0);
}

TEST_F(EngineStateTest, PathsThatDoNotFitAreRefusedAndLeaveTheOldName) {
    const std::string source = data_path(kFile44);
    ASSERT_TRUE(engine::set_source_path(source.c_str()));
    ASSERT_TRUE(engine::set_destination_path("kept.wav"));
    const std::string too_long(platform::kMaxPath, 'x');
    EXPECT_FALSE(engine::set_source_path(too_long.c_str()));
    EXPECT_FALSE(engine::set_destination_path(too_long.c_str()));
    ASSERT_EQ(boxes.texts().size(), 2u);
    EXPECT_EQ(boxes.texts()[0].rfind(engine::kNameTooLong, 0), 0u);
    // The block is opened from, and sent to, the names stored before.
    MPEG_Args block(data_path("l3_44k_js_128_cbr.mp3").c_str(), "");
    ASSERT_EQ(reinit_MPEG(&block), 1);
    EXPECT_EQ(std::string(block.Stream->file_name), source);
    EXPECT_STREQ(block.Destination, "kept.wav");

    const std::string longest(platform::kMaxPath - 1, 'y');
    EXPECT_TRUE(engine::set_destination_path(longest.c_str()));
    EXPECT_EQ(Prepare(&block), 1);
    EXPECT_EQ(std::string(block.Destination), longest);
    EXPECT_EQ(boxes.texts().size(), 2u);
}

TEST_F(EngineStateTest, ExitTearsDownEverythingIncludingThePullStream) {
    // An open pull stream holds every kind of engine object: filters, decoder,
    // memory output, its block, and the rest of a decoded frame.
    MPEG_Args* block = Mp3Open(data_path("l3_44k_js_128_cbr.mp3").c_str());
    ASSERT_NE(block, nullptr);
    char piece[100];
    ASSERT_EQ(GetNextBuffer(piece, sizeof piece), sizeof piece);

    mp3Worker_Exit(1);

    expect_engine_empty();
    EXPECT_EQ(Mp3Close(nullptr), 1);  // nothing open, nothing said
    EXPECT_TRUE(boxes.texts().empty());
    // The next stream starts afresh, at its first byte.
    block = Mp3Open(data_path(kFile44).c_str());
    ASSERT_NE(block, nullptr);
    std::vector<char> first(4608);
    ASSERT_EQ(GetNextBuffer(first.data(), 4608), 4608u);
    const std::vector<std::uint8_t> pcm = convert_to_pcm(kFile44);  // closes the pull stream
    ASSERT_GE(pcm.size(), 4608u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), pcm.begin(), [](char a, std::uint8_t b) {
        return static_cast<std::uint8_t>(a) == b;
    }));
    expect_engine_empty();

    // The abort flag asks the output to stop before it goes; a plain end
    // does not. With nothing to tear down, there is nothing to do.
    for (const int abort : {1, 0}) {
        SCOPED_TRACE(abort);
        auto log = std::make_shared<OutputLog>();
        engine::install_output(std::make_unique<RecordingOutput>(log, nullptr));
        mp3Worker_Exit(abort);
        EXPECT_TRUE(log->destroyed);
        EXPECT_EQ(log->stop_before_destroy, abort == 1);
        mp3Worker_Exit(abort);
        expect_engine_empty();
    }
}

TEST_F(EngineStateTest, WorkerRefusesThePullStreamsBlock) {
    MPEG_Args* block = Mp3Open(data_path(kFile44).c_str());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mp3Worker(block), 1u);
    // Still open for the pull interface, where it was.
    EXPECT_EQ(block->Stream->frame_index, 0);
    std::vector<char> pulled(2304);
    ASSERT_EQ(GetNextBuffer(pulled.data(), 2304), 2304u);
    EXPECT_EQ(Mp3Close(block), 1);
    const std::vector<std::uint8_t> pcm = convert_to_pcm(kFile44);
    ASSERT_GE(pcm.size(), 2304u);
    EXPECT_TRUE(std::equal(pulled.begin(), pulled.end(), pcm.begin(), [](char a, std::uint8_t b) {
        return static_cast<std::uint8_t>(a) == b;
    }));
    EXPECT_TRUE(boxes.texts().empty());
}

}  // namespace
}  // namespace quaver::test
