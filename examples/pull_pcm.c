// SPDX-License-Identifier: MIT
/* pull_pcm IN.mp3 OUT.raw: writes the file's PCM (16-bit little-endian,
   interleaved) with the pull interface, Mp3Open / GetNextBuffer / Mp3Close.
   The library tells the user itself why a file cannot be opened.

   Built against an installed Quaver, with pkg-config:
     cc pull_pcm.c $(pkg-config --cflags --libs quaver)
   or with CMake: find_package(Quaver) and link Quaver::quaver. */

#include <quaver/quaver.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    /* Any size works; this one is not a whole number of frames. */
    static char buffer[10000];
    MPEG_Args* block;
    FILE* out;
    unsigned n;
    int status = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: pull_pcm IN.mp3 OUT.raw\n");
        return 2;
    }
    block = Mp3Open(argv[1]);
    if (block == NULL) return 1;
    out = fopen(argv[2], "wb");
    if (out == NULL) {
        fprintf(stderr, "pull_pcm: %s: %s\n", argv[2], strerror(errno));
        Mp3Close(block);
        return 1;
    }
    do {
        n = GetNextBuffer(buffer, sizeof buffer);
        if (n > 0 && fwrite(buffer, 1, n, out) != n) {
            status = 1;
            break;
        }
    } while (n == sizeof buffer);
    Mp3Close(block);
    if (fclose(out) != 0) status = 1;
    if (status != 0) fprintf(stderr, "pull_pcm: %s: %s\n", argv[2], strerror(errno));
    return status;
}
