// SPDX-License-Identifier: MIT
#pragma once
// The sub-commands of the quaver command. Each command file has one
// registration function: it adds its sub-command with its options to the
// application and sets a callback that runs it and stores the exit status in
// `status`. Adding a command is one such function and one line in main.cpp.

namespace CLI {
class App;
}

namespace quaver::cli {

// Exit status of a command line that cannot be parsed.
constexpr int kUsageError = 2;

void register_info(CLI::App& app, int& status);
void register_decode(CLI::App& app, int& status);
void register_play(CLI::App& app, int& status);
void register_pcm(CLI::App& app, int& status);
void register_player(CLI::App& app, int& status);
void register_decoder(CLI::App& app, int& status);

}  // namespace quaver::cli
