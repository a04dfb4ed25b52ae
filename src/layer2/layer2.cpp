// SPDX-License-Identifier: MIT
// Layer II stages: allocations from the frame's table, the scale-factor
// selection, and twelve granules of three samples per coded subband, grouped
// into one code word for the classes of 3, 5 and 9 steps.
#include "layer2/layer12_decoder.h"
#include "layer2/layer2_tables.h"
#include "stream/ibitstream.h"

using quaver::layer2::allocation_rows;
using quaver::layer2::allocation_tables;
using quaver::layer2::quant_classes;

// Unpacks a Layer II frame into quantization classes, then scale factors, then scaled samples.
// Allocations are stored as class + 1 so that 0 can mean no samples; the granule reader takes the
// 1 off again to index quant_classes. They must be read first, because a subband with 0 there
// sends no selection, no scale factors and no samples. From layout.bound up to sblimit both
// channels take the same allocation and codes but have their own scale factors.
void CLayer12Decoder::read_layer2_allocation(CIbitstream& stream) {
    const auto& table = allocation_tables[layout.table];
    for (std::uint32_t sb = 0; sb < 32; ++sb) {
        allocation[0][sb] = allocation[1][sb] = 0;
        if (sb >= layout.sblimit) continue;
        const auto& row = allocation_rows[table.row[sb]];
        auto take = [&] {
            const std::int32_t q = row.quant_class[stream.read_bits(row.nbal) & 15];
            return static_cast<std::uint32_t>(q + 1);
        };
        if (sb < layout.bound) {
            for (std::uint32_t ch = 0; ch < layout.channels; ++ch) allocation[ch][sb] = take();
        } else {
            allocation[0][sb] = allocation[1][sb] = take();
        }
    }
}

// All selections precede the first scale factor in the stream, hence two passes. scfsi is left
// untouched from sblimit up, so the second pass tests sblimit before it looks at a selection.
void CLayer12Decoder::read_layer2_scalefactors(CIbitstream& stream) {
    for (std::uint32_t sb = 0; sb < layout.sblimit; ++sb)
        for (std::uint32_t ch = 0; ch < layout.channels; ++ch)
            scfsi[ch][sb] = allocation[ch][sb] != 0 ? stream.read_bits(2) : 0;
    for (std::uint32_t sb = 0; sb < 32; ++sb) {
        for (std::uint32_t ch = 0; ch < layout.channels; ++ch) {
            float* s = scale[ch][sb];
            if (sb >= layout.sblimit || allocation[ch][sb] == 0) {
                s[0] = s[1] = s[2] = 0.0f;
                continue;
            }
            auto next = [&] { return quaver::layer2::scale_factors[stream.read_bits(6)]; };
            // The selection says which of the three parts send their own
            // scale factor and which repeat the one before.
            switch (scfsi[ch][sb]) {
                case 0:
                    s[0] = next();
                    s[1] = next();
                    s[2] = next();
                    break;
                case 1:
                    s[0] = s[1] = next();
                    s[2] = next();
                    break;
                case 2: s[0] = s[1] = s[2] = next(); break;
                default:
                    s[0] = next();
                    s[1] = s[2] = next();
                    break;
            }
        }
    }
}

namespace {

// Three requantized samples of class q.
void read_triple(CIbitstream& stream, const quaver::layer2::QuantClass& q, float (&out)[3]) {
    if (q.grouped) {
        // One code word carries three digits in base levels, lowest first. With 3 levels, code 14
        // splits into 2, 1, 1, which requantize to 2/3, 0, 0. The modulo keeps each digit below
        // levels, even for codes 27..31.
        std::uint32_t code = stream.read_bits(q.bits);
        for (float& v : out) {
            v = quaver::layer2::requantize_code(code % q.levels, q.levels);
            code /= q.levels;
        }
        return;
    }
    for (float& v : out) v = quaver::layer2::requantize_code(stream.read_bits(q.bits), q.levels);
}

}  // namespace

void CLayer12Decoder::read_layer2_granule(CIbitstream& stream, std::uint32_t part) {
    // Keeps the index within the three scale parts.
    part = part < 3 ? part : 2;
    for (std::uint32_t sb = 0; sb < 32; ++sb) {
        float v[2][3] = {};
        if (sb < layout.sblimit) {
            if (sb < layout.bound) {
                for (std::uint32_t ch = 0; ch < layout.channels; ++ch)
                    if (allocation[ch][sb] != 0) read_triple(stream, quant_classes[allocation[ch][sb] - 1], v[ch]);
            } else if (allocation[0][sb] != 0) {
                // The codes are read once and copied before scaling, so that the loop below can
                // apply each channel's own factor.
                read_triple(stream, quant_classes[allocation[0][sb] - 1], v[0]);
                for (int i = 0; i < 3; ++i) v[1][i] = v[0][i];
            }
        }
        for (std::uint32_t ch = 0; ch < layout.channels; ++ch)
            for (std::uint32_t s = 0; s < 3; ++s)
                samples[ch][s][sb] = allocation[ch][sb] != 0 ? v[ch][s] * scale[ch][sb][part] : 0.0f;
    }
}
