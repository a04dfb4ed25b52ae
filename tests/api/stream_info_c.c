// SPDX-License-Identifier: MIT
/* quaver_stream_info from C: the structure as a C99 compiler lays it out. */
#include "quaver/handle.h"

#include "api/stream_info_c.h"

int stream_info_c(const char* path, quaver_stream_details* info, size_t* size) {
    quaver_decoder* decoder = NULL;
    int code = quaver_open_path(&decoder, path, NULL);
    *size = sizeof *info;
    if (code != QUAVER_OK) return code;
    code = quaver_stream_info(decoder, info);
    quaver_close(decoder);
    return code;
}
