/*
 * Sends the loaded frame to the decoder for its layer, with both decoders writing through the same
 * filters and output, so a stream may switch layers from frame to frame.
 */
#include "engine/frame_decoder.h"

#include "layer2/layer12_decoder.h"
#include "layer3/layer3_decoder.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

namespace quaver::engine {

FrameDecoder::FrameDecoder(CIbitstream* stream, CHeader* header, CSynthesisFilter* left,
                           CSynthesisFilter* right, COutputBuffer* output, std::int32_t channel_choice)
    : stream_(stream),
      header_(header),
      left_(left),
      right_(right),
      output_(output),
      channel_choice_(channel_choice),
      layer12_(std::make_unique<CLayer12Decoder>(left, right, channel_choice,
                                                 header != nullptr && header->first_mode == SINGLE_CHANNEL)) {}

FrameDecoder::~FrameDecoder() = default;

std::uint32_t FrameDecoder::decode_frame() {
    if (!stream_ || !header_) return 0;
    const std::uint32_t layer = header_->layer();
    if (layer == 3) {
        // Waits for the first Layer III frame, so a stream without one never builds this decoder.
        if (!layer3_)
            layer3_ = std::make_unique<CLayer3Decoder>(stream_, header_, left_, right_, output_, channel_choice_);
        return layer3_->decode_frame_bytes();
    }
    return layer12_->decode_frame(*stream_, *header_, output_);
}

void FrameDecoder::reset_stream() {
    // With no Layer III decoder yet there is nothing to clear; the Layer I/II decoder is left as
    // it is.
    if (layer3_) layer3_->reset_stream();
}

}  // namespace quaver::engine
