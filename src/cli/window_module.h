// SPDX-License-Identifier: MIT
#pragma once
// Loads the module that holds the window commands (see
// cli/windows/window_commands.cpp) the first time a window is asked for.

#include <string>

class MPEG_Args;

namespace quaver::cli {

using RunPlayerWindow = int (*)(MPEG_Args* block, const char* input);
using RunDecoderWindow = int (*)(MPEG_Args* block, const char* input, const char* output);

// Loads the module `file` from the command's folder (a build tree) or from
// `installed`, a path relative to it; null with the loader's reason in `why`
// when neither loads.
void* open_command_module(const char* file, const char* installed, std::string& why);

// The module's entry point `symbol`, or null after telling on stderr why the
// window module could not be loaded.
void* window_entry(const char* command, const char* symbol);

template <typename F>
F window_command(const char* command, const char* symbol) {
    return reinterpret_cast<F>(window_entry(command, symbol));
}

}  // namespace quaver::cli
