// SPDX-License-Identifier: MIT
// Fuzz target stream: the first-header search and the frame walk with the block's queries.
#include "fuzz/fuzz_targets.h"

void quaver::fuzz::fuzz_one(const std::uint8_t* data, std::size_t size) { run_stream(data, size); }
