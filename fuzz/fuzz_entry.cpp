// SPDX-License-Identifier: MIT
// The libFuzzer entry points every target shares; each target's own file
// says which steps fuzz_one takes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quaver::fuzz::silence_message_boxes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quaver::fuzz::fuzz_one(data, size);
    return 0;
}
