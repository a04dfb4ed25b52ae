// quaver player: the "MP3 Player" window for one file, opened through Mp3Play.

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/windows.h"
#include "engine/engine.h"
#include "platform/sound.h"
#include "stream/args.h"
#include "ui/launchers.h"
#include "ui/player_dlg.h"

namespace {

void print_player_usage(std::FILE* out) {
    std::fputs(
        "Usage: quaver player FILE.mp3 [--device NAME]\n"
        "\n"
        "Opens the MP3 Player window and plays the file on the sound device: Play,\n"
        "Pause, Stop, Close and the elapsed time. The command ends when the window is\n"
        "closed, or when it is hidden (Escape) and not playing.\n"
        "Needs a display (DISPLAY, or xvfb-run).\n"
        "\n"
        "  --device NAME   the sound device: an ALSA name (default: \"default\"), or\n"
        "                  capture:FILE.wav to write what would be heard to a WAVE file\n"
        "  -h, --help      show this help\n"
        "\n"
        "Exit status: 0 after the window closed, 1 when the file, the window or the\n"
        "sound device could not be opened, 2 for a usage error.\n",
        out);
}

struct PlayerOptions {
    const char* input = nullptr;
    const char* device = nullptr;
};

enum class Parsed { Run, Help, Error };

Parsed parse_player(int argc, char** argv, PlayerOptions& o) {
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) return Parsed::Help;
        if (!std::strcmp(a, "--device")) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "quaver player: --device needs a name\n");
                return Parsed::Error;
            }
            o.device = argv[++i];
            continue;
        }
        if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "quaver player: unknown option '%s'\n", a);
            return Parsed::Error;
        }
        if (o.input) {
            std::fprintf(stderr, "quaver player: only one file, not also '%s'\n", a);
            return Parsed::Error;
        }
        o.input = a;
    }
    if (!o.input) {
        std::fprintf(stderr, "quaver player: no input file\n");
        return Parsed::Error;
    }
    return Parsed::Run;
}

int play(const PlayerOptions& o) {
    if (o.device) quaver::platform::set_sound_device(o.device);
    // A file that cannot be used is told on stderr, before any window opens.
    MPEG_Args block(o.input, nullptr);
    if (!block.Header->synced || !quaver::cli::open_windows("player")) return 1;
    // The window only goes to "Stopped" when the device does not open; the
    // terminal is told why.
    std::string device_error = quaver::platform::sound_device_error();
    bool device_failed = false;
    if (!Mp3Play(o.input, &block) || block.NotifyWindow == 0) return 1;
    auto player = [&] { return dynamic_cast<CPlayerDlg*>(quaver::platform::Dialog::FromHandle(block.NotifyWindow)); };
    quaver::cli::run_windows([&] {
        if (const std::string e = quaver::platform::sound_device_error(); e != device_error) {
            device_error = e;
            device_failed = !e.empty();
            if (device_failed) std::fprintf(stderr, "quaver player: cannot open the sound device: %s\n", e.c_str());
        }
        const CPlayerDlg* p = player();
        // Hidden, a player that does not play can never be seen again.
        return p == nullptr || (!p->IsWindowVisible() && p->state() != CPlayerDlg::kPlaying);
    });
    if (player()) quaver::platform::send_message(block.NotifyWindow, WM_MP3_CLOSE, 0, 0);
    return device_failed ? 1 : 0;
}

}  // namespace

int run_player(int argc, char** argv) {
    PlayerOptions o;
    switch (parse_player(argc, argv, o)) {
        case Parsed::Help: print_player_usage(stdout); return 0;
        case Parsed::Error: print_player_usage(stderr); return 2;
        case Parsed::Run: break;
    }
    return play(o);
}
