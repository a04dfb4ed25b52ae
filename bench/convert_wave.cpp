// SPDX-License-Identifier: MIT
// The library's own WAVE converter, as a host runs it: an argument block for
// IN and OUT with output mode 2, decoded by the exported worker on the
// calling thread. bench/run.sh counts its instructions beside those of
// `quaver decode`, which must not cost more.
#include <cstdio>

#include "engine/engine.h"
#include "stream/args.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: convert_wave IN.mp3 OUT.wav\n");
        return 2;
    }
    MPEG_Args block(argv[1], argv[2]);
    if (!block.Header || !block.Header->synced) return 1;
    block.OutputMode = 2;
    return static_cast<int>(mp3Worker(&block));
}
