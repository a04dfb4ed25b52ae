#ifndef QUAVER_TESTS_PUBLIC_HEADER_VIEW_H
#define QUAVER_TESTS_PUBLIC_HEADER_VIEW_H
/* What the C translation unit saw of the public header, for the C++ side of
   the test to compare with the library's own declarations. */

#ifdef __cplusplus
extern "C" {
#endif

enum { kPublicMessages = 7, kPublicFunctions = 6 };

struct PublicHeaderView {
    /* WM_MP3_POSITION, _SEEKED, _FINISHED, _PLAY_FILE, _CLOSE, _STARTED, _STOPPED */
    unsigned messages[kPublicMessages];
    /* mp3Worker, mp3Worker_Exit, reinit_MPEG, Prepare, IniEqualizeFunc, IniGetNextCdChunkFunc */
    void (*functions[kPublicFunctions])(void);
};

const struct PublicHeaderView* public_header_c_view(void);

#ifdef __cplusplus
}
#endif

#endif
