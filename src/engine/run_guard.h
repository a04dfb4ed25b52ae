#pragma once
// What the engine's entry points share to keep to one run at a time and to
// take a block's lock.
#include <atomic>

#include "platform/sync.h"

namespace quaver::engine {

// The engine objects serve one run at a time; a second worker started while
// one runs would destroy the objects the first is decoding with.
inline std::atomic<bool> worker_running{false};

class RunClaim {
 public:
    RunClaim() : owned_(!worker_running.exchange(true)) {}
    ~RunClaim() {
        if (owned_) worker_running = false;
    }
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;
    bool owned() const { return owned_; }

 private:
    bool owned_;
};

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
