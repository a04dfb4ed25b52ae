// SPDX-License-Identifier: MIT
#pragma once
// Layer I and Layer II decoding: the allocation, the scale factors and the
// requantized subband samples of one frame, fed slot by slot into the
// polyphase synthesis filters.
//
// Each stage reads from the stream's frame reader (the frame body that
// read_header loaded, the checksum word already taken off) into the
// decoder's plain arrays; decode_frame runs them in order.
#include <cstdint>

#include "quaver/export.h"

class CIbitstream;
class CHeader;
class CSynthesisFilter;
class COutputBuffer;

namespace quaver::layer2 {

// What the stages need of a frame header.
struct FrameLayout {
    std::uint32_t layer = 2;     // 1 or 2
    std::uint32_t channels = 2;  // 1 or 2
    // Subbands below bound carry their own samples per channel; from bound
    // up to sblimit both channels share them (intensity stereo).
    std::uint32_t bound = 32;
    std::uint32_t sblimit = 32;
    std::uint32_t table = 0;     // Layer II allocation table (AllocationTableId)
};

// The layout of the frame a header describes.
QUAVER_API FrameLayout frame_layout(const CHeader& header);
// The Layer II allocation table for the header fields.
QUAVER_API std::uint32_t allocation_table_for(bool mpeg1, std::uint32_t bitrate_index,
                                              std::uint32_t mode, std::uint32_t sample_frequency);

// The requantized value of code `code` of a class with `levels` steps:
// (2 code - (levels - 1)) / levels, which is C (s''' + D) written out.
inline float requantize_code(std::uint32_t code, std::uint32_t levels) {
    return static_cast<float>(2.0 * static_cast<double>(code) - static_cast<double>(levels - 1)) /
           static_cast<float>(levels);
}

}  // namespace quaver::layer2

class QUAVER_API CLayer12Decoder {
public:
    // The filters and the channel choice follow the Layer III decoder's
    // rules: 0 both channels (one when the stream started single channel),
    // 1 left, 2 right, 3 the mix; right_filter is null for one output channel.
    CLayer12Decoder(CSynthesisFilter* left_filter, CSynthesisFilter* right_filter,
                    std::int32_t channel_choice, bool single_channel_stream);

    // Decodes the frame loaded in `stream` (whose header is `header`) into the
    // filters, which write to `output`, and commits the output. Returns the
    // PCM bytes the frame produced; 0 for a header of another layer.
    std::uint32_t decode_frame(CIbitstream& stream, const CHeader& header, COutputBuffer* output);

    // Layer I stages.
    void read_layer1_allocation(CIbitstream& stream);
    void read_layer1_scalefactors(CIbitstream& stream);
    // One slot of 32 subband samples per channel into samples[ch][0].
    void read_layer1_slot(CIbitstream& stream);

    // Layer II stages.
    void read_layer2_allocation(CIbitstream& stream);
    void read_layer2_scalefactors(CIbitstream& stream);
    // Three slots of one granule (part = granule / 4 picks the scale factor)
    // into samples[ch][0..2].
    void read_layer2_granule(CIbitstream& stream, std::uint32_t part);

    // Sends `slots` slots of samples to the filters and clears them.
    void synthesize(std::uint32_t slots, COutputBuffer* output);

    // State of the current frame.
    quaver::layer2::FrameLayout layout;
    // Allocation per channel and subband: Layer I the allocation value
    // (bits per sample - 1, 0 none), Layer II the quantization class + 1
    // (0 none).
    std::uint32_t allocation[2][32] = {};
    std::uint32_t scfsi[2][32] = {};
    // Scale factors (values, not indices) for the three parts of a frame.
    float scale[2][32][3] = {};
    // Requantized and scaled subband samples: [ch][slot][sb].
    float samples[2][3][32] = {};

    CSynthesisFilter* left_filter;
    CSynthesisFilter* right_filter;
    std::int32_t channel_choice;
    std::int32_t first_channel, last_channel;
};
