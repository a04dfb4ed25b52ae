// SPDX-License-Identifier: MIT
#pragma once
// Walks the frames of an opened stream the way the decoding worker does: a
// Layer III decoder exists while the frames are Layer III and is made afresh
// when a run of them follows frames of another layer; read_header moves on
// until no frame is left. Header-only and free of the test framework, so the
// benchmark can share it.
#include <cstdint>
#include <memory>

#include "layer3/layer3_decoder.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

namespace quaver::test {

// make_decoder() gives a new decoder for the current stream position.
// on_frame(decoder) handles the frame just loaded (decoder is null for a frame
// of another layer) and returns false to stop the walk.
template <typename MakeDecoder, typename OnFrame>
void for_each_frame(CIbitstream& stream, CHeader& header, MakeDecoder make_decoder, OnFrame on_frame) {
    std::uint32_t layer = header.layer();
    std::unique_ptr<CLayer3Decoder> decoder;
    if (layer == 3) decoder = make_decoder();
    for (;;) {
        if (header.layer() != layer) {
            if (header.layer() == 3) decoder = make_decoder();
            else decoder.reset();
            layer = header.layer();
        }
        if (!on_frame(decoder.get())) return;
        Ccrc16* crc = nullptr;
        if (!header.read_header(&stream, &crc)) return;
    }
}

}  // namespace quaver::test
