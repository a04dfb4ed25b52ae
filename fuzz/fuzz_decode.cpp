// SPDX-License-Identifier: MIT
// Fuzz target decode: a whole decode in memory, through the pull interface or the worker.
#include "fuzz/fuzz_targets.h"

void quaver::fuzz::fuzz_one(const std::uint8_t* data, std::size_t size) { run_decode(data, size); }
