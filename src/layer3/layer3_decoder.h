// SPDX-License-Identifier: MIT
#pragma once
// One Layer III decoding run: the bit reservoir, the side information and
// scale factors of the current frame, the spectrum of each stage, and the
// frame driver that feeds the synthesis filters.
//
// The spectrum stages (requantize .. hybrid_synthesis) are members working on
// the decoder's plain arrays; they live in their own source files.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "layer3/layer3_types.h"
#include "layer3/side_info.h"
#include "quaver/export.h"

class CIbitstream;
class CHeader;
class CSynthesisFilter;
class COutputBuffer;

// Main-data bytes of recent frames in a 4096-byte ring of plain bytes. The
// first kTail bytes are mirrored after the end, so that eight bytes from any
// position can be loaded in one read without wrapping.
class CBitReserve {
public:
    static constexpr std::uint32_t kSize = 4096;
    static constexpr std::uint32_t kMask = kSize - 1;
    static constexpr std::uint32_t kTail = 8;

    CBitReserve();
    ~CBitReserve();
    CBitReserve(const CBitReserve&) = delete;
    CBitReserve& operator=(const CBitReserve&) = delete;

    // Defined here so that the frame driver's byte loop gets it inlined.
    void append_byte(std::uint32_t value) {
        const auto byte = static_cast<std::uint8_t>(value & 0xFFu);
        slots[write_index] = byte;
        if (write_index < kTail) slots[kSize + write_index] = byte;
        write_index = (write_index + 1) & kMask;
    }
    // Four bytes, first byte highest, as four append_byte calls would.
    void append_word(std::uint32_t word) {
        if (write_index >= kTail && write_index <= kSize - 4) {
            // The four bytes in memory order, in one store.
            const std::uint32_t bytes = std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
            std::memcpy(slots + write_index, &bytes, sizeof bytes);
            write_index = (write_index + 4) & kMask;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) append_byte(word >> shift);
    }
    std::uint32_t take_bits(std::uint32_t n);
    // Defined here so that the Huffman tree walk, which calls it once per
    // code bit, gets it inlined.
    std::uint32_t take_bit() {
        ++bit_count_;
        if (bits_left == 0) {
            bits_left = 8;
            ++byte_index;
        }
        --bits_left;
        return (slots[static_cast<std::uint32_t>(byte_index) & kMask] >> bits_left) & 1u;
    }
    void unread_bits(std::uint32_t n);
    // Moves on by n bits without reading them, as take_bits(n) would.
    void skip_bits(std::uint32_t n);
    void unread_bytes(std::uint32_t n);
    std::int32_t bit_count() const { return bit_count_; }

    std::uint32_t write_index = 0;
    std::int32_t bit_count_ = 0;
    std::int32_t byte_index = 0;
    // Part of the object, so that creating a reservoir is one allocation
    // whose failure the decoder can see.
    std::uint8_t slots[kSize + kTail] = {};
    std::uint32_t bits_left = 8;
    std::uint32_t low_masks[32] = {};
};

class CLayer3Decoder {
public:
    CLayer3Decoder(CIbitstream* stream, CHeader* header, CSynthesisFilter* left_filter,
                   CSynthesisFilter* right_filter, COutputBuffer* output, std::int32_t channel_choice);
    QUAVER_API ~CLayer3Decoder();
    CLayer3Decoder(const CLayer3Decoder&) = delete;
    CLayer3Decoder& operator=(const CLayer3Decoder&) = delete;

    // Frame entry points (both run the same steps).
    void decode_frame();
    std::uint32_t decode_frame_bytes();
    void reset_stream();

    // The frame's main data taken into the reservoir and its granules' bits
    // passed over, as decoding would, without decoding them: no sample is
    // made. True when its main data was at hand (decoding would have
    // decoded it).
    bool pass_frame();
    // Bits appended to the reservoir and not yet consumed (negative when
    // granules have read beyond what was appended).
    std::int32_t held_bits() const;
    // Moves the reservoir's read position to `bits` before the end of what
    // was appended, as held_bits() reports it.
    void hold_bits(std::int32_t bits);

    // Side information and main-data setup. setup_main_data returns false
    // when the main data the frame points to is not in the reservoir; it
    // records in side_info_valid whether the side information was usable.
    bool read_side_info();
    bool setup_main_data();

    // Scale factors.
    void read_scalefactors(std::int32_t ch, std::int32_t gr);
    void read_lsf_scalefactors(std::int32_t ch, std::int32_t gr);
    void read_lsf_scalefactor_values(std::int32_t ch, std::int32_t gr);

    // Huffman decoding into `quantized`.
    void decode_spectrum(std::int32_t ch, std::int32_t gr);

    // Requantization and stereo processing.
    void requantize(float* xr, std::int32_t ch, std::int32_t gr);
    void process_stereo(std::int32_t gr);
    void lsf_intensity_factors(std::int32_t pos, std::int32_t scale, std::int32_t line);
    // The mix to one channel: of the spectra, for a granule whose channels
    // share their block form (same_synthesis), or, where they do not, of
    // both channels' hybrid synthesis into hybrid_buf, with the overlap of
    // both kept as their mean.
    void mix_to_mono();
    void mix_after_hybrid(std::int32_t gr);

    // Reordering, alias reduction and hybrid synthesis of hybrid_buf.
    void reorder_spectrum(const float* src, std::int32_t ch, std::int32_t gr);
    void reduce_aliasing(std::int32_t ch, std::int32_t gr);
    void hybrid_synthesis(std::int32_t ch, std::int32_t gr);

    // State, in the order of the data model.
    std::int32_t quantized[576];
    float dequantized[2][576];
    float stereo_out[2][576];
    float hybrid_buf[576];
    float overlap[2][576];
    float is_factor[2][576];
    std::int32_t line_count[2];
    CIbitstream* stream;
    CHeader* header;
    CSynthesisFilter* left_filter;
    CSynthesisFilter* right_filter;
    COutputBuffer* output;
    std::int32_t channel_choice;
    // A frame whose main data lies before what the reservoir holds (the
    // first frames of a stream cut in the middle) decodes to silence instead
    // of nothing, so that every frame gives its samples.
    bool keep_time_without_data = false;
    // Whether the frame decoded last had no main data (and so gave silence).
    bool last_without_data = false;
    std::unique_ptr<CBitReserve> reservoir;
    std::unique_ptr<SideInfo> side;
    ScaleFactors scalefactors[2];
    std::int32_t granules;
    std::int32_t bytes_appended;
    std::int32_t part2_start;
    // Channels of the frame being decoded (its own header's mode).
    std::int32_t channel_count;
    // Channels of a two-channel frame sent to synthesis; fixed by the first
    // header and the channel choice.
    std::int32_t first_channel, last_channel;
    std::int32_t rate_index;
    std::int32_t lsf_scratch[45];
    // MPEG-2 intensity stereo: the least significant bit of the right
    // channel's scalefac_compress, which selects the intensity scale.
    std::int32_t lsf_intensity_scale = 0;
    // False when read_side_info failed for the current frame: its granules
    // are then decoded as silence, so no unread field is used as an index.
    bool side_info_valid = false;
    // Bits read_side_info took from the frame reader for the current frame.
    std::uint32_t side_info_bits = 0;

    // Bytes of side information per frame for this stream's version and
    // channel count.
    std::uint32_t side_info_bytes() const;
    // PCM bytes one decoded frame produces at the output: 576 samples per
    // granule and output channel, 16 bits each.
    std::uint32_t frame_pcm_bytes() const;

    // Turns the frame's granules into empty long blocks (after invalid side
    // information): they read no bits and decode to silence.
    void silence_granules();

private:
    // Steps shared by both entry points; true when the frame was decoded.
    bool run_frame();
};

// Decodes one code word of `table` from the reservoir, with its linbits and
// sign bits. Big-value tables set x and y; count1 tables set v, w, x and y.
void decode_codeword(const quaver::layer3::HuffmanTable& table, std::int32_t& x, std::int32_t& y,
                     std::int32_t& v, std::int32_t& w, CBitReserve& reservoir);

namespace quaver::layer3 {

// Negates every odd time slot of every odd subband (element 18 sb + ss), which
// the polyphase filter bank expects of the hybrid filter's output.
void invert_frequency(float* hybrid);

// The alias butterflies across the first `boundaries` subband boundaries of
// a granule's 576 lines: the plain loop, or (vector) four lines at a time in
// SSE2 with the same operations, which gives the same floats.
void alias_butterflies(float* lines, std::int32_t boundaries, bool vector);

}  // namespace quaver::layer3

// The inverse MDCT of one subband with its window: 18 inputs (overwritten
// with intermediate values), all 36 outputs written. Block type 0, 1 or 3 is
// one long transform; 2 is three short ones in outputs 6..29.
void imdct_window(float* in, float* out, std::int32_t block_type);
