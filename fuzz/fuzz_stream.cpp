// The first-header search and the whole frame walk of a file, with every
// question a host may ask the argument block on the way.
#include <cstddef>
#include <cstdint>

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
    CHeader& header = *block.Header;
    CIbitstream& stream = *block.Stream;

    pcmwaveformat_tag format{};
    block.GetHeaderInfo(&format);
    const std::uint32_t duration = block.GetDuration();
    block.GetPercentPos();
    header.layer_string();
    header.bitrate_string();
    header.sample_frequency_string();
    header.mode_string();
    header.version_string();
    if (!header.synced) return 0;

    // The walk the worker makes, asking for the position as a player would.
    Ccrc16* crc = nullptr;
    while (header.read_header(&stream, &crc)) block.GetPercentPos();
    block.GetDuration();

    // Seeks the way the worker carries them out: before the start, inside,
    // at and past the estimated end.
    for (const std::uint32_t second : {0u, duration / 2, duration, duration + 3}) {
        block.SeekToSecond(second);
        if (block.SeekRequest.exchange(false)) {
            header.seek_frame(&stream, static_cast<std::int32_t>(block.SeekTarget.load()));
            block.GetPercentPos();
        }
    }
    header.seek_frame(&stream, 0);
    block.GetNumberOfSectors();
    return 0;
}
