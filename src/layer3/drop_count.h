// SPDX-License-Identifier: MIT
#pragma once
// The Layer III frames a decoding drops: those whose main data is no longer
// (or not yet) in the bit reservoir, as in a stream that starts part way or
// has lost frames. Found from the side information as the frame driver
// finds it, without decoding a spectrum, so that a walk over a file can say
// what decoding it would drop.

#include <cstdint>
#include <memory>

#include "quaver/export.h"

class CIbitstream;
class CHeader;
class CLayer3Decoder;

namespace quaver::layer3 {

class QUAVER_API DropCount {
 public:
    DropCount();
    ~DropCount();
    DropCount(const DropCount&) = delete;
    DropCount& operator=(const DropCount&) = delete;

    // Takes the frame `stream` has loaded (`header` its header), frames in
    // stream order. Frames of other layers leave the reservoir as it is, as
    // they do in a decoding of every layer. `stream` and `header` stay the
    // same objects for the whole stream.
    void frame(CIbitstream& stream, CHeader& header);
    // Frames whose main data was not there.
    std::uint64_t dropped() const { return dropped_; }

 private:
    std::unique_ptr<CLayer3Decoder> decoder_;
    std::uint64_t dropped_ = 0;
};

}  // namespace quaver::layer3
