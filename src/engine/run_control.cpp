// SPDX-License-Identifier: MIT
#include "engine/run_control.h"

namespace quaver::engine {

std::unique_ptr<platform::Thread> start_run(platform::ThreadProc proc, Audio_Args& block,
                                            platform::ThreadPriority priority) {
    return platform::Thread::start(proc, &block, priority);
}

void pause_run(platform::Thread& worker, platform::WaveOutHandle device) {
    worker.hold();
    if (device != nullptr) platform::wave_out_pause(device);
}

void resume_run(platform::Thread& worker, platform::WaveOutHandle device) {
    if (device != nullptr) platform::wave_out_restart(device);
    worker.resume();
}

namespace {

// The device gives back what it had queued, then the worker runs again.
void let_go(platform::Thread& worker, platform::WaveOutHandle device) {
    if (device != nullptr) {
        platform::wave_out_reset(device);
        platform::wave_out_restart(device);
    }
    worker.resume();
}

}  // namespace

bool request_stop(Audio_Args& block, platform::Thread* worker, platform::WaveOutHandle device,
                  std::uint32_t mutex_wait_ms) {
    const platform::MutexHandle mutex = block.Mutex;
    bool locked = mutex && mutex->wait(0) == platform::WaitResult::Acquired;
    if (mutex && !locked) {
        // A worker held while it owns the mutex (the end of a WAVE playback
        // waits for the paused device to play out) could never give it up:
        // it is let go first, the request already set so that between frames
        // it stops at its next check, and its device reset so its wait ends.
        if (worker != nullptr && worker->held()) {
            if (!block.Finished) block.StopRequest = true;
            let_go(*worker, device);
        }
        locked = mutex->wait(mutex_wait_ms) == platform::WaitResult::Acquired;
    }
    bool asked = false;
    if (!block.Finished) {
        block.StopRequest = true;
        asked = true;
    }
    if (locked) mutex->release();
    // A held worker is let go only now, so it decodes nothing more before it
    // sees the request; its device gives back what it had queued.
    if (worker != nullptr && worker->held()) let_go(*worker, device);
    return asked;
}

}  // namespace quaver::engine
