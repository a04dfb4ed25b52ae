// SPDX-License-Identifier: MIT
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "quaver/export.h"

namespace quaver::platform {

constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

enum class WaitResult { Acquired, TimedOut, Failed };

namespace detail {
struct MutexState;
}

// Recursive lock: the owner may take it again and must release it as often;
// nobody else can release it. A thread that ends while it still owns the lock
// gives it up, so a waiter gets it instead of waiting for ever.
class QUAVER_API Mutex {
 public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    WaitResult wait(std::uint32_t timeout_ms);  // kInfinite waits forever
    bool release();                             // false if the caller does not own it

 private:
    // Shared with the record of the owning thread, which may end after the
    // lock object is gone.
    std::shared_ptr<detail::MutexState> state_;
};

using MutexHandle = std::shared_ptr<Mutex>;

// Every call with the same non-empty name returns the same object for as long as
// some handle to it is alive; a null or empty name gives a fresh unnamed mutex.
QUAVER_API MutexHandle create_mutex(const char* name);

class QUAVER_API Semaphore {
 public:
    Semaphore(long initial, long maximum);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    WaitResult wait(std::uint32_t timeout_ms);
    // Adds count; refused (false, count unchanged) when it would pass the maximum
    // or count is not positive. *previous receives the count before the release.
    bool release(long count = 1, long* previous = nullptr);

 private:
    std::mutex lock_;
    std::condition_variable posted_;
    long count_;
    long maximum_;
};

QUAVER_API void sleep_ms(std::uint32_t ms);

}  // namespace quaver::platform
