// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "quaver/export.h"

namespace quaver::platform {

using WindowHandle = std::uint32_t;  // 0 = none; ids are never reused within a process

struct Message {
    WindowHandle window;
    std::uint32_t msg;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};

using WindowProc =
    std::function<std::intptr_t(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam)>;

namespace detail {
struct QueueState;
}

class MessageQueue;
// A window whose procedure runs on the thread that owns `owner`.
QUAVER_API WindowHandle create_window(MessageQueue& owner, const char* title, WindowProc proc);

// One host thread's queue. The thread that creates it owns it and pumps it;
// destroying the queue destroys its windows.
class QUAVER_API MessageQueue {
 public:
    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Waits for the next message; false on time-out (0 polls, kInfinite waits forever).
    // Messages sent from other threads are handled inside get() and never returned.
    bool get(Message& out, std::uint32_t timeout_ms);
    // Calls the window's procedure, if the window still exists and belongs to
    // this queue; only on the owner thread.
    void dispatch(const Message& m);
    // Handles everything pending; returns how many messages were handled.
    std::size_t pump();
    // Called on the posting or sending thread each time a message arrives for
    // this queue, so an event loop that also serves other sources can wake up and
    // pump. It must not block; empty removes it.
    void set_wakeup(std::function<void()> wakeup);

 private:
    friend WindowHandle create_window(MessageQueue& owner, const char* title, WindowProc proc);
    std::shared_ptr<detail::QueueState> state_;
};

QUAVER_API bool destroy_window(WindowHandle w);
QUAVER_API bool is_window(WindowHandle w);
// Messages a queue holds before further posts to its windows are refused.
constexpr std::size_t kMaxPostedMessages = 10000;

// false for 0, for windows that no longer exist and when the owner's queue is full.
QUAVER_API bool post_message(WindowHandle w, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);
// Runs the procedure on the owner thread and returns its result (directly when
// called there); 0 for stale handles or when the window goes away meanwhile.
QUAVER_API std::intptr_t send_message(WindowHandle w, std::uint32_t msg, std::uintptr_t wparam,
                                      std::intptr_t lparam);
QUAVER_API WindowHandle find_window(const char* title);  // exact title, 0 when none
QUAVER_API bool set_window_title(WindowHandle w, const char* title);

}  // namespace quaver::platform
