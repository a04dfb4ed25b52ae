// SPDX-License-Identifier: MIT
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quaver::test {

// Polls until cond() holds; false only if it never does within a generous
// bound, which points at a hang rather than at slowness.
template <typename Cond>
bool eventually(Cond cond) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Ends the test program when a scope that could deadlock has not finished
// after a generous bound, so that a lock-up fails the run instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(const char* what) : what_(what), guard_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lk(lock_);
      done_ = true;
      cv_.notify_all();
    }
    guard_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void watch() {
    std::unique_lock lk(lock_);
    if (!cv_.wait_for(lk, std::chrono::seconds(30), [this] { return done_; })) {
      std::fprintf(stderr, "deadlock: %s did not finish\n", what_);
      std::abort();
    }
  }
  const char* what_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread guard_;
};

}  // namespace quaver::test
