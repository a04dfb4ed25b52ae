// SPDX-License-Identifier: MIT
// The library's own declarations of what the public header declares, for
// comparison with the C view (this file does not see the public header).
#include "api/engine_view.h"

#include "engine/engine.h"

namespace quaver::test {

PublicHeaderView engine_view() {
    return {
        {WM_MP3_POSITION, WM_MP3_SEEKED, WM_MP3_FINISHED, WM_MP3_PLAY_FILE, WM_MP3_CLOSE,
         WM_MP3_STARTED, WM_MP3_STOPPED},
        {reinterpret_cast<void (*)()>(&mp3Worker), reinterpret_cast<void (*)()>(&mp3Worker_Exit),
         reinterpret_cast<void (*)()>(&reinit_MPEG), reinterpret_cast<void (*)()>(&Prepare),
         reinterpret_cast<void (*)()>(&IniEqualizeFunc),
         reinterpret_cast<void (*)()>(&IniGetNextCdChunkFunc), reinterpret_cast<void (*)()>(&Mp3Open),
         reinterpret_cast<void (*)()>(&GetNextBuffer), reinterpret_cast<void (*)()>(&Mp3Close),
         reinterpret_cast<void (*)()>(&wavePlay), reinterpret_cast<void (*)()>(&waveExit)},
    };
}

}  // namespace quaver::test
