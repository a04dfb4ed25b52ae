// A whole decode in memory: the decoding worker in memory mode, as the pull
// interface runs it, on both channels, one of them or their mix.
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "fuzz/fuzz_input.h"
#include "stream/args.h"

namespace {
quaver::fuzz::MemoryFile input;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quaver::fuzz::silence_message_boxes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MPEG_Args block(input.hold(data, size), nullptr);
    block.OutputMode = 3;
    // The channel choice comes from the length, so the bytes stay the file's own.
    block.ChannelChoice = static_cast<std::int32_t>(size % 4);
    mp3Worker(&block);
    return 0;
}
