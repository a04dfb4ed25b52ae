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

bool request_stop(Audio_Args& block, platform::Thread* worker, platform::WaveOutHandle device,
                  std::uint32_t mutex_wait_ms) {
    const platform::MutexHandle mutex = block.Mutex;
    const bool locked = mutex && mutex->wait(mutex_wait_ms) == platform::WaitResult::Acquired;
    bool asked = false;
    if (!block.Finished) {
        block.StopRequest = true;
        asked = true;
    }
    if (locked) mutex->release();
    if (worker != nullptr && worker->held()) {
        if (device != nullptr) {
            platform::wave_out_reset(device);
            platform::wave_out_restart(device);
        }
        worker->resume();
    }
    return asked;
}

}  // namespace quaver::engine
