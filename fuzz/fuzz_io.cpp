// SPDX-License-Identifier: MIT
// Fuzz target io: the handle interface over read/seek callbacks that fail once, at a call the input picks.
#include "fuzz/fuzz_targets.h"

void quaver::fuzz::fuzz_one(const std::uint8_t* data, std::size_t size) { run_io(data, size); }
