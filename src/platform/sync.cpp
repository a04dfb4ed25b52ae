// SPDX-License-Identifier: MIT
#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace quaver::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Waits on cv until ready() holds or the time-out passes; true when ready.
template <typename Ready>
bool wait_until_ready(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, std::uint32_t timeout_ms,
                      Ready ready) {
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

namespace detail {

struct MutexState {
    std::mutex lock;
    std::condition_variable freed;
    std::uint64_t owner = 0;  // a ThreadIdentity id; 0 = free
    unsigned long count = 0;
};

}  // namespace detail

namespace {

// Who owns a lock must not be told by std::thread::id: the system hands the id
// of an ended thread to the next new one, which would then "own" whatever the
// ended thread left locked. These ids are never reused.
std::atomic<std::uint64_t> next_thread_identity{1};

// The locks a thread owns, so that they are freed when the thread ends.
struct ThreadIdentity {
    const std::uint64_t id = next_thread_identity.fetch_add(1);
    std::vector<std::weak_ptr<detail::MutexState>> owned;

    ~ThreadIdentity() {
        for (auto& w : owned) {
            auto s = w.lock();
            if (!s) continue;
            std::lock_guard lk(s->lock);
            if (s->owner != id) continue;
            s->owner = 0;
            s->count = 0;
            s->freed.notify_one();
        }
    }

    void forget(const detail::MutexState* s) {
        std::erase_if(owned, [s](const std::weak_ptr<detail::MutexState>& w) {
            const auto p = w.lock();
            return !p || p.get() == s;
        });
    }
};

ThreadIdentity& this_thread_identity() {
    thread_local ThreadIdentity identity;
    return identity;
}

}  // namespace

Mutex::Mutex() : state_(std::make_shared<detail::MutexState>()) {}

Mutex::~Mutex() = default;

WaitResult Mutex::wait(std::uint32_t timeout_ms) {
    auto& me = this_thread_identity();
    auto& s = *state_;
    std::unique_lock lk(s.lock);
    if (s.count > 0 && s.owner == me.id) {
        ++s.count;
        return WaitResult::Acquired;
    }
    if (!wait_until_ready(s.freed, lk, timeout_ms, [&s] { return s.count == 0; }))
        return WaitResult::TimedOut;
    s.owner = me.id;
    s.count = 1;
    lk.unlock();
    me.owned.push_back(state_);
    return WaitResult::Acquired;
}

bool Mutex::release() {
    auto& me = this_thread_identity();
    auto& s = *state_;
    std::unique_lock lk(s.lock);
    if (s.count == 0 || s.owner != me.id) return false;
    if (--s.count == 0) {
        s.owner = 0;
        // Notified under the lock: the woken waiter may destroy the lock object as
        // soon as it gets it, and nothing of it may be touched after the unlock.
        s.freed.notify_one();
        lk.unlock();
        me.forget(&s);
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
    // Under the lock: a woken waiter may destroy the semaphore right away (the
    // device callback releases it while the worker tears it down).
    if (count == 1)
        posted_.notify_one();
    else
        posted_.notify_all();
    return true;
}

void sleep_ms(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace quaver::platform
