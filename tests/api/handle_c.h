// SPDX-License-Identifier: MIT
#ifndef QUAVER_TEST_HANDLE_C_H
#define QUAVER_TEST_HANDLE_C_H
/* A decoding written in C against <quaver/handle.h> (handle_c.c). */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes `path` at `rate` (0: the stream's) into `out` (at most `capacity`
   bytes) in pieces of 1000 bytes; *code is the last result, *length what
   quaver_length stated. */
size_t handle_c_decode(const char* path, int sample_format, int gapless, unsigned rate, unsigned char* out,
                       size_t capacity, int* code, int64_t* length);

#ifdef __cplusplus
}
#endif

#endif
