// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <memory>

#include "quaver/export.h"

namespace quaver::platform {

// Hints only: where the system does not allow a change, the thread keeps its priority.
enum class ThreadPriority { Normal, AboveNormal, Highest, BelowNormal };

using ThreadProc = unsigned (*)(void* argument);

namespace detail {
struct ThreadControl;
}

// A running procedure. The destructor waits for it to return; a thread is never
// detached or killed.
class QUAVER_API Thread {
 public:
    static std::unique_ptr<Thread> start(ThreadProc proc, void* argument,
                                         ThreadPriority p = ThreadPriority::Normal);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool join(std::uint32_t timeout_ms);  // true when the procedure has returned in time
    bool finished() const;
    unsigned exit_code() const;  // meaningful once finished()
    void set_priority(ThreadPriority p);
    // The thread stops at its next thread_checkpoint() until resume().
    void hold();
    void resume();
    bool held() const;  // a hold is in force (the thread may not have reached its checkpoint yet)
    bool waiting_at_checkpoint() const;  // held and actually stopped at a checkpoint

 private:
    Thread();
    std::shared_ptr<detail::ThreadControl> control_;
};

// A worker's safe point: blocks while the calling thread's Thread is held.
// Does nothing on threads that were not started through Thread::start.
QUAVER_API void thread_checkpoint();
// Whether a hold is in force on the calling thread (it has not stopped for it
// yet); false on threads not started through Thread::start.
QUAVER_API bool thread_hold_requested();

}  // namespace quaver::platform
