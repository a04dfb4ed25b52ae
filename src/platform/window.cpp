// SPDX-License-Identifier: MIT
#include "platform/window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "window_internal.h"

namespace quaver::platform {

namespace detail {

// A send_message call waiting for the owner thread to answer.
struct SentCall {
    Message message{};
    std::intptr_t result = 0;
    std::atomic<bool> done{false};
    // The sender waits on its own queue when it has one (so it can answer sends
    // made to it meanwhile), else on these.
    std::shared_ptr<QueueState> sender_queue;
    std::mutex lock;
    std::condition_variable finished;
};

struct QueueState {
    std::thread::id owner;
    std::mutex lock;
    std::condition_variable arrived;
    bool alive = true;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SentCall>> sent;
    std::function<void()> wakeup;  // guarded by lock; called without it
};

}  // namespace detail

namespace {

using detail::QueueState;
using detail::SentCall;
using ProcPtr = std::shared_ptr<const WindowProc>;

struct WindowEntry {
    std::shared_ptr<QueueState> queue;
    std::string title;
    ProcPtr proc;
};

struct Registry {
    std::mutex lock;
    std::map<WindowHandle, WindowEntry> windows;
    WindowHandle last_id = 0;
};

Registry& registry() {
    static auto* r = new Registry;  // never destroyed: handles may be used during exit
    return *r;
}

thread_local std::weak_ptr<QueueState> current_queue;

struct Target {
    std::shared_ptr<QueueState> queue;
    ProcPtr proc;
};

bool look_up(WindowHandle w, Target& out) {
    if (w == 0) return false;
    auto& r = registry();
    std::lock_guard lk(r.lock);
    const auto it = r.windows.find(w);
    if (it == r.windows.end()) return false;
    out.queue = it->second.queue;
    out.proc = it->second.proc;
    return true;
}

std::intptr_t call(const ProcPtr& proc, const Message& m) {
    return proc && *proc ? (*proc)(m.msg, m.wparam, m.lparam) : 0;
}

void complete(SentCall& c, std::intptr_t result) {
    c.result = result;
    if (c.sender_queue) {
        std::lock_guard lk(c.sender_queue->lock);
        c.done.store(true);
        c.sender_queue->arrived.notify_all();
    } else {
        std::lock_guard lk(c.lock);
        c.done.store(true);
        c.finished.notify_all();
    }
}

// Answers one sent message; the queue's lock must not be held.
void answer(const std::shared_ptr<SentCall>& c) {
    Target t;
    // The window may have gone between the send and now: then the answer is 0.
    const std::intptr_t r = look_up(c->message.window, t) ? call(t.proc, c->message) : 0;
    complete(*c, r);
}

// Tells the queue's owner about a new message, outside the queue's lock.
void wake(QueueState& q) {
    std::function<void()> w;
    {
        std::lock_guard lk(q.lock);
        w = q.wakeup;
    }
    q.arrived.notify_all();
    if (w) w();
}

unsigned serve(QueueState& q) {
    unsigned n = 0;
    std::unique_lock lk(q.lock);
    while (!q.sent.empty()) {
        auto c = std::move(q.sent.front());
        q.sent.pop_front();
        lk.unlock();
        answer(c);
        ++n;
        lk.lock();
    }
    return n;
}

}  // namespace

namespace detail {

bool current_thread_owns_queue() {
    auto q = current_queue.lock();
    if (!q) return false;
    std::lock_guard lk(q->lock);
    return q->alive;
}

unsigned serve_sent_messages() {
    auto q = current_queue.lock();
    return q ? serve(*q) : 0;
}

}  // namespace detail

MessageQueue::MessageQueue() : state_(std::make_shared<QueueState>()) {
    state_->owner = std::this_thread::get_id();
    current_queue = state_;
}

MessageQueue::~MessageQueue() {
    {
        auto& r = registry();
        std::lock_guard lk(r.lock);
        for (auto it = r.windows.begin(); it != r.windows.end();) {
            if (it->second.queue == state_)
                it = r.windows.erase(it);
            else
                ++it;
        }
    }
    std::deque<std::shared_ptr<SentCall>> waiting;
    {
        std::lock_guard lk(state_->lock);
        state_->alive = false;
        state_->posted.clear();
        waiting.swap(state_->sent);
    }
    // Nobody will answer these any more; release their senders.
    for (auto& c : waiting) complete(*c, 0);
    if (current_queue.lock() == state_) current_queue.reset();
}

void MessageQueue::set_wakeup(std::function<void()> wakeup) {
    std::lock_guard lk(state_->lock);
    state_->wakeup = std::move(wakeup);
}

bool MessageQueue::get(Message& out, std::uint32_t timeout_ms) {
    auto& q = *state_;
    if (q.owner != std::this_thread::get_id()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lk(q.lock);
    for (;;) {
        while (!q.sent.empty()) {
            auto c = std::move(q.sent.front());
            q.sent.pop_front();
            lk.unlock();
            answer(c);
            lk.lock();
        }
        if (!q.posted.empty()) {
            out = q.posted.front();
            q.posted.pop_front();
            return true;
        }
        auto ready = [&] { return !q.sent.empty() || !q.posted.empty(); };
        if (timeout_ms == kInfinite) {
            q.arrived.wait(lk, ready);
        } else if (!q.arrived.wait_until(lk, deadline, ready)) {
            return false;
        }
    }
}

void MessageQueue::dispatch(const Message& m) {
    // Procedures run on their owner's thread only, and only for this queue's windows.
    if (state_->owner != std::this_thread::get_id()) return;
    Target t;
    if (look_up(m.window, t) && t.queue == state_) call(t.proc, m);
}

std::size_t MessageQueue::pump() {
    auto& q = *state_;
    if (q.owner != std::this_thread::get_id()) return 0;
    std::size_t handled = serve(q);
    std::size_t pending;
    {
        std::lock_guard lk(q.lock);
        pending = q.posted.size();
    }
    // Only what was there at the start: a procedure that posts to itself must not
    // keep the pump going for ever.
    Message m{};
    while (pending-- > 0) {
        {
            std::lock_guard lk(q.lock);
            if (q.posted.empty()) break;
            m = q.posted.front();
            q.posted.pop_front();
        }
        dispatch(m);
        ++handled;
        handled += serve(q);
    }
    return handled;
}

WindowHandle create_window(MessageQueue& owner, const char* title, WindowProc proc) {
    auto& r = registry();
    std::lock_guard lk(r.lock);
    // Ids are never handed out twice, so a stale handle can never reach a newer window.
    if (r.last_id == UINT32_MAX) return 0;
    const WindowHandle id = ++r.last_id;
    r.windows.emplace(id, WindowEntry{owner.state_, title ? title : "",
                                      std::make_shared<const WindowProc>(std::move(proc))});
    return id;
}

bool destroy_window(WindowHandle w) {
    auto& r = registry();
    std::lock_guard lk(r.lock);
    return r.windows.erase(w) == 1;
}

bool is_window(WindowHandle w) {
    Target t;
    return look_up(w, t);
}

bool post_message(WindowHandle w, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    Target t;
    if (!look_up(w, t)) return false;
    {
        std::lock_guard lk(t.queue->lock);
        // A queue nobody pumps must not grow without bound.
        if (!t.queue->alive || t.queue->posted.size() >= kMaxPostedMessages) return false;
        t.queue->posted.push_back(Message{w, msg, wparam, lparam});
    }
    wake(*t.queue);
    return true;
}

std::intptr_t send_message(WindowHandle w, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    Target t;
    if (!look_up(w, t)) return 0;
    const Message m{w, msg, wparam, lparam};
    if (t.queue->owner == std::this_thread::get_id()) return call(t.proc, m);

    auto c = std::make_shared<SentCall>();
    c->message = m;
    c->sender_queue = current_queue.lock();
    {
        std::lock_guard lk(t.queue->lock);
        if (!t.queue->alive) return 0;
        t.queue->sent.push_back(c);
    }
    wake(*t.queue);

    if (auto& mine = c->sender_queue) {
        // While waiting, answer what others send to this thread: two threads that
        // send to each other's windows at the same moment must not lock up.
        std::unique_lock lk(mine->lock);
        for (;;) {
            mine->arrived.wait(lk, [&] { return c->done.load() || !mine->sent.empty(); });
            if (c->done.load()) break;
            lk.unlock();
            serve(*mine);
            lk.lock();
        }
    } else {
        std::unique_lock lk(c->lock);
        c->finished.wait(lk, [&] { return c->done.load(); });
    }
    return c->result;
}

WindowHandle find_window(const char* title) {
    if (title == nullptr) return 0;
    auto& r = registry();
    std::lock_guard lk(r.lock);
    for (const auto& [id, entry] : r.windows)
        if (entry.title == title) return id;
    return 0;
}

bool set_window_title(WindowHandle w, const char* title) {
    auto& r = registry();
    std::lock_guard lk(r.lock);
    const auto it = r.windows.find(w);
    if (it == r.windows.end()) return false;
    it->second.title = title ? title : "";
    return true;
}

}  // namespace quaver::platform
