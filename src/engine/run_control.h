// SPDX-License-Identifier: MIT
#pragma once
// What every controller of a worker does the same way (the player and
// decoder windows, `quaver play`): start it, hold it with its sound device,
// let it go again, and stop it. The stop request is left in the block under
// its mutex and seen by the worker at the top of its next frame or buffer.
#include <cstdint>
#include <memory>

#include "platform/sound.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "quaver/export.h"
#include "stream/args.h"

namespace quaver::engine {

// The worker's thread procedure on `block`; null when it cannot start.
QUAVER_API std::unique_ptr<platform::Thread> start_run(platform::ThreadProc proc, Audio_Args& block,
                                                       platform::ThreadPriority priority);

// Holds the worker before its next frame and pauses its device, so that
// nothing more is queued or heard.
QUAVER_API void pause_run(platform::Thread& worker, platform::WaveOutHandle device);
// Lets a held worker and its device go on.
QUAVER_API void resume_run(platform::Thread& worker, platform::WaveOutHandle device);

// Asks the worker to stop unless its run has finished, waiting at most
// `mutex_wait_ms` for the block's mutex. A held worker is let go only once
// the request is set, its device reset first, so it decodes nothing more
// and what it had queued comes back at once. True when a running worker was
// asked (its output is then incomplete). Does not wait for the worker.
QUAVER_API bool request_stop(Audio_Args& block, platform::Thread* worker, platform::WaveOutHandle device,
                             std::uint32_t mutex_wait_ms = platform::kInfinite);

}  // namespace quaver::engine
