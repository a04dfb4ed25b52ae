// SPDX-License-Identifier: MIT
/* One decoding of FILE through the handle interface, for bench/feed.sh to
   count under callgrind: `path` opens the file by its path, `feed N` pushes
   its bytes in pieces of N bytes with quaver_feed and reads whatever they
   decode to after every piece. The PCM's checksum goes to standard output,
   so that the two can be seen to decode alike. */
#include <quaver/handle.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static uint64_t sum = 1469598103934665603ull;
static unsigned char carry[8];
static size_t carried = 0;

// Sums the PCM eight bytes at a time, whatever the sizes of the reads.
static void add(const unsigned char* p, size_t n) {
    while (n > 0 && carried != 0) {
        carry[carried++] = *p++;
        --n;
        if (carried == 8) {
            uint64_t w;
            memcpy(&w, carry, 8);
            sum = (sum ^ w) * 1099511628211ull;
            carried = 0;
        }
    }
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        sum = (sum ^ w) * 1099511628211ull;
    }
    while (n-- > 0) carry[carried++] = *p++;
}

/* Reads until the handle ends or needs more; the last code. */
static int drain(quaver_decoder* d, unsigned char* out, size_t size) {
    for (;;) {
        size_t done = 0;
        const int rc = quaver_read(d, out, size, &done);
        add(out, done);
        if (rc != QUAVER_OK || done < size) return rc;
    }
}

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "feed") == 0 && argc < 4)) {
        fprintf(stderr, "usage: feed_cost path FILE | feed PIECE FILE\n");
        return 2;
    }
    static unsigned char out[1 << 16];
    quaver_decoder* d = NULL;
    int rc;
    if (strcmp(argv[1], "path") == 0) {
        if (quaver_open_path(&d, argv[2], NULL) != QUAVER_OK) return 1;
        rc = drain(d, out, sizeof out);
    } else {
        const size_t piece = (size_t)strtoul(argv[2], NULL, 10);
        FILE* f = fopen(argv[3], "rb");
        if (f == NULL || piece == 0) return 1;
        fseek(f, 0, SEEK_END);
        const long size = ftell(f);
        fseek(f, 0, SEEK_SET);
        unsigned char* bytes = static_cast<unsigned char*>(malloc((size_t)size));
        if (bytes == NULL || fread(bytes, 1, (size_t)size, f) != (size_t)size) return 1;
        fclose(f);
        if (quaver_open_feed(&d, NULL) != QUAVER_OK) return 1;
        for (long at = 0; at < size; at += (long)piece) {
            const size_t n = (size_t)(size - at) < piece ? (size_t)(size - at) : piece;
            quaver_feed(d, bytes + at, n);
            size_t done = 0;
            rc = quaver_read(d, out, sizeof out, &done);
            if (rc == QUAVER_NEED_MORE && done == 0) continue;  // the common case, kept short
            add(out, done);
            if (rc == QUAVER_OK && done == sizeof out) rc = drain(d, out, sizeof out);
            if (rc != QUAVER_OK && rc != QUAVER_NEED_MORE) return 1;
        }
        quaver_feed_end(d);
        rc = drain(d, out, sizeof out);
        free(bytes);
    }
    quaver_close(d);
    printf("%016llx\n", (unsigned long long)sum);
    return rc == QUAVER_OK ? 0 : 1;
}
