// SPDX-License-Identifier: MIT
#pragma once
// Starting and ending a dialog's decoding worker.
#include <memory>
#include <string>

#include "platform/thread.h"
#include "stream/args.h"

namespace quaver::ui {

// mp3Worker on a thread of its own for the block, above normal priority;
// null when the block has no stream to decode or the thread cannot start.
std::unique_ptr<quaver::platform::Thread> start_worker(MPEG_Args& block);

// A conversion whose worker writes the WAVE file `path` while its messages
// name the block's Destination. Must outlive the worker.
struct Conversion {
    MPEG_Args* block = nullptr;
    std::string path;
};
// mp3Worker converting conversion.block as start_worker starts it; null as there.
std::unique_ptr<quaver::platform::Thread> start_conversion(Conversion& conversion);

// Asks the worker to stop (a held one is let go once the request is set, its
// device reset; one held while it owns the block's mutex is let go before the
// wait for the mutex) and waits for it to return, answering what it sends
// meanwhile; then frees the
// block's stream, header and mutex. Returns true when it had to ask a running
// worker to stop, that is when its output is incomplete. *result, when given,
// receives what the worker returned (0 when there was none).
bool stop_worker(MPEG_Args& block, std::unique_ptr<quaver::platform::Thread>& worker,
                 unsigned* result = nullptr);

// Whether a WM_MP3_FINISHED comes from the worker the dialog runs now: a
// message that a worker ended before a new one started must not end the new one.
bool finish_is_current(MPEG_Args& block, quaver::platform::Thread* worker);

}  // namespace quaver::ui
