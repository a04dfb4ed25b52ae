// quaver decoder: the "MP3 Decoder" window for one file, opened through Mp3Decode.

#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/windows.h"
#include "platform/dialog.h"
#include "stream/args.h"
#include "ui/launchers.h"

namespace {

void print_decoder_usage(std::FILE* out) {
    std::fputs(
        "Usage: quaver decoder FILE.mp3 [OUT.wav]\n"
        "\n"
        "Opens the MP3 Decoder window for the file. Start (or Enter) converts it to the\n"
        "RIFF WAVE file named in the destination box (OUT.wav, or the file's name with\n"
        "its last three characters replaced by \"wav\"); Cancel stops a running\n"
        "conversion and deletes its partial file. The command ends when the window is\n"
        "closed. Needs a display (DISPLAY, or xvfb-run).\n"
        "Exit status: 0 after the window closed, 1 when the file or the window could\n"
        "not be opened, 2 for a usage error.\n",
        out);
}

struct DecoderOptions {
    const char* input = nullptr;
    const char* output = nullptr;
};

enum class Parsed { Run, Help, Error };

Parsed parse_decoder(int argc, char** argv, DecoderOptions& o) {
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) return Parsed::Help;
        if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "quaver decoder: unknown option '%s'\n", a);
            return Parsed::Error;
        }
        const char*& slot = !o.input ? o.input : o.output;
        if (slot) {
            std::fprintf(stderr, "quaver decoder: one file and one destination, not also '%s'\n", a);
            return Parsed::Error;
        }
        slot = a;
    }
    if (!o.input) {
        std::fprintf(stderr, "quaver decoder: no input file\n");
        return Parsed::Error;
    }
    return Parsed::Run;
}

int convert(const DecoderOptions& o) {
    // A file that cannot be used is told on stderr, before any window opens.
    MPEG_Args block(o.input, o.output);
    if (!block.Header->synced || !quaver::cli::open_windows("decoder")) return 1;
    if (!Mp3Decode(o.input, o.output ? o.output : "", &block) || block.NotifyWindow == 0) return 1;
    quaver::cli::run_windows([&] { return quaver::platform::Dialog::FromHandle(block.NotifyWindow) == nullptr; });
    return 0;
}

}  // namespace

int run_decoder(int argc, char** argv) {
    DecoderOptions o;
    switch (parse_decoder(argc, argv, o)) {
        case Parsed::Help: print_decoder_usage(stdout); return 0;
        case Parsed::Error: print_decoder_usage(stderr); return 2;
        case Parsed::Run: break;
    }
    return convert(o);
}
