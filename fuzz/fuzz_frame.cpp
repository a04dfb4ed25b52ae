// SPDX-License-Identifier: MIT
// Fuzz target frame: the Layer III frame driver on arbitrary frame bodies.
#include "fuzz/fuzz_targets.h"

void quaver::fuzz::fuzz_one(const std::uint8_t* data, std::size_t size) { run_frame(data, size); }
