#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "res/version.h"

namespace {

void print_usage(std::FILE* out) {
    std::fputs(
        "Usage: quaver COMMAND [OPTIONS] FILE...\n"
        "\n"
        "Decodes MPEG-1 and MPEG-2 Layer III audio (16 to 48 kHz) to 16-bit PCM.\n"
        "\n"
        "Commands:\n"
        "  info FILE...     describe MP3 and RIFF WAVE files (--json for one JSON object per line)\n"
        "  decode IN.mp3    convert an MP3 file to a RIFF WAVE file (see 'quaver decode --help')\n"
        "  play FILE...     play MP3 and WAVE files on the sound device (see 'quaver play --help')\n"
        "  pcm FILE         write raw 16-bit PCM to standard output (see 'quaver pcm --help')\n"
        "  player FILE      play an MP3 file in the MP3 Player window (see 'quaver player --help')\n"
        "  decoder FILE     convert an MP3 file in the MP3 Decoder window (see 'quaver decoder --help')\n"
        "\n"
        "  -h, --help       show this help\n"
        "  --version        show the version\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const char* command = argv[1];
    if (!std::strcmp(command, "-h") || !std::strcmp(command, "--help") || !std::strcmp(command, "help")) {
        print_usage(stdout);
        return 0;
    }
    if (!std::strcmp(command, "--version")) {
        std::printf("quaver %s (%s, %s)\n", quaver::res::kVersionString, quaver::res::kFileDescription,
                    quaver::res::kProductName);
        return 0;
    }
    if (!std::strcmp(command, "info")) return run_info(argc - 2, argv + 2);
    if (!std::strcmp(command, "decode")) return run_decode(argc - 2, argv + 2);
    if (!std::strcmp(command, "play")) return run_play(argc - 2, argv + 2);
    if (!std::strcmp(command, "pcm")) return run_pcm(argc - 2, argv + 2);
    if (!std::strcmp(command, "player")) return run_player(argc - 2, argv + 2);
    if (!std::strcmp(command, "decoder")) return run_decoder(argc - 2, argv + 2);
    std::fprintf(stderr, "quaver: unknown command '%s'\n\n", command);
    print_usage(stderr);
    return 2;
}
