// SPDX-License-Identifier: MIT
// Fuzz target wave: the WAVE reader and a read of the data.
#include "fuzz/fuzz_targets.h"

void quaver::fuzz::fuzz_one(const std::uint8_t* data, std::size_t size) { run_wave(data, size); }
