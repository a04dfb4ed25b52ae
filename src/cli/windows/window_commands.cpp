// SPDX-License-Identifier: MIT
// The window half of `quaver player` and `quaver decoder`. It is built as a
// module of its own that the command loads only when a window is asked for,
// so that decoding, playing and the other commands never load the toolkit.
// Everything else it needs it takes from the command that loaded it.

#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "platform/dialog.h"
#include "quaver/export.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "stream/args.h"
#include "ui/launchers.h"
#include "ui/player_dlg.h"
#include "cli/windows/windows.h"

// Plays `input` (already opened into `block`) in the MP3 Player window until
// the window is closed, or hidden while not playing. 0, or 1 when the window
// or the sound device could not be opened.
QUAVER_C_API int quaver_cli_run_player(MPEG_Args* block, const char* input) {
    try {
        if (!quaver::cli::open_windows("player")) return 1;
        // The window only goes to "Stopped" when the device does not open; the
        // terminal is told why.
        std::string device_error = quaver::platform::sound_device_error();
        bool device_failed = false;
        if (!Mp3Play(input, block) || block->NotifyWindow == 0) return 1;
        auto player = [&] {
            return dynamic_cast<CPlayerDlg*>(quaver::platform::Dialog::FromHandle(block->NotifyWindow));
        };
        quaver::cli::run_windows([&] {
            if (const std::string e = quaver::platform::sound_device_error(); e != device_error) {
                device_error = e;
                device_failed = !e.empty();
                if (device_failed && quaver::platform::sound_device_absent())
                    std::fprintf(stderr,
                                 "quaver player: no sound device was found (%s); to play into a WAVE file "
                                 "instead, use --device capture:FILE.wav\n",
                                 e.c_str());
                else if (device_failed)
                    std::fprintf(stderr, "quaver player: cannot open the sound device: %s\n", e.c_str());
            }
            const CPlayerDlg* p = player();
            // Hidden, a player that does not play can never be seen again.
            return p == nullptr || (!p->IsWindowVisible() && p->state() != CPlayerDlg::kPlaying);
        });
        if (player()) quaver::platform::send_message(block->NotifyWindow, WM_MP3_CLOSE, 0, 0);
        return device_failed ? 1 : 0;
    } catch (...) {
        std::fprintf(stderr, "quaver player: the window failed unexpectedly\n");
        return 1;
    }
}

// Opens the MP3 Decoder window for `input` (already opened into `block`) with
// `output` proposed as destination, until the window is closed. 0, or 1 when
// the window could not be opened.
QUAVER_C_API int quaver_cli_run_decoder(MPEG_Args* block, const char* input, const char* output) {
    try {
        if (!quaver::cli::open_windows("decoder")) return 1;
        if (!Mp3Decode(input, output, block) || block->NotifyWindow == 0) return 1;
        quaver::cli::run_windows([&] { return quaver::platform::Dialog::FromHandle(block->NotifyWindow) == nullptr; });
        return 0;
    } catch (...) {
        std::fprintf(stderr, "quaver decoder: the window failed unexpectedly\n");
        return 1;
    }
}
