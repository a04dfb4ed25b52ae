#pragma once
// The exact length of a stream, from a walk over all of its frame headers.

#include <cstdint>

namespace quaver::engine {

struct FrameCount {
    bool found = false;             // a first Layer III header was found
    std::uint64_t layer3_frames = 0;
    std::uint64_t other_frames = 0; // Layer I/II frames read and skipped
};

// Walks `path` with its own stream and header the way the decoding loops
// read it (read_header until it fails), so the frames counted are exactly
// the frames that decoding will meet. Shows no message: a file that cannot
// be opened or has no first header gives found = false.
FrameCount count_frames(const char* path);

}  // namespace quaver::engine
