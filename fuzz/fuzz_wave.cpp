// A RIFF WAVE source: the chunk walk that opens it, then every byte of its
// sample data read the way playback reads it, with a seek between.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "platform/riff.h"
#include "stream/args.h"

namespace {
quaver::fuzz::MemoryFile input;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quaver::fuzz::silence_message_boxes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* name = input.hold(data, size);
    WAVE_Args source(name);
    if (source.SourceFile) {
        unsigned char piece[4096];
        std::uint32_t left = source.DataLength;
        while (left > 0) {
            const std::uint32_t want = left < sizeof piece ? left : sizeof piece;
            const std::int64_t got = source.SourceFile->read(piece, want);
            if (got <= 0) break;
            left -= static_cast<std::uint32_t>(got);
        }
        source.SeekToSecond(0);
        source.SourceFile->read(piece, sizeof piece);
        source.SeekToSecond(1);
        source.SourceFile->read(piece, sizeof piece);
    }

    // A second open on the same block replaces nothing when it fails.
    pcmwaveformat_tag format{};
    std::uint32_t length = 0;
    std::unique_ptr<quaver::platform::RiffFile> file;
    source.OpenWaveFile(name, &format, length, file);
    return 0;
}
