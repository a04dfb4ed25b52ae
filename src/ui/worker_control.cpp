#include "ui/worker_control.h"

#include "engine/engine.h"
#include "platform/sync.h"
#include "ui/player_device.h"

namespace quaver::ui {

namespace platform = quaver::platform;

namespace {
constexpr std::uint32_t kMutexWaitMs = 258;
// A worker that posted its end returns at once; one still running after this is a newer one.
constexpr std::uint32_t kEndingWorkerMs = 250;
// The device gives back what it had queued, then the worker runs again.
void let_go(MPEG_Args& block, platform::Thread& worker) {
    reset_device(block.WaveOutSlot);
    restart_device(block.WaveOutSlot);
    worker.resume();
}

}  // namespace

std::unique_ptr<platform::Thread> start_worker(MPEG_Args& block) {
    if (!block.Stream || !block.Header || !block.Header->synced) return nullptr;
    return platform::Thread::start(quaver::engine::mp3_worker_proc, &block, platform::ThreadPriority::AboveNormal);
}

bool stop_worker(MPEG_Args& block, std::unique_ptr<platform::Thread>& worker, unsigned* result) {
    bool stopped_early = false;
    if (result) *result = 0;
    if (worker) {
        worker->set_priority(platform::ThreadPriority::Highest);
        const platform::MutexHandle mutex = block.Mutex;
        bool locked = mutex && mutex->wait(0) == platform::WaitResult::Acquired;
        if (mutex && !locked) {
            // A worker held while it owns the mutex (its end waits for the
            // paused device to play out) could never give it up: it is let
            // go first, the request already set so that between frames it
            // stops at its next check, and its device reset so its wait ends.
            if (worker->held()) {
                if (!block.Finished) block.StopRequest = true;
                let_go(block, *worker);
            }
            locked = mutex->wait(kMutexWaitMs) == platform::WaitResult::Acquired;
        }
        if (!block.Finished) {
            block.StopRequest = true;
            stopped_early = true;
        }
        if (locked) mutex->release();
        // A held worker is let go only now, so it decodes nothing more before
        // it sees the request; its device gives back what it had queued.
        if (worker->held()) let_go(block, *worker);
        // Never forced: the worker sees the request before its next frame.
        worker->join(platform::kInfinite);
        if (result) *result = worker->exit_code();
        worker.reset();
    }
    block.Stream.reset();
    block.Header.reset();
    block.Mutex.reset();
    return stopped_early;
}

bool finish_is_current(MPEG_Args& block, platform::Thread* worker) {
    return worker == nullptr || block.Finished || worker->join(kEndingWorkerMs);
}

}  // namespace quaver::ui
