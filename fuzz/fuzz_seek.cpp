// SPDX-License-Identifier: MIT
// Fuzz target seek: random seeks through the handle interface, each against a reading from the start.
#include "fuzz/fuzz_targets.h"

void quaver::fuzz::fuzz_one(const std::uint8_t* data, std::size_t size) { run_seek(data, size); }
