// SPDX-License-Identifier: MIT
#include "ui/worker_control.h"

#include "engine/engine.h"
#include "engine/run_control.h"
#include "platform/sync.h"

namespace quaver::ui {

namespace platform = quaver::platform;

namespace {
constexpr std::uint32_t kMutexWaitMs = 258;
// A worker that posted its end returns at once; one still running after this is a newer one.
constexpr std::uint32_t kEndingWorkerMs = 250;

}  // namespace

namespace {

// The pointers are tested before synced is read through Header, so a block that stop_worker has
// emptied gives false.
bool has_first_frame(const MPEG_Args& block) { return block.Stream && block.Header && block.Header->synced; }

}  // namespace

std::unique_ptr<platform::Thread> start_worker(MPEG_Args& block) {
    if (!has_first_frame(block)) return nullptr;
    return quaver::engine::start_run(quaver::engine::mp3_worker_proc, block, platform::ThreadPriority::AboveNormal);
}

// The thread gets the address of conversion, not a copy, and reads block and path through it. Both
// must stay unchanged until stop_worker has joined the thread.
std::unique_ptr<platform::Thread> start_conversion(Conversion& conversion) {
    if (conversion.block == nullptr || !has_first_frame(*conversion.block)) return nullptr;
    const platform::ThreadProc convert = [](void* argument) -> unsigned {
        const Conversion& c = *static_cast<const Conversion*>(argument);
        return quaver::engine::run_worker_writing_to(c.block, c.path.c_str());
    };
    return platform::Thread::start(convert, &conversion, platform::ThreadPriority::AboveNormal);
}

bool stop_worker(MPEG_Args& block, std::unique_ptr<platform::Thread>& worker, unsigned* result) {
    bool stopped_early = false;
    if (result) *result = 0;
    if (worker) {
        worker->set_priority(platform::ThreadPriority::Highest);
        stopped_early = quaver::engine::request_stop(block, worker.get(), platform::load_slot(block.WaveOutSlot),
                                                     kMutexWaitMs);
        // Never forced: the worker sees the request before its next frame.
        worker->join(platform::kInfinite);
        // The exit code is read after the join, when it is final, and before the reset, which
        // destroys the thread object.
        if (result) *result = worker->exit_code();
        worker.reset();
    }
    // This must follow the join, because the worker uses these objects while it runs. It also
    // happens when there was no worker, and has_first_frame then refuses the block until it has a
    // new stream and header.
    block.Stream.reset();
    block.Header.reset();
    block.Mutex.reset();
    return stopped_early;
}

// The join is reached only with a worker present and Finished not set, so the caller waits at most
// kEndingWorkerMs.
bool finish_is_current(MPEG_Args& block, platform::Thread* worker) {
    return worker == nullptr || block.Finished || worker->join(kEndingWorkerMs);
}

}  // namespace quaver::ui
