// SPDX-License-Identifier: MIT
#include "platform/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/sync.h"
#include "window_internal.h"

namespace quaver::platform {

namespace detail {

struct ThreadControl {
    ThreadProc proc = nullptr;
    void* argument = nullptr;

    mutable std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool parked = false;
    bool finished = false;
    unsigned exit_code = 0;
    pid_t tid = 0;  // the kernel's id, for the priority calls; 0 until the thread runs
    ThreadPriority priority = ThreadPriority::Normal;

    std::mutex join_lock;  // one joiner at a time
    std::thread thread;
};

}  // namespace detail

namespace {

thread_local detail::ThreadControl* current_control = nullptr;

// Nice values for the hints. Raising a thread above normal needs privileges most
// processes lack; the call then fails and the thread keeps the priority it has.
int nice_value(ThreadPriority p) {
    switch (p) {
        case ThreadPriority::AboveNormal:
            return -5;
        case ThreadPriority::Highest:
            return -10;
        case ThreadPriority::BelowNormal:
            return 5;
        case ThreadPriority::Normal:
            break;
    }
    return 0;
}

void apply_priority(pid_t tid, ThreadPriority p) {
    if (tid != 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value(p));
}

// The control block is shared with the running thread, so it outlives a Thread
// object destroyed from its own procedure.
void run(std::shared_ptr<detail::ThreadControl> keep) {
    detail::ThreadControl* c = keep.get();
    current_control = c;
    {
        std::lock_guard lk(c->lock);
        c->tid = ::gettid();
        apply_priority(c->tid, c->priority);
    }
    const unsigned code = c->proc(c->argument);
    {
        std::lock_guard lk(c->lock);
        c->exit_code = code;
        c->finished = true;
    }
    c->changed.notify_all();
    current_control = nullptr;
}

}  // namespace

Thread::Thread() : control_(std::make_shared<detail::ThreadControl>()) {}

std::unique_ptr<Thread> Thread::start(ThreadProc proc, void* argument, ThreadPriority p) {
    if (proc == nullptr) return nullptr;
    std::unique_ptr<Thread> t(new Thread());
    t->control_->proc = proc;
    t->control_->argument = argument;
    t->control_->priority = p;
    try {
        t->control_->thread = std::thread(run, t->control_);
    } catch (const std::system_error&) {
        // Never ran: nothing for the destructor to wait for.
        t->control_->finished = true;
        return nullptr;
    }
    return t;
}

Thread::~Thread() {
    // A held thread could never return; let it run to its end.
    resume();
    if (current_control == control_.get()) {
        // Destroyed from its own procedure: it cannot wait for itself, and it is
        // about to return anyway.
        std::lock_guard jl(control_->join_lock);
        if (control_->thread.joinable()) control_->thread.detach();
        return;
    }
    // The same wait as join(), so that a worker blocked sending a message to a
    // window of the destroying thread is answered and can still end.
    join(kInfinite);
}

bool Thread::join(std::uint32_t timeout_ms) {
    auto& c = *control_;
    // The worker itself can never see its own end. (Told by the thread's own
    // record rather than by c.thread, which another joiner may be changing.)
    if (current_control == &c) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A joiner that owns a message queue keeps answering messages sent to its
    // windows, so a worker blocked in send_message to it can still come to its end.
    const bool serve = detail::current_thread_owns_queue();
    for (;;) {
        std::unique_lock lk(c.lock);
        auto until = deadline;
        if (serve)
            until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
        const bool done = timeout_ms == kInfinite && !serve
                              ? (c.changed.wait(lk, [&] { return c.finished; }), true)
                              : c.changed.wait_until(lk, until, [&] { return c.finished; });
        lk.unlock();
        if (done) break;
        if (timeout_ms != kInfinite && std::chrono::steady_clock::now() >= deadline) return false;
        if (serve) detail::serve_sent_messages();
    }
    std::lock_guard jl(c.join_lock);
    if (c.thread.joinable()) c.thread.join();
    return true;
}

bool Thread::finished() const {
    std::lock_guard lk(control_->lock);
    return control_->finished;
}

unsigned Thread::exit_code() const {
    std::lock_guard lk(control_->lock);
    return control_->exit_code;
}

void Thread::set_priority(ThreadPriority p) {
    std::lock_guard lk(control_->lock);
    control_->priority = p;
    if (!control_->finished) apply_priority(control_->tid, p);
}

void Thread::hold() {
    std::lock_guard lk(control_->lock);
    control_->held = true;
}

void Thread::resume() {
    {
        std::lock_guard lk(control_->lock);
        control_->held = false;
    }
    control_->changed.notify_all();
}

bool Thread::held() const {
    std::lock_guard lk(control_->lock);
    return control_->held;
}

bool Thread::waiting_at_checkpoint() const {
    std::lock_guard lk(control_->lock);
    // Just after resume() the worker may not have woken yet; it is no longer held.
    return control_->held && control_->parked;
}

void thread_checkpoint() {
    auto* c = current_control;
    if (c == nullptr) return;
    std::unique_lock lk(c->lock);
    if (!c->held) return;
    c->parked = true;
    c->changed.notify_all();
    c->changed.wait(lk, [&] { return !c->held; });
    c->parked = false;
}

bool thread_hold_requested() {
    auto* c = current_control;
    if (c == nullptr) return false;
    std::lock_guard lk(c->lock);
    return c->held;
}

}  // namespace quaver::platform
