// SPDX-License-Identifier: MIT
// Layer I and II frame driver: the frame's layout from its header, the
// channel routing to the filters, and the order of the stages.
#include "layer2/layer12_decoder.h"

#include <algorithm>

#include "layer2/layer2_tables.h"
#include "output/output_buffer.h"
#include "output/synthesis_filter.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

namespace quaver::layer2 {

// Turns a frame header into a layout, pulls the frame's bits through the read stages of its layer
// and pushes the resulting samples into the synthesis filters. decode_frame sets layout first,
// since the stages and synthesize take their bounds and channel count from it. The samples array
// holds three slots per channel, so reading and synthesis alternate: one slot at a time for Layer
// I, three for Layer II. The channel range set in the constructor helps decide which filters are
// fed and how many output channels are counted.
std::uint32_t allocation_table_for(bool mpeg1, std::uint32_t bitrate_index, std::uint32_t mode,
                                   std::uint32_t sample_frequency) {
    if (!mpeg1) return kTableLsf;
    // The tables are chosen by the bit rate per channel: a two-channel
    // stream's index is turned into the index of half its rate (indices
    // below 4 wrap to values that match no range below, as does free format).
    std::uint32_t i = bitrate_index;
    if (mode != SINGLE_CHANNEL) i = i == 4 ? 1 : i - 4;
    if (i == 1 || i == 2) return sample_frequency == 2 ? kTableD : kTableC;
    // This test must follow the low-rate one: index 1 or 2 at 48 kHz belongs to table C, not A. A
    // two-channel index 9 becomes 5 and takes table A; 10 becomes 6 and takes table B unless
    // sample_frequency is 1.
    if (sample_frequency == 1 || (i >= 3 && i <= 5)) return kTableA;
    return kTableB;
}

FrameLayout frame_layout(const CHeader& header) {
    FrameLayout f;
    f.layer = header.layer() == 1 ? 1 : 2;
    f.channels = header.mode == SINGLE_CHANNEL ? 1 : 2;
    if (f.layer == 1) {
        f.sblimit = 32;
    } else {
        f.table = allocation_table_for(header.version() == MPEG1, header.bitrate_index(), header.mode,
                                       header.sample_frequency);
        f.sblimit = allocation_tables[f.table].sblimit;
    }
    // Mode extension 2 gives a bound of 12, but table C codes only 8 subbands, so the minimum
    // makes it 8 and no subband is shared.
    f.bound = header.mode == JOINT_STEREO ? std::min(header.mode_extension * 4 + 4, f.sblimit) : f.sblimit;
    if (f.channels == 1) f.bound = f.sblimit;
    return f;
}

}  // namespace quaver::layer2

CLayer12Decoder::CLayer12Decoder(CSynthesisFilter* left, CSynthesisFilter* right, std::int32_t choice,
                                 bool single_channel_stream)
    : left_filter(left), right_filter(right), channel_choice(choice), first_channel(0), last_channel(1) {
    const quaver::stream::ChannelRange range = quaver::stream::decoded_channels(channel_choice, single_channel_stream);
    first_channel = range.first;
    last_channel = range.last;
}

void CLayer12Decoder::synthesize(std::uint32_t slots, COutputBuffer* output) {
    auto run = [&](CSynthesisFilter* filter, const float (*slot_samples)[32]) {
        if (!filter) return;
        for (std::uint32_t s = 0; s < slots; ++s) {
            for (std::uint32_t sb = 0; sb < 32; ++sb) filter->SetSample(sb, slot_samples[s][sb]);
            filter->Synthesize(output);
        }
    };
    if (layout.channels == 1) {
        // A single-channel frame fills every output channel.
        run(left_filter, samples[0]);
        if (last_channel > first_channel) run(right_filter, samples[0]);
    } else if (channel_choice == 3) {
        // The average is written over channel 0, which is then the only one sent.
        for (std::uint32_t s = 0; s < slots; ++s)
            for (std::uint32_t sb = 0; sb < 32; ++sb)
                samples[0][s][sb] = (samples[0][s][sb] + samples[1][s][sb]) * 0.5f;
        run(left_filter, samples[0]);
    } else {
        // With choice 2 the right channel goes to the left filter, which serves as the single
        // output.
        for (std::int32_t ch = first_channel; ch <= last_channel; ++ch)
            run((ch == 0 || channel_choice == 2) ? left_filter : right_filter, samples[ch]);
    }
    for (auto& ch : samples)
        for (auto& slot : ch) std::fill(slot, slot + 32, 0.0f);
}

std::uint32_t CLayer12Decoder::decode_frame(CIbitstream& stream, const CHeader& header, COutputBuffer* output) {
    const std::uint32_t layer = header.layer();
    if (layer != 1 && layer != 2) return 0;
    layout = quaver::layer2::frame_layout(header);
    for (auto& ch : samples)
        for (auto& slot : ch) std::fill(slot, slot + 32, 0.0f);
    std::uint32_t samples_out = 0;
    if (layer == 1) {
        read_layer1_allocation(stream);
        read_layer1_scalefactors(stream);
        for (int slot = 0; slot < 12; ++slot) {
            read_layer1_slot(stream);
            synthesize(1, output);
        }
        samples_out = 384;
    } else {
        read_layer2_allocation(stream);
        read_layer2_scalefactors(stream);
        for (std::uint32_t gr = 0; gr < 12; ++gr) {
            // Granules 0..3 use scale part 0, 4..7 part 1 and 8..11 part 2.
            read_layer2_granule(stream, gr / 4);
            synthesize(3, output);
        }
        samples_out = 1152;
    }
    if (output) output->Commit(COMMIT_FRAME);
    // Counts output channels, not the frame's own: with two outputs, a Layer II frame gives 1152 *
    // 2 * 2 = 4608 bytes even when it is single channel, at two bytes a sample.
    const std::uint32_t out_channels = last_channel > first_channel ? 2 : 1;
    return samples_out * out_channels * 2;
}
