// SPDX-License-Identifier: MIT
// The windows' stop of a worker they hold (the player's Pause), through the
// real device output into the scripted device.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <string>

#include "engine/engine.h"
#include "output/wave_out_buffer.h"
#include "platform/scripted_sound.h"
#include "platform/sound.h"
#include "platform/sync.h"
#include "stream/args.h"
#include "support/test_support.h"
#include "engine/run_control.h"
#include "ui/worker_control.h"

namespace {

using namespace quaver;
namespace script = platform::scripted_sound;

// No window is involved: polls instead of pumping the user interface.
bool poll_until(const std::function<bool()>& done, int max_ms = 10000) {
    for (int waited = 0; !done() && waited < max_ms; ++waited) platform::sleep_ms(1);
    return done();
}

constexpr const char* kShort = "l3_44k_mono_64_cbr.mp3";  // 41 frames: one full device buffer and a part

class StopHeldWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        script::reset_log();
        previous_device = platform::sound_device_name();
        previous_fast = platform::sound_device_fast();
        platform::set_sound_device("scripted");
        saved_waits = output::wave_out_waits();
        // A device that hands nothing back makes the worker give up its wait
        // soon and stop at the hold, as a paused one does after ten seconds.
        auto waits = saved_waits;
        waits.buffer_ms = 20;
        output::set_wave_out_waits(waits);
        block = std::make_unique<MPEG_Args>(quaver::test::data_path(kShort).c_str(), "");
        ASSERT_TRUE(block->Header && block->Header->synced);
        block->Mutex = platform::create_mutex("m");
        block->OutputMode = 0;
    }
    void TearDown() override {
        script::hold(false);
        output::set_wave_out_waits(saved_waits);
        platform::set_sound_device(previous_device, previous_fast);
    }
    // Pauses as the player does: the thread held, the device paused.
    void pause() {
        engine::pause_run(*worker, platform::load_slot(block->WaveOutSlot));
    }

    std::unique_ptr<MPEG_Args> block;
    std::unique_ptr<platform::Thread> worker;
    std::string previous_device;
    bool previous_fast = false;
    output::WaveOutWaits saved_waits;
};

// At the end of the file the device plays out what was queued while the
// worker leaves the block's mutex free. Paused there, it stops at the hold;
// the stop takes the mutex at once, lets the worker go with its device reset,
// and the run ends as the stop it is.
TEST_F(StopHeldWorkerTest, AWorkerHeldWhileItsEndPlaysOutIsLetGoAndStops) {
    script::hold(true);  // nothing comes back: the end waits for the device
    worker = ui::start_worker(*block);
    ASSERT_NE(worker, nullptr);
    // Both buffers of the file are queued: the worker is in its teardown.
    ASSERT_TRUE(poll_until([&] { return script::log().written.size() == 2; }));
    pause();
    ASSERT_TRUE(poll_until([&] { return worker->waiting_at_checkpoint(); }));
    // It stopped there without the mutex.
    platform::MutexHandle mutex = block->Mutex;
    std::thread probe([&] {
        EXPECT_EQ(mutex->wait(0), platform::WaitResult::Acquired);
        mutex->release();
    });
    probe.join();

    EXPECT_TRUE(ui::stop_worker(*block, worker));  // stopped before its end was heard
    EXPECT_EQ(worker, nullptr);
    EXPECT_FALSE(block->Stream || block->Header || block->Mutex);
    EXPECT_EQ(script::log().closes, 1);
}

// A worker held between frames does not hold the mutex: the stop request is
// set first, so the worker, let go, ends without decoding or queuing more.
TEST_F(StopHeldWorkerTest, AWorkerHeldBetweenFramesStopsWithoutQueuingMore) {
    worker = ui::start_worker(*block);
    ASSERT_NE(worker, nullptr);
    pause();
    ASSERT_TRUE(poll_until([&] { return worker->waiting_at_checkpoint(); }));
    const std::size_t written = script::log().written.size();
    EXPECT_TRUE(ui::stop_worker(*block, worker));  // cut short
    EXPECT_EQ(worker, nullptr);
    EXPECT_EQ(script::log().written.size(), written);
    EXPECT_EQ(script::log().closes, 1);
}

}  // namespace
