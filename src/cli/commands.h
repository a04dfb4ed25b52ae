// SPDX-License-Identifier: MIT
#pragma once
// The sub-commands of the quaver command. Each command file has one
// registration function: it adds its sub-command with its options to the
// application and sets a callback that runs it and stores the exit status in
// `status`. Adding a command is one such function and one line in main.cpp.

namespace quaver::cli {

class Command;

// Exit status of a command line that cannot be parsed.
constexpr int kUsageError = 2;

void register_info(Command& app, int& status);
void register_decode(Command& app, int& status);
void register_play(Command& app, int& status);
void register_pcm(Command& app, int& status);
void register_player(Command& app, int& status);
void register_decoder(Command& app, int& status);

}  // namespace quaver::cli
