// SPDX-License-Identifier: MIT
#pragma once
// Between the window registry and the thread waits of this layer only.

namespace quaver::platform::detail {

// The calling thread created a message queue that still exists.
bool current_thread_owns_queue();
// Runs the procedures of messages other threads have sent to the calling
// thread's windows and are waiting for; returns how many ran.
unsigned serve_sent_messages();

}  // namespace quaver::platform::detail
