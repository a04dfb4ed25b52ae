#pragma once
// One frame into the synthesis filters, whatever its layer: the dispatch
// between the Layer III decoder and the Layer I/II decoder that the decoding
// loops share when they decode every layer.
#include <cstdint>
#include <memory>

#include "quaver/export.h"

class CIbitstream;
class CHeader;
class CSynthesisFilter;
class COutputBuffer;
class CLayer3Decoder;
class CLayer12Decoder;

namespace quaver::engine {

class QUAVER_API FrameDecoder {
public:
    // The stream and header hold the frame to decode; the filters (right
    // null for one output channel) write into `output`. channel_choice as
    // the block's ChannelChoice.
    FrameDecoder(CIbitstream* stream, CHeader* header, CSynthesisFilter* left, CSynthesisFilter* right,
                 COutputBuffer* output, std::int32_t channel_choice);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Decodes the loaded frame and commits it to the output. Returns the PCM
    // bytes it produced (0 for a Layer III frame whose main data is missing).
    std::uint32_t decode_frame();
    // After a seek: the Layer III reservoir and overlap start empty.
    void reset_stream();

private:
    CIbitstream* stream_;
    CHeader* header_;
    CSynthesisFilter* left_;
    CSynthesisFilter* right_;
    COutputBuffer* output_;
    std::int32_t channel_choice_;
    // Made at the first Layer III frame and kept across frames of other
    // layers, which leave its reservoir as it was: a Layer III frame after
    // them may still point back into the main data of the ones before.
    std::unique_ptr<CLayer3Decoder> layer3_;
    std::unique_ptr<CLayer12Decoder> layer12_;
};

}  // namespace quaver::engine
