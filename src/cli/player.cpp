// SPDX-License-Identifier: MIT
// quaver player: the "MP3 Player" window for one file, opened through Mp3Play.

#include <cstdio>
#include <memory>
#include <string>

#include "cli/command_line.h"

#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/window_module.h"
#include "platform/sound.h"
#include "stream/args.h"

namespace {

// Registers the player subcommand and runs it: parsing fills a shared PlayerOptions, and the
// callback passes it to play(), whose result becomes the command's exit status. play() sets the
// sound device first, then opens the file into an MPEG_Args block, and only when that block synced
// does it ask for the window module's entry point. The block lives on play()'s stack, so the
// window may use it only until run returns.
struct PlayerOptions {
    std::string input;
    std::string device;
};

int play(const PlayerOptions& o) {
    if (!o.device.empty()) quaver::platform::set_sound_device(o.device);
    // A file that cannot be used is told on stderr, before any window opens.
    quaver::cli::MessagePrinter printer;
    auto boxes = std::make_unique<quaver::cli::BoxesAsLines>(printer);
    // Every layer, as quaver play decodes them.
    MPEG_Args block(o.input.c_str(), nullptr, true);
    // Released before the window runs, so that it covers only the opening of the file.
    boxes.reset();
    if (!block.Header->synced) return 1;
    const auto run = quaver::cli::window_command<quaver::cli::RunPlayerWindow>("player", "quaver_cli_run_player");
    return run ? run(&block, o.input.c_str()) : 1;
}

}  // namespace

void quaver::cli::register_player(Command& app, int& status) {
    // The callback runs after this function has returned, so its copy of the pointer keeps the
    // parsed options alive; status is held by reference and must outlive the parsing.
    auto o = std::make_shared<PlayerOptions>();
    Command* cmd = &app.add_subcommand("player", "Play an MP3 file in the MP3 Player window");
    cmd->add_option("FILE", o->input, "MP3 file to play")->required()->type_name("");
    cmd->add_option("--device", o->device,
                    "The sound device: an ALSA name (default:\n"
                    "\"default\"), or capture:FILE.wav to write what\n"
                    "would be heard to a WAVE file")
        ->type_name("NAME")
        ->check([](const std::string& name) { return name.empty() ? "--device needs a name" : ""; });
    cmd->footer(
        "Opens the MP3 Player window and plays the file on the sound device: Play,\n"
        "Pause, Stop, Close and the elapsed time. The command ends when the window is\n"
        "closed, or when it is hidden (Escape) and not playing.\n"
        "Needs a display (DISPLAY, or xvfb-run).\n"
        "\n"
        "Exit status: 0 after the window closed, 1 when the file, the window or the\n"
        "sound device could not be opened, 2 for a usage error.");
    cmd->callback([o, &status] { status = play(*o); });
}
