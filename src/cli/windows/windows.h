// SPDX-License-Identifier: MIT
#pragma once
// What the commands that open windows share.
#include <functional>

namespace quaver::cli {

// Starts the user interface for `command`: message boxes appear as windows
// and are also written to stderr. Prints the reason and returns false when no
// window can be shown.
bool open_windows(const char* command);
// Runs the user-interface loop until done() answers true.
void run_windows(const std::function<bool()>& done);

}  // namespace quaver::cli
