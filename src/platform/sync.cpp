#include "platform/sync.h"

#include <chrono>
#include <map>
#include <string>

namespace quaver::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Waits on cv until ready() holds or the time-out passes; true when ready.
template <typename Ready>
bool wait_until_ready(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                      std::uint32_t timeout_ms, Ready ready) {
  if (timeout_ms == kInfinite) {
    cv.wait(lk, ready);
    return true;
  }
  return cv.wait_until(lk, Clock::now() + std::chrono::milliseconds(timeout_ms), ready);
}

struct NamedMutexRegistry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<Mutex>> by_name;
};

NamedMutexRegistry& registry() {
  // Never destroyed, so handles that outlive static destruction stay harmless.
  static auto* r = new NamedMutexRegistry;
  return *r;
}

}  // namespace

WaitResult Mutex::wait(std::uint32_t timeout_ms) {
  const auto me = std::this_thread::get_id();
  std::unique_lock lk(lock_);
  if (count_ > 0 && owner_ == me) {
    ++count_;
    return WaitResult::Acquired;
  }
  if (!wait_until_ready(freed_, lk, timeout_ms, [this] { return count_ == 0; }))
    return WaitResult::TimedOut;
  owner_ = me;
  count_ = 1;
  return WaitResult::Acquired;
}

bool Mutex::release() {
  std::unique_lock lk(lock_);
  if (count_ == 0 || owner_ != std::this_thread::get_id()) return false;
  if (--count_ == 0) {
    owner_ = std::thread::id();
    lk.unlock();
    freed_.notify_one();
  }
  return true;
}

MutexHandle create_mutex(const char* name) {
  if (name == nullptr || *name == '\0') return std::make_shared<Mutex>();
  auto& r = registry();
  std::lock_guard lk(r.lock);
  auto& slot = r.by_name[name];
  if (auto existing = slot.lock()) return existing;
  auto fresh = std::make_shared<Mutex>();
  slot = fresh;
  // Drop entries of names nobody holds any more, so the map stays small.
  for (auto it = r.by_name.begin(); it != r.by_name.end();) {
    if (it->second.expired())
      it = r.by_name.erase(it);
    else
      ++it;
  }
  return fresh;
}

Semaphore::Semaphore(long initial, long maximum)
    : count_(initial < 0 ? 0 : initial), maximum_(maximum < 1 ? 1 : maximum) {
  if (count_ > maximum_) count_ = maximum_;
}

WaitResult Semaphore::wait(std::uint32_t timeout_ms) {
  std::unique_lock lk(lock_);
  if (!wait_until_ready(posted_, lk, timeout_ms, [this] { return count_ > 0; }))
    return WaitResult::TimedOut;
  --count_;
  return WaitResult::Acquired;
}

bool Semaphore::release(long count, long* previous) {
  std::unique_lock lk(lock_);
  if (count <= 0 || count > maximum_ - count_) return false;
  if (previous != nullptr) *previous = count_;
  count_ += count;
  lk.unlock();
  if (count == 1)
    posted_.notify_one();
  else
    posted_.notify_all();
  return true;
}

void sleep_ms(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace quaver::platform
