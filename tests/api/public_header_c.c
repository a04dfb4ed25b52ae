// SPDX-License-Identifier: MIT
/* The public header as a C program sees it: it must compile as C, and each
   function it declares must resolve in libquaver.so under its plain name. */
#include "quaver/quaver.h"

#include <string.h>

#include "api/public_header_view.h"

const struct PublicHeaderView* public_header_c_view(void) {
    static const struct PublicHeaderView view = {
        {WM_MP3_POSITION, WM_MP3_SEEKED, WM_MP3_FINISHED, WM_MP3_PLAY_FILE, WM_MP3_CLOSE,
         WM_MP3_STARTED, WM_MP3_STOPPED},
        {(void (*)(void))mp3Worker, (void (*)(void))mp3Worker_Exit, (void (*)(void))reinit_MPEG,
         (void (*)(void))Prepare, (void (*)(void))IniEqualizeFunc,
         (void (*)(void))IniGetNextCdChunkFunc, (void (*)(void))Mp3Open,
         (void (*)(void))GetNextBuffer, (void (*)(void))Mp3Close, (void (*)(void))wavePlay,
         (void (*)(void))waveExit},
    };
    return &view;
}

size_t public_header_c_pull(const char* path, unsigned char* out, size_t capacity, unsigned piece,
                            int* closed) {
    char buffer[8192];
    size_t total = 0;
    unsigned n = 0;
    MPEG_Args* block = Mp3Open(path);
    *closed = 0;
    if (block == 0) return 0;
    if (piece > sizeof buffer) piece = sizeof buffer;
    do {
        n = GetNextBuffer(buffer, piece);
        if (n > capacity - total) n = (unsigned)(capacity - total);
        memcpy(out + total, buffer, n);
        total += n;
    } while (n == piece);
    *closed = Mp3Close(block);
    return total;
}
