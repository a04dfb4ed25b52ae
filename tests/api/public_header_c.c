/* The public header as a C program sees it: it must compile as C, and each
   function it declares must resolve in libquaver.so under its plain name. */
#include "quaver/quaver.h"

#include "api/public_header_view.h"

const struct PublicHeaderView* public_header_c_view(void) {
    static const struct PublicHeaderView view = {
        {WM_MP3_POSITION, WM_MP3_SEEKED, WM_MP3_FINISHED, WM_MP3_PLAY_FILE, WM_MP3_CLOSE,
         WM_MP3_STARTED, WM_MP3_STOPPED},
        {(void (*)(void))mp3Worker, (void (*)(void))mp3Worker_Exit, (void (*)(void))reinit_MPEG,
         (void (*)(void))Prepare, (void (*)(void))IniEqualizeFunc,
         (void (*)(void))IniGetNextCdChunkFunc},
    };
    return &view;
}
