// SPDX-License-Identifier: MIT
#ifndef QUAVER_TESTS_PUBLIC_HEADER_VIEW_H
#define QUAVER_TESTS_PUBLIC_HEADER_VIEW_H
/* What the C translation unit saw of the public header, for the C++ side of
   the test to compare with the library's own declarations. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kPublicMessages = 7, kPublicFunctions = 11 };

struct PublicHeaderView {
    /* WM_MP3_POSITION, _SEEKED, _FINISHED, _PLAY_FILE, _CLOSE, _STARTED, _STOPPED */
    unsigned messages[kPublicMessages];
    /* mp3Worker, mp3Worker_Exit, reinit_MPEG, Prepare, IniEqualizeFunc, IniGetNextCdChunkFunc,
       Mp3Open, GetNextBuffer, Mp3Close, wavePlay, waveExit */
    void (*functions[kPublicFunctions])(void);
};

const struct PublicHeaderView* public_header_c_view(void);

/* Pulls the PCM of `path` with Mp3Open, GetNextBuffer in pieces of `piece`
   bytes (at most 8192) and Mp3Close, into `out`; returns the bytes pulled
   and sets *closed to Mp3Close's result. 0 when Mp3Open refuses the file. */
size_t public_header_c_pull(const char* path, unsigned char* out, size_t capacity, unsigned piece,
                            int* closed);

#ifdef __cplusplus
}
#endif

#endif
