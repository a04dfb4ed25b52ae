// SPDX-License-Identifier: MIT
// Loaded into a program with LD_PRELOAD by bench/memory.sh: when the program
// ends, appends its resident KiB as the kernel counts them page by page
// (the Rss line of /proc/self/smaps_rollup) to the file $RESIDENT_OUT. The
// peak that wait4() reports comes from counters the kernel keeps per CPU and
// adds up in batches, which on a machine with many cores can be a few
// hundred KiB off; this count is exact, at the end of the run, when these
// decoders hold the most pages (they free nothing large on the way).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__attribute__((destructor)) static void resident_at_exit(void) {
    const char* out = getenv("RESIDENT_OUT");
    if (out == NULL) return;
    FILE* in = fopen("/proc/self/smaps_rollup", "r");
    if (in == NULL) return;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, in) != NULL)
        if (strncmp(line, "Rss:", 4) == 0) kib = strtol(line + 4, NULL, 10);
    fclose(in);
    FILE* f = fopen(out, "a");
    if (f == NULL) return;
    fprintf(f, "%ld\n", kib);
    fclose(f);
}
