// SPDX-License-Identifier: MIT
// A host thread asks the block everything it may ask during a run while the
// worker decodes, seeks, is held and stops; controllers stop it at any moment,
// the end of the stream included. Run under ThreadSanitizer (label tsan),
// these must show no race; everywhere they check the run's outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/engine.h"
#include "engine_test_util.h"
#include "support/test_support.h"

namespace {

using namespace quaver;
using namespace quaver::test;

// A constant-bit-rate 44.1 kHz stereo stream, repeated into a file long
// enough (about 500 frames) to be caught mid-run; its duration estimate is
// exact, so every seek lands inside it.
std::string long_file() {
    const auto once = read_file(data_path("l3_44k_js_128_cbr.mp3"));
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 20; ++i) many.insert(many.end(), once.begin(), once.end());
    const std::string path = scratch_dir() + "/long.mp3";
    write_file(path, many);
    return path;
}

// Everything a host or a dialog reads from a block while its worker runs.
void ask_everything(MPEG_Args& block) {
    volatile std::uint32_t sink = block.GetPercentPos();
    sink = block.GetDuration();
    pcmwaveformat_tag format{};
    block.GetHeaderInfo(&format);
    sink = format.nChannels;
    const char* texts[] = {block.Header->layer_string(), block.Header->bitrate_string(),
                           block.Header->sample_frequency_string(), block.Header->mode_string(),
                           block.Header->version_string()};
    sink = texts[0] != nullptr;
    sink = static_cast<std::uint32_t>(block.Stream->frame_index);
    (void)sink;
}

void set_stop(MPEG_Args& block) {
    block.Mutex->wait(platform::kInfinite);
    if (!block.Finished) block.StopRequest = true;
    block.Mutex->release();
}

class RaceTest : public ::testing::Test {
 protected:
    void TearDown() override { mp3Worker_Exit(0); }

    std::unique_ptr<MPEG_Args> open_block(const std::string& path) {
        auto block = std::make_unique<MPEG_Args>(path.c_str(), "");
        EXPECT_TRUE(block->Header->synced) << path;
        block->Mutex = platform::create_mutex("m");
        block->NotifyWindow = messages.window;
        block->OutputMode = 3;
        return block;
    }

    // The one message that ends a run: WM_MP3_STOPPED or WM_MP3_FINISHED.
    std::vector<std::uint32_t> endings() const {
        std::vector<std::uint32_t> e;
        for (const auto k : messages.kinds())
            if (k == WM_MP3_STOPPED || k == WM_MP3_FINISHED) e.push_back(k);
        return e;
    }

    BoxCatcher boxes;
    MessageLog messages;
};

struct RaceCase {
    const char* name;
    int seeks;   // SeekToSecond calls from the polling thread
    bool hold;   // hold the worker, stop it while held, resume
    bool stop;   // stop once the seeks are done
};

class PollingDuringARun : public RaceTest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(PollingDuringARun, QueriesSeeksAndStopsAreSafe) {
    const RaceCase& c = GetParam();
    auto block = open_block(long_file());
    const std::uint32_t duration = block->GetDuration();
    ASSERT_GT(duration, 2u);

    std::atomic<bool> done{false};
    std::atomic<int> seeks_made{0};
    std::thread poller([&] {
        for (int i = 0; !done; ++i) {
            ask_everything(*block);
            if (seeks_made < c.seeks) {
                block->SeekToSecond(static_cast<std::uint32_t>(i * 7) % duration);
                ++seeks_made;
            }
            std::this_thread::yield();
        }
    });

    auto thread = platform::Thread::start(engine::mp3_worker_proc, block.get());
    // The test thread is the window's: it answers the worker's sent
    // WM_MP3_STARTED while it waits for the seeks.
    messages.pump_while([&] { return seeks_made < c.seeks && !thread->finished(); }, 1);
    if (c.hold) {
        thread->hold();
        messages.pump_while([&] { return !thread->waiting_at_checkpoint() && !thread->finished(); }, 1);
        set_stop(*block);
        thread->resume();
    } else if (c.stop) {
        set_stop(*block);
    }
    const unsigned result = finish_worker(*thread, messages);
    done = true;
    poller.join();

    EXPECT_EQ(result, 0u);
    const auto ends = endings();
    ASSERT_EQ(ends.size(), 1u);
    // A stop that came after the end of the stream is no stop.
    if (c.stop || c.hold)
        EXPECT_EQ(ends[0] == WM_MP3_STOPPED, !block->Finished);
    else
        EXPECT_EQ(ends[0], WM_MP3_FINISHED);
    expect_engine_empty();
    EXPECT_TRUE(boxes.texts().empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, PollingDuringARun,
                         ::testing::Values(RaceCase{"to_the_end", 0, false, false},
                                           RaceCase{"seek_storm_then_stop", 300, false, true},
                                           RaceCase{"stop_while_held", 20, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A controller stops the worker after a varying delay, some of the time just
// as the stream ends: exactly one ending arrives and it matches Finished.
TEST_F(RaceTest, StopRacingTheEndOfTheStream) {
    for (int delay_us = 0; delay_us < 4000; delay_us += 500) {
        SCOPED_TRACE(delay_us);
        auto block = open_block(data_path(kFile44));
        auto thread = platform::Thread::start(engine::mp3_worker_proc, block.get());
        std::thread controller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            set_stop(*block);
        });
        EXPECT_EQ(finish_worker(*thread, messages), 0u);
        controller.join();
        const auto ends = endings();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0] == WM_MP3_FINISHED, block->Finished.load());
        messages.got.clear();
    }
}

// Mp3Close from one thread while another pulls: each call either does its
// work or is refused as the engine being busy; the close gets through, and
// pulling after it gives nothing.
TEST_F(RaceTest, CloseWhileAnotherThreadPulls) {
    MPEG_Args* block = Mp3Open(long_file().c_str());
    ASSERT_NE(block, nullptr);
    std::atomic<bool> closed{false};
    std::atomic<std::uint64_t> pulled{0};
    std::thread puller([&] {
        std::vector<char> piece(1000);
        while (!closed) pulled += GetNextBuffer(piece.data(), static_cast<unsigned>(piece.size()));
    });
    while (pulled < 20000) std::this_thread::yield();
    int result = 0;
    for (int tries = 0; result == 0 && tries < 100000; ++tries) {
        result = Mp3Close(nullptr);
        if (result == 0) std::this_thread::yield();
    }
    closed = true;
    puller.join();
    EXPECT_EQ(result, 1);
    expect_engine_empty();
    for (const auto& text : boxes.texts()) EXPECT_EQ(text, engine::kEngineBusy);
}

}  // namespace
