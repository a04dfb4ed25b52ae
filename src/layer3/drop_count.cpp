// SPDX-License-Identifier: MIT
#include "layer3/drop_count.h"

#include "layer3/layer3_decoder.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

namespace quaver::layer3 {

DropCount::DropCount() = default;
DropCount::~DropCount() = default;

void DropCount::frame(CIbitstream& stream, CHeader& header) {
    if (header.layer() != stream::kLayer3) return;
    if (!decoder_) decoder_ = std::make_unique<CLayer3Decoder>(&stream, &header, nullptr, nullptr, nullptr, 0);
    CLayer3Decoder& d = *decoder_;
    if (!d.reservoir || !d.side) return;
    if (!d.setup_main_data()) {
        ++dropped_;
        return;
    }
    // Each granule's Huffman data ends exactly part2_3_length bits after
    // its scale factors begin; a frame whose side information is unusable
    // is decoded as silence and reads none.
    if (!d.side_info_valid) return;
    std::uint32_t bits = 0;
    for (std::int32_t gr = 0; gr < d.granules; ++gr)
        for (std::int32_t ch = 0; ch < d.channel_count; ++ch) bits += d.side->ch[ch].gr[gr].part2_3_length;
    d.reservoir->skip_bits(bits);
}

}  // namespace quaver::layer3
