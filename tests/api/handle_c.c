// SPDX-License-Identifier: MIT
/* The handle interface as a C program sees it: the header compiles as C99,
   and its functions resolve in libquaver.so under their plain names. */
#include "quaver/handle.h"

#include <string.h>

#include "api/handle_c.h"

size_t handle_c_decode(const char* path, int sample_format, int gapless, unsigned rate, unsigned char* out,
                       size_t capacity, int* code, int64_t* length) {
    quaver_options options;
    quaver_decoder* decoder = NULL;
    size_t total = 0;
    size_t done = 0;
    memset(&options, 0, sizeof options);
    options.sample_format = sample_format;
    options.gapless = gapless;
    *length = 0;
    *code = quaver_open_path(&decoder, path, &options);
    if (*code != QUAVER_OK) return 0;
    *code = quaver_set_rate(decoder, rate);
    if (*code != QUAVER_OK) {
        quaver_close(decoder);
        return 0;
    }
    quaver_length(decoder, length);
    do {
        *code = quaver_read(decoder, out + total, capacity - total < 1000 ? capacity - total : 1000, &done);
        total += done;
    } while (*code == QUAVER_OK && done == 1000);
    quaver_close(decoder);
    return total;
}
