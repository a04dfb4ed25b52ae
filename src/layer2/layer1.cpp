// SPDX-License-Identifier: MIT
// Layer I stages: four-bit allocations, one six-bit scale factor per coded
// subband, and twelve slots of samples of 2..15 bits.
#include "layer2/layer12_decoder.h"
#include "layer2/layer2_tables.h"
#include "stream/ibitstream.h"

void CLayer12Decoder::read_layer1_allocation(CIbitstream& stream) {
    for (std::uint32_t sb = 0; sb < 32; ++sb) {
        for (std::uint32_t ch = 0; ch < 2; ++ch) allocation[ch][sb] = 0;
        if (sb < layout.bound) {
            for (std::uint32_t ch = 0; ch < layout.channels; ++ch) allocation[ch][sb] = stream.read_bits(4);
        } else {
            const std::uint32_t a = stream.read_bits(4);
            allocation[0][sb] = allocation[1][sb] = a;
        }
        // Value 15 is forbidden: such a subband is taken as silent.
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            if (allocation[ch][sb] == 15) allocation[ch][sb] = 0;
    }
}

// A subband shared by both channels still reads two factors here, one per channel. Only part 0 is
// filled, the one read_layer1_slot uses.
void CLayer12Decoder::read_layer1_scalefactors(CIbitstream& stream) {
    for (std::uint32_t sb = 0; sb < 32; ++sb)
        for (std::uint32_t ch = 0; ch < layout.channels; ++ch)
            scale[ch][sb][0] = allocation[ch][sb] != 0 ? quaver::layer2::scale_factors[stream.read_bits(6)] : 0.0f;
}

void CLayer12Decoder::read_layer1_slot(CIbitstream& stream) {
    for (std::uint32_t sb = 0; sb < 32; ++sb) {
        if (sb < layout.bound) {
            for (std::uint32_t ch = 0; ch < layout.channels; ++ch) {
                const std::uint32_t a = allocation[ch][sb];
                if (a == 0) {
                    samples[ch][0][sb] = 0.0f;
                    continue;
                }
                // Allocation a means a + 1 bits and 2^(a+1) - 1 levels: a = 3 gives 4 bits and 15
                // levels, so code 7 becomes 0 and code 14 becomes 14/15 before scaling.
                const std::uint32_t levels = (1u << (a + 1)) - 1;
                samples[ch][0][sb] =
                    quaver::layer2::requantize_code(stream.read_bits(a + 1), levels) * scale[ch][sb][0];
            }
        } else {
            const std::uint32_t a = allocation[0][sb];
            if (a == 0) {
                samples[0][0][sb] = samples[1][0][sb] = 0.0f;
                continue;
            }
            const float v = quaver::layer2::requantize_code(stream.read_bits(a + 1), (1u << (a + 1)) - 1);
            samples[0][0][sb] = v * scale[0][sb][0];
            samples[1][0][sb] = v * scale[1][sb][0];
        }
    }
}
