// SPDX-License-Identifier: MIT
// Layer III decoder: construction, side information, positioning of the main
// data in the reservoir, and the frame driver that runs the spectrum stages
// and feeds the synthesis filters.
#include "layer3/layer3_decoder.h"

#include <algorithm>
#include <new>

#include "layer3/stage_helpers.h"
#include "output/output_buffer.h"
#include "output/synthesis_filter.h"
#include "output/wave_file_buffer.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

CLayer3Decoder::CLayer3Decoder(CIbitstream* stream_, CHeader* header_, CSynthesisFilter* left,
                               CSynthesisFilter* right, COutputBuffer* output_, std::int32_t choice)
    : quantized{},
      dequantized{},
      stereo_out{},
      hybrid_buf{},
      overlap{},
      is_factor{},
      line_count{576, 576},
      stream(stream_),
      header(header_),
      left_filter(left),
      right_filter(right),
      output(output_),
      channel_choice(choice),
      // Without memory for these two the decoder skips every frame instead
      // of failing: no exception leaves the library.
      reservoir(new (std::nothrow) CBitReserve()),
      side(new (std::nothrow) SideInfo()),
      scalefactors{},
      granules(2),
      bytes_appended(0),
      part2_start(0),
      channel_count(2),
      first_channel(0),
      last_channel(1),
      rate_index(3),
      lsf_scratch{} {
    // Without a header (only in tests of single stages) the decoder keeps the
    // layout of a two-channel 44.1 kHz stream. The output's layout follows the
    // stream's first header, whatever the frame loaded now holds.
    bool single_channel_stream = false;
    if (header) {
        channel_count = header->mode == SINGLE_CHANNEL ? 1 : 2;
        single_channel_stream = header->first_mode == SINGLE_CHANNEL;
        granules = header->version() == MPEG1 ? 2 : 1;
        // A reserved sampling frequency never passes the frame search; should
        // one arrive anyway, the band tables must still be indexed in range.
        const std::int32_t sf = header->sample_frequency <= 2 ? static_cast<std::int32_t>(header->sample_frequency) : 0;
        rate_index = sf + (granules == 2 ? 3 : 0);
        // MPEG-2.5 has band tables of its own, behind the six of the standards.
        if (header->mpeg25 && granules == 1) rate_index = sf + 6;
    }
    const quaver::stream::ChannelRange range = quaver::stream::decoded_channels(channel_choice, single_channel_stream);
    first_channel = range.first;
    last_channel = range.last;
}

CLayer3Decoder::~CLayer3Decoder() = default;

void CLayer3Decoder::reset_stream() {
    bytes_appended = 0;
    std::fill(&overlap[0][0], &overlap[0][0] + 2 * 576, 0.0f);
    reservoir.reset();
    reservoir.reset(new (std::nothrow) CBitReserve());
}

std::uint32_t CLayer3Decoder::side_info_bytes() const {
    return static_cast<std::uint32_t>(
        quaver::stream::side_info_bytes(granules == 2 ? MPEG1 : MPEG2, channel_count == 1));
}

std::uint32_t CLayer3Decoder::frame_pcm_bytes() const {
    const std::uint32_t out_channels = last_channel > first_channel ? 2 : 1;
    return quaver::output::frame_pcm_bytes(out_channels, granules == 2 ? MPEG1 : MPEG2, 3);
}

bool CLayer3Decoder::read_side_info() {
    side_info_bits = 0;
    auto bits = [this](std::uint32_t n) {
        side_info_bits += n;
        return stream->read_bits(n);
    };
    const bool mpeg1 = granules == 2;
    SideInfo& si = *side;
    if (mpeg1) {
        si.main_data_begin = bits(9);
        si.private_bits = bits(channel_count == 1 ? 5 : 3);
        for (std::int32_t ch = 0; ch < channel_count; ++ch)
            for (std::uint32_t& s : si.ch[ch].scfsi) s = bits(1);
    } else {
        si.main_data_begin = bits(8);
        si.private_bits = bits(channel_count == 1 ? 1 : 2);
    }
    for (std::int32_t gr = 0; gr < granules; ++gr) {
        for (std::int32_t ch = 0; ch < channel_count; ++ch) {
            GranuleInfo& g = si.ch[ch].gr[gr];
            g.part2_3_length = bits(12);
            g.big_values = bits(9);
            g.global_gain = bits(8);
            g.scalefac_compress = bits(mpeg1 ? 4 : 9);
            g.window_switching_flag = bits(1);
            if (g.window_switching_flag) {
                g.block_type = bits(2);
                g.mixed_block_flag = bits(1);
                g.table_select[0] = bits(5);
                g.table_select[1] = bits(5);
                // Not transmitted and never used for such a granule; cleared
                // so that no stale value lingers.
                g.table_select[2] = 0;
                for (std::uint32_t& s : g.subblock_gain) s = bits(3);
                if (g.block_type == 0) return false;
                g.region0_count = (g.block_type == 2 && g.mixed_block_flag == 0) ? 8 : 7;
                g.region1_count = 20 - g.region0_count;
            } else {
                for (std::uint32_t& t : g.table_select) t = bits(5);
                g.region0_count = bits(4);
                g.region1_count = bits(3);
                g.block_type = 0;
                g.mixed_block_flag = 0;
                for (std::uint32_t& s : g.subblock_gain) s = 0;
            }
            if (mpeg1) g.preflag = bits(1);
            g.scalefac_scale = bits(1);
            g.count1table_select = bits(1);
        }
    }
    return true;
}

bool CLayer3Decoder::setup_main_data() {
    // Each frame's own mode sets the length of its side information and the
    // channels its granules hold.
    channel_count = header->mode == SINGLE_CHANNEL ? 1 : 2;
    const std::int32_t n = std::max<std::int32_t>(header->main_data_size, 0);
    side_info_valid = read_side_info();
    if (!side_info_valid) {
        // Step over the unread rest of the side information, so that the
        // bytes appended below are this frame's main data and later frames
        // that point back into it still find theirs.
        std::uint32_t rest = 8 * side_info_bytes() - std::min(side_info_bits, 8 * side_info_bytes());
        for (; rest > 0; rest -= std::min(rest, 16u)) stream->read_bits(std::min(rest, 16u));
    }
    CBitReserve& r = *reservoir;
    // Four bytes per read where there are four, first byte highest: taken
    // straight from the frame buffer's words while the word after the
    // current one is inside it (read_bits(32) gives the same bits), then
    // through read_bits.
    std::int32_t i = 0;
    {
        CIbitstream& s = *stream;
        const std::uint32_t shift = s.bit_offset;
        const std::uint32_t* words = s.frame_buffer.data();
        std::uint32_t at = s.word_cursor;
        if (shift == 0) {
            for (; i + 4 <= n && at + 1 < quaver::stream::kFrameBufferWords; i += 4) r.append_word(words[at++]);
        } else if (shift < 32) {
            for (; i + 4 <= n && at + 1 < quaver::stream::kFrameBufferWords; i += 4, ++at)
                r.append_word(words[at] << shift | words[at + 1] >> (32 - shift));
        }
        s.word_cursor = at;
    }
    for (; i + 4 <= n; i += 4) {
        r.append_word(stream->read_bits(32));
    }
    for (; i < n; ++i) r.append_byte(stream->read_bits(8));

    const auto consumed = static_cast<std::uint32_t>(r.bit_count());
    auto end = static_cast<std::int32_t>(consumed / 8);
    if (consumed % 8 != 0) {
        r.take_bits(8 - consumed % 8);
        ++end;
    }
    const std::int32_t discard = bytes_appended - static_cast<std::int32_t>(side->main_data_begin) - end;
    bytes_appended += n;
    if (discard < 0) return false;
    if (end > static_cast<std::int32_t>(CBitReserve::kSize)) {
        bytes_appended -= static_cast<std::int32_t>(CBitReserve::kSize);
        r.unread_bytes(CBitReserve::kSize);
    }
    for (std::int32_t i = 0; i < discard; ++i) r.take_bits(8);
    return true;
}

void CLayer3Decoder::silence_granules() {
    // Every granule becomes an empty long block: no scale-factor or Huffman
    // bits, no unread field used as an index, and the stages turn it into
    // silence (plus the decaying tail of the previous frame).
    for (ChannelInfo& c : side->ch) {
        for (std::uint32_t& s : c.scfsi) s = 0;
        for (GranuleInfo& g : c.gr) g = GranuleInfo{};
    }
}

namespace quaver::layer3 {

void invert_frequency(float* hybrid) {
    for (int sb = 1; sb < 32; sb += 2)
        for (int ss = 1; ss < 18; ss += 2) hybrid[18 * sb + ss] = -hybrid[18 * sb + ss];
}

}  // namespace quaver::layer3

bool CLayer3Decoder::run_frame() {
    if (!stream || !header || !reservoir || !side) return false;
    // A frame with unusable side information still takes its place in time,
    // so the output stays as long as the stream and in step with positions;
    // so does one whose main data is not at hand, when asked to.
    last_without_data = false;
    if (!setup_main_data()) {
        if (!keep_time_without_data) return false;
        last_without_data = true;
        silence_granules();
    } else if (!side_info_valid) {
        silence_granules();
    }
    // Scale factors carry from granule 0 to granule 1 (scfsi) and nowhere
    // else. Damaged side information can make a granule read some that
    // neither of them wrote (scfsi after short blocks, intensity positions of
    // a right channel with other blocks than the left): those are zero, not
    // whatever an earlier frame left, so that no frame depends on frames
    // before the reservoir's reach.
    scalefactors[0] = scalefactors[1] = ScaleFactors{};
    const bool mpeg1 = granules == 2;
    for (std::int32_t gr = 0; gr < granules; ++gr) {
        for (std::int32_t ch = 0; ch < channel_count; ++ch) {
            part2_start = reservoir->bit_count();
            if (mpeg1)
                read_scalefactors(ch, gr);
            else
                read_lsf_scalefactors(ch, gr);
            decode_spectrum(ch, gr);
            requantize(dequantized[ch], ch, gr);
        }
        process_stereo(gr);
        auto synthesize = [this](CSynthesisFilter* filter) {
            // Slot ss takes hybrid_buf[18 sb + ss] for subband sb.
            if (filter) filter->SynthesizeSlots(hybrid_buf, 18, 18, output);
        };
        if (channel_choice == 3 && channel_count == 2) {
            const GranuleInfo& g0 = side->ch[0].gr[gr];
            const GranuleInfo& g1 = side->ch[1].gr[gr];
            if (quaver::layer3::same_synthesis(g0, g1)) {
                // Every stage from here on is linear and takes the same form
                // for both channels: the mean of the spectra synthesizes to
                // the mean of the channels, at the cost of one channel.
                mix_to_mono();
            } else {
                // Channel 0's windows would shape channel 1's spectrum
                // wrongly: each channel goes through its own hybrid synthesis
                // and the two time signals are averaged.
                mix_after_hybrid(gr);
                quaver::layer3::invert_frequency(hybrid_buf);
                synthesize(left_filter);
                continue;
            }
        }
        if (channel_count == 1) {
            // A single-channel frame fills every output channel.
            reorder_spectrum(stereo_out[0], 0, gr);
            reduce_aliasing(0, gr);
            hybrid_synthesis(0, gr);
            quaver::layer3::invert_frequency(hybrid_buf);
            synthesize(left_filter);
            if (last_channel > first_channel) synthesize(right_filter);
            // Both output channels now end on channel 0's tail, whichever one
            // a later two-channel frame continues.
            std::copy(overlap[0], overlap[0] + 576, overlap[1]);
            continue;
        }
        for (std::int32_t ch = first_channel; ch <= last_channel; ++ch) {
            reorder_spectrum(stereo_out[ch], ch, gr);
            reduce_aliasing(ch, gr);
            hybrid_synthesis(ch, gr);
            quaver::layer3::invert_frequency(hybrid_buf);
            synthesize((ch == 0 || channel_choice == 2) ? left_filter : right_filter);
        }
        // With one channel sent out, a single-channel frame that follows
        // continues the tail of the channel that was heard.
        if (first_channel == last_channel) {
            const std::int32_t heard = first_channel;
            std::copy(overlap[heard], overlap[heard] + 576, overlap[1 - heard]);
        }
    }
    if (output) output->Commit(COMMIT_FRAME);
    return true;
}

bool CLayer3Decoder::pass_frame() {
    if (!stream || !header || !reservoir || !side) return false;
    if (!setup_main_data()) return false;
    if (!side_info_valid) silence_granules();
    // Decoding ends every granule and channel exactly where its
    // part2_3_length says, whatever its bits hold.
    std::uint32_t bits = 0;
    for (std::int32_t gr = 0; gr < granules; ++gr)
        for (std::int32_t ch = 0; ch < channel_count; ++ch) bits += side->ch[ch].gr[gr].part2_3_length;
    reservoir->skip_bits(bits);
    return true;
}

std::int32_t CLayer3Decoder::held_bits() const {
    return reservoir ? 8 * bytes_appended - reservoir->bit_count() : 0;
}

void CLayer3Decoder::hold_bits(std::int32_t bits) {
    if (!reservoir) return;
    const std::int32_t move = held_bits() - bits;
    if (move >= 0)
        reservoir->skip_bits(static_cast<std::uint32_t>(move));
    else
        reservoir->unread_bits(static_cast<std::uint32_t>(-move));
}

void CLayer3Decoder::decode_frame() { run_frame(); }

std::uint32_t CLayer3Decoder::decode_frame_bytes() { return run_frame() ? frame_pcm_bytes() : 0; }
