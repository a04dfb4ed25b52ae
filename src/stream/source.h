// SPDX-License-Identifier: MIT
#pragma once
// Sources of MPEG audio bytes beside files and descriptors (platform::File
// opens those): a host program's read and seek functions.
#include <cstddef>
#include <cstdint>

#include "quaver/export.h"
#include "platform/file.h"
#include "stream/measure.h"

namespace quaver::stream {

// Up to `bytes` bytes into `buffer`; 0 at the end, -1 on failure.
using ReadFunction = std::int64_t (*)(void* user, void* buffer, std::size_t bytes);
// The new position after moving `offset` from `whence` (SEEK_SET, SEEK_CUR,
// SEEK_END); -1 on failure.
using SeekFunction = std::int64_t (*)(void* user, std::int64_t offset, int whence);

// A file that reads through `read`; without `seek` it is read forward only.
// With `seek` the size is asked once, here (SEEK_CUR, SEEK_END, back with
// SEEK_SET); after that the host is moved only with SEEK_SET to places within
// the source. A failure of either function fails the file (File::failed):
// a failed read for good, a failed seek until File::forgive_seek_failure.
QUAVER_API platform::File callback_source(ReadFunction read, SeekFunction seek, void* user);

// What a source in which no Layer III frame was found holds, as far as its
// first megabyte tells (a source read forward tells only while that much is
// still in its window).
QUAVER_API Unplayable classify_source(platform::File& file);

}  // namespace quaver::stream
