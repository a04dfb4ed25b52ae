// SPDX-License-Identifier: MIT
#include "cli/files.h"

#include <cstdint>
#include <cstring>

#include "platform/file.h"

namespace quaver::cli {

// Reads exactly 12 bytes; bytes 4 to 7 are not compared. A file that cannot be opened or is
// shorter gives false.
bool has_wave_magic(const char* path) {
    platform::File f = platform::File::open_read(path);
    unsigned char b[12];
    if (!f.is_open() || f.read(b, sizeof b) != static_cast<std::int64_t>(sizeof b)) return false;
    return std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0;
}

}  // namespace quaver::cli
