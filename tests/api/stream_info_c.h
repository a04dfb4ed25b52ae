// SPDX-License-Identifier: MIT
#ifndef QUAVER_TEST_STREAM_INFO_C_H
#define QUAVER_TEST_STREAM_INFO_C_H
/* quaver_stream_info called from C (stream_info_c.c). */
#include <stddef.h>

#include "quaver/handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes `path` into *info; *size is sizeof(quaver_stream_details) in C. */
int stream_info_c(const char* path, quaver_stream_details* info, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
