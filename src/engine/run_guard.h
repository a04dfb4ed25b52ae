// SPDX-License-Identifier: MIT
#pragma once
// What the engine's entry points share to keep to one run at a time and to
// take a block's lock.
#include <condition_variable>
#include <mutex>

#include "platform/sync.h"

namespace quaver::engine {

// The engine objects (engine_state.h) serve one run at a time; a second
// worker started while one runs would destroy the objects the first is
// decoding with. A run is a worker or a WAVE playback; the pull calls are
// short runs of their own that take turns with each other (pull_turn). Whoever comes while another owns the
// engine is refused; a run that starts while pull calls are under way waits
// for them to return, and new pull calls are refused from then on.
struct RunState {
    std::mutex lock;
    std::condition_variable changed;
    bool run = false;     // a worker or a WAVE playback owns the engine, or is about to
    int pull_calls = 0;   // pull calls under way or waiting for their turn
};
inline RunState run_state;

// A worker's or a WAVE playback's claim on the engine.
class RunClaim {
 public:
    enum class Wait { ForPullCalls, No };
    explicit RunClaim(Wait wait = Wait::ForPullCalls) {
        std::unique_lock lk(run_state.lock);
        if (run_state.run || (wait == Wait::No && run_state.pull_calls > 0)) return;
        run_state.run = true;
        owned_ = true;
        run_state.changed.wait(lk, [] { return run_state.pull_calls == 0; });
    }
    ~RunClaim() {
        if (!owned_) return;
        std::lock_guard lk(run_state.lock);
        run_state.run = false;
    }
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;
    bool owned() const { return owned_; }

 private:
    bool owned_ = false;
};

// A pull call's claim: refused while a run owns the engine or waits for it.
class PullClaim {
 public:
    PullClaim() {
        std::lock_guard lk(run_state.lock);
        if (run_state.run) return;
        ++run_state.pull_calls;
        owned_ = true;
    }
    ~PullClaim() {
        if (!owned_) return;
        std::lock_guard lk(run_state.lock);
        if (--run_state.pull_calls == 0) run_state.changed.notify_all();
    }
    PullClaim(const PullClaim&) = delete;
    PullClaim& operator=(const PullClaim&) = delete;
    bool owned() const { return owned_; }

 private:
    bool owned_ = false;
};

// Pull calls take turns: held for the whole of each, after the block's mutex,
// so that calls on a block without a mutex of its own never overlap either.
inline std::mutex pull_turn;

// The block's mutex for the flag checks at the top of a frame and for the
// teardown. Blocks built without reinit_MPEG have none; for them locking is a
// no-op, as in the pull interface.
class BlockLock {
 public:
    explicit BlockLock(const platform::MutexHandle& mutex) : mutex_(mutex.get()) {
        if (mutex_ != nullptr) held_ = mutex_->wait(platform::kInfinite) == platform::WaitResult::Acquired;
    }
    ~BlockLock() { release(); }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

    void release() {
        if (held_) mutex_->release();
        held_ = false;
    }

 private:
    platform::Mutex* mutex_;
    bool held_ = false;
};

}  // namespace quaver::engine
