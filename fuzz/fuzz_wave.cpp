// libFuzzer entry: The WAVE reader and a read of the data. (fuzz_targets.h)
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quaver::fuzz::silence_message_boxes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quaver::fuzz::run_wave(data, size);
    return 0;
}
