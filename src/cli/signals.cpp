// SPDX-License-Identifier: MIT
#include "cli/signals.h"

namespace quaver::cli {

namespace {

// Turns stop signals into a flag that a command can poll through caught(), for as long as a
// StopSignals lives. An OpeningInput inside that time makes the handler end the process instead.
// The handlers and flags are process-wide, and the destructor puts back the actions saved in
// previous.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kCount = sizeof kStopSignals / sizeof kStopSignals[0];

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t opening_input = 0;
struct sigaction previous[kCount] {};
struct sigaction previous_pipe {};

extern "C" void on_stop_signal(int sig) {
    stop_signal = sig;
    if (opening_input != 0) {
        // Delivered with the default action as soon as the handler returns.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
}

}  // namespace

StopSignals::StopSignals() {
    stop_signal = 0;
    // Zeroed flags mean no SA_RESTART: a blocked read() fails with EINTR rather than resuming.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kCount; ++i) ::sigaction(kStopSignals[i], &sa, &previous[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous_pipe);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < kCount; ++i) ::sigaction(kStopSignals[i], &previous[i], nullptr);
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
}

int StopSignals::caught() { return stop_signal; }

OpeningInput::OpeningInput() {
    // Set before stop_signal is tested, so that no signal slips in between.
    opening_input = 1;
    // One that came just before is not lost.
    if (stop_signal != 0) ::raise(stop_signal);
}

OpeningInput::~OpeningInput() { opening_input = 0; }

}  // namespace quaver::cli
