// The Layer III frame driver fed arbitrary frame bodies behind a valid header:
// side information, scale factors, Huffman data and the bit reservoir all come
// from the input. The first byte chooses the stream (version, sampling
// frequency, channel mode, channel choice); each frame then takes one byte for
// its bit rate, padding, protection and mode extension, and its body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "layer3/layer3_decoder.h"
#include "output/output_buffer.h"
#include "output/synthesis_filter.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

namespace {

// Takes the samples and checks that no frame overruns one frame's worth.
class CountingOutput final : public COutputBuffer {
 public:
    void PutSample(std::uint32_t channel, std::int16_t) override {
        if (channel > 1 || ++samples_[channel] > 1152) __builtin_trap();
    }
    void Commit(std::int32_t) override { samples_[0] = samples_[1] = 0; }
    std::int32_t OpenFailed() override { return 0; }
    void Discard() override {}
    void RequestStop() override {}

 private:
    std::uint32_t samples_[2] = {0, 0};
};

std::uint32_t header_word(bool mpeg1, std::uint32_t frequency, std::uint32_t mode,
                          std::uint32_t frame_byte) {
    const std::uint32_t bitrate = 1 + (frame_byte & 0x0F) % 14;  // 1..14: measurable
    const std::uint32_t padding = (frame_byte >> 4) & 1;
    const std::uint32_t unprotected = (frame_byte >> 5) & 1;
    const std::uint32_t extension = frame_byte >> 6;
    return 0xFFE00000u | std::uint32_t{mpeg1} << 19 | 1u << 17 | unprotected << 16 |
           bitrate << 12 | frequency << 10 | padding << 9 | mode << 6 | extension << 4;
}

void load_body(CIbitstream& stream, const std::uint8_t* body, std::size_t n) {
    unsigned char bytes[quaver::stream::kFrameBufferBytes] = {};
    std::memcpy(bytes, body, n);
    for (std::size_t i = 0; i < stream.frame_buffer.size(); ++i)
        stream.frame_buffer[i] = std::uint32_t{bytes[4 * i]} << 24 | std::uint32_t{bytes[4 * i + 1]} << 16 |
                                 std::uint32_t{bytes[4 * i + 2]} << 8 | bytes[4 * i + 3];
    stream.frame_bytes = static_cast<std::uint32_t>(n);
    stream.word_cursor = 0;
    stream.bit_offset = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quaver::fuzz::silence_message_boxes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quaver::fuzz::Bytes in(data, size);
    const std::uint8_t choice = in.take();
    const bool mpeg1 = (choice & 1) != 0;
    const std::uint32_t frequency = (choice >> 1) % 3;
    const std::uint32_t mode = (choice >> 3) & 3;
    const std::int32_t channel_choice = (choice >> 5) & 3;

    CHeader header;
    CIbitstream stream;
    header.decode_fields(header_word(mpeg1, frequency, mode, 0));
    const bool two = quaver::stream::pcm_channels(header, channel_choice) == 2;
    CSynthesisFilter left(0);
    CSynthesisFilter right(1);
    CountingOutput output;
    CLayer3Decoder decoder(&stream, &header, &left, two ? &right : nullptr, &output,
                           mode == 3 ? 1 : channel_choice);

    while (in.left() > 0) {
        const std::uint8_t frame_byte = in.take();
        header.decode_fields(header_word(mpeg1, frequency, mode, frame_byte));
        header.compute_frame_size();
        std::int32_t body_size = header.frame_size;
        if (header.protection_bit == 0) body_size -= 2;  // the checksum word is read off first
        std::size_t got = 0;
        const std::uint8_t* body = in.take(static_cast<std::size_t>(std::max(body_size, 0)), got);
        load_body(stream, body, got);
        // A short last body keeps its full length: the rest reads as zeros.
        decoder.decode_frame_bytes();
        if (frame_byte == 0xFF) decoder.reset_stream();
    }
    return 0;
}
