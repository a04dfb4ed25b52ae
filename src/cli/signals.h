// SPDX-License-Identifier: MIT
#pragma once
// The signals that ask a long command (decode, play) to stop: Ctrl-C
// (SIGINT), SIGTERM (timeout, kill) and SIGHUP (a closed terminal). While a
// StopSignals lives they only set a flag, which the command's loop reads to
// end its run in order; a closed pipe becomes a write error (EPIPE) instead
// of the end of the process.
#include <csignal>

namespace quaver::cli {

class StopSignals {
 public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that arrived (the latest), 0 for none.
    static int caught();
};

// While it lives, a stop signal ends the program at once, by the signal
// itself, as it would without a StopSignals: around the opening of the
// input, which may wait (a FIFO without a writer) where no loop looks at the
// flag, and before anything has been written.
class OpeningInput {
 public:
    OpeningInput();
    ~OpeningInput();
    OpeningInput(const OpeningInput&) = delete;
    OpeningInput& operator=(const OpeningInput&) = delete;
};

}  // namespace quaver::cli
