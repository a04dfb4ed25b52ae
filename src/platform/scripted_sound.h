// SPDX-License-Identifier: MIT
#pragma once
// The scripted device ("scripted" as the device name) for tests: it keeps a
// log of what is written to it and what it plays, and plays nothing while
// held, so a test can fill its queue or have it never hand a buffer back.
// Unheld it plays at once, without pace.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/wave_format.h"
#include "quaver/export.h"

namespace quaver::platform::scripted_sound {

struct Log {
    int opens = 0;   // successful opens
    int closes = 0;  // devices closed
    int resets = 0;  // resets that reached the device
    int pauses = 0;
    std::vector<std::uint32_t> written;  // length of each buffer as it was written
    std::vector<std::uint8_t> played;    // every byte played, in order
    pcmwaveformat_tag format{};          // of the last open
};

// Forgets the log, releases the hold and clears fail_next_open.
QUAVER_API void reset_log();
QUAVER_API Log log();
// While held, the device takes no bytes: buffers stay queued.
QUAVER_API void hold(bool on);
// The next opens fail (until cleared).
QUAVER_API void fail_open(bool on);
// Waits until at least `bytes` have been played; false after `timeout_ms`.
QUAVER_API bool wait_played(std::size_t bytes, std::uint32_t timeout_ms);
// Called by the device for each wave_out_write, on the writer's thread.
void note_write(std::uint32_t length);

}  // namespace quaver::platform::scripted_sound
