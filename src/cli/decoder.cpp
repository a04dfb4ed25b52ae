// SPDX-License-Identifier: MIT
// quaver decoder: the "MP3 Decoder" window for one file, opened through Mp3Decode.

#include <cstdio>
#include <memory>
#include <string>

#include "cli/command_line.h"

#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/window_module.h"
#include "stream/args.h"

namespace {

// Registers a subcommand that opens one MP3 file and hands it to a separately looked-up window
// function. Parsing fills the options, then the callback runs convert, whose result becomes the
// exit status. The file is opened first, so an unsynced header ends the command with 1 before the
// window function is looked up.
struct DecoderOptions {
    std::string input;
    std::string output;
};

int convert(const DecoderOptions& o) {
    // A file that cannot be used is told on stderr, before any window opens.
    quaver::cli::MessagePrinter printer;
    // Held by pointer so that it can end before the window runs; it uses printer, which is
    // declared first and so outlives it.
    auto boxes = std::make_unique<quaver::cli::BoxesAsLines>(printer);
    // Every layer, as quaver decode decodes them.
    MPEG_Args block(o.input.c_str(), o.output.empty() ? nullptr : o.output.c_str(), true);
    boxes.reset();
    if (!block.Header->synced) return 1;
    const auto run = quaver::cli::window_command<quaver::cli::RunDecoderWindow>("decoder", "quaver_cli_run_decoder");
    // Without OUT the window function gets an empty string here, while block was given a null
    // pointer. A null run gives 1.
    return run ? run(&block, o.input.c_str(), o.output.c_str()) : 1;
}

}  // namespace

void quaver::cli::register_decoder(Command& app, int& status) {
    // Shared because the callback runs after this function returns; its copy keeps the option
    // strings alive. status is captured by reference and must also last until then.
    auto o = std::make_shared<DecoderOptions>();
    Command* cmd = &app.add_subcommand("decoder", "Convert an MP3 file in the MP3 Decoder window");
    cmd->add_option("FILE", o->input, "MP3 file to convert")->required()->type_name("");
    cmd->add_option("OUT", o->output, "WAVE file named in the destination box")->type_name("");
    cmd->footer(
        "Opens the MP3 Decoder window for the file. Start (or Enter) converts it to the\n"
        "RIFF WAVE file named in the destination box (OUT, or the file's name with its\n"
        "last three characters replaced by \"wav\"). The conversion goes to\n"
        "NAME.partial beside that file and takes its name once complete; an existing\n"
        "file is replaced only after the window's question is answered Yes. Cancel\n"
        "stops a running conversion and removes what it wrote. The command ends when\n"
        "the window is closed. Needs a display (DISPLAY, or xvfb-run).\n"
        "Exit status: 0 after the window closed, 1 when the file or the window could\n"
        "not be opened, 2 for a usage error.");
    cmd->callback([o, &status] { status = convert(*o); });
}
