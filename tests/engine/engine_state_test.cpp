// Block preparation (reinit_MPEG, Prepare), the path buffers, the callback
// registry and the teardown of the engine objects.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine_test_util.h"
#include "layer3/layer3_decoder.h"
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
    {
        MPEG_Args block(data_path(kFile44).c_str(), "");
        block.OutputMode = 2;
        block.KeepOutput = true;
        block.StopRequest = true;

        EXPECT_EQ(Prepare(&block), 1);
        EXPECT_EQ(block.WaveOutSlot, &shared_wave_out);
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
    // The block has gone; the shared slot it pointed at is still ours to use.
    shared_wave_out = nullptr;
    EXPECT_EQ(Prepare(nullptr), 0);
}

TEST_F(EngineStateTest, PathsThatDoNotFitAreRefusedAndLeaveTheOldName) {
    ASSERT_TRUE(engine::set_source_path("a.mp3"));
    const std::string too_long(platform::kMaxPath, 'x');
    EXPECT_FALSE(engine::set_source_path(too_long.c_str()));
    EXPECT_STREQ(source_path, "a.mp3");
    EXPECT_FALSE(engine::set_destination_path(too_long.c_str()));
    ASSERT_EQ(boxes.texts().size(), 2u);
    EXPECT_EQ(boxes.texts()[0].rfind(engine::kNameTooLong, 0), 0u);

    const std::string longest(platform::kMaxPath - 1, 'y');
    EXPECT_TRUE(engine::set_destination_path(longest.c_str()));
    EXPECT_EQ(std::strlen(destination_path), longest.size());
}

void hook_a(unsigned char*, unsigned) {}
std::int32_t source_a(unsigned char*, unsigned) { return 0; }

TEST_F(EngineStateTest, CallbacksAreStoredAndNullRemovesThem) {
    IniEqualizeFunc(hook_a);
    IniGetNextCdChunkFunc(source_a);
    EXPECT_EQ(equalizer_hook.load(), hook_a);
    EXPECT_EQ(cd_chunk_source.load(), source_a);
    IniEqualizeFunc(nullptr);
    IniGetNextCdChunkFunc(nullptr);
    EXPECT_EQ(equalizer_hook.load(), nullptr);
    EXPECT_EQ(cd_chunk_source.load(), nullptr);
}

TEST_F(EngineStateTest, ExitTearsDownEverythingIncludingThePullStream) {
    auto log = std::make_shared<OutputLog>();
    pull_args = std::make_unique<MPEG_Args>(data_path(kFile44).c_str(), "");
    left_filter = std::make_unique<CSynthesisFilter>(0);
    right_filter = std::make_unique<CSynthesisFilter>(1);
    current_output = std::make_unique<RecordingOutput>(log, nullptr);
    current_decoder = std::make_unique<CLayer3Decoder>(pull_args->Stream.get(), pull_args->Header.get(),
                                                       left_filter.get(), right_filter.get(),
                                                       current_output.get(), 0);
    static const std::uint8_t bytes[4] = {};
    pull_data = bytes;
    pull_bytes_left = 4;

    mp3Worker_Exit(1);

    EXPECT_TRUE(log->stop_before_destroy);
    EXPECT_EQ(left_filter, nullptr);
    EXPECT_EQ(right_filter, nullptr);
    EXPECT_EQ(current_output, nullptr);
    EXPECT_EQ(current_decoder, nullptr);
    EXPECT_EQ(pull_args, nullptr);
    EXPECT_EQ(pull_data, nullptr);
    EXPECT_EQ(pull_bytes_left, 0u);

    // Nothing to tear down, and a plain end asks no output to hurry.
    mp3Worker_Exit(0);
    log = std::make_shared<OutputLog>();
    current_output = std::make_unique<RecordingOutput>(log, nullptr);
    mp3Worker_Exit(0);
    EXPECT_TRUE(log->destroyed);
    EXPECT_FALSE(log->stop_before_destroy);
}

TEST_F(EngineStateTest, WorkerRefusesThePullStreamsBlock) {
    pull_args = std::make_unique<MPEG_Args>(data_path(kFile44).c_str(), "");
    pull_args->OutputMode = 3;
    EXPECT_EQ(mp3Worker(pull_args.get()), 1u);
    ASSERT_NE(pull_args, nullptr);  // still open for the pull interface
    EXPECT_EQ(pull_args->Stream->frame_index, 0);
}

}  // namespace
}  // namespace quaver::test
