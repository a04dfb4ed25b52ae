// SPDX-License-Identifier: MIT
#pragma once
// What the commands need to know about an input file before opening it.

namespace quaver::cli {

// Whether the file starts like a RIFF file of form type WAVE.
bool has_wave_magic(const char* path);

}  // namespace quaver::cli
