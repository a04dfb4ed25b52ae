// SPDX-License-Identifier: MIT
// The Layer I/II tables against what the standard derives them from: the
// scale factors 2^(1 - i/3), the quantization constants C = 2^k / levels and
// D that make C (s''' + D) the centred step (2 code - (levels - 1)) / levels,
// and allocation tables whose fields are as wide as their classes need.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "layer2/layer12_decoder.h"
#include "layer2/layer2_tables.h"
#include "stream/header.h"

namespace {

using namespace quaver::layer2;

TEST(Layer2Tables, ScaleFactorsArePowersOfTheCubeRootOfTwo) {
    for (int i = 0; i < 63; ++i)
        EXPECT_NEAR(scale_factors[i], std::pow(2.0, 1.0 - i / 3.0), 1e-6 * scale_factors[i]) << i;
    EXPECT_EQ(scale_factors[63], 0.0f);
}

TEST(Layer2Tables, QuantizationConstantsGiveTheCentredSteps) {
    for (int q = 0; q < 17; ++q) {
        const QuantClass& k = quant_classes[q];
        // Bits of one sample: the smallest power of two above the levels.
        std::uint32_t bits = 0;
        while ((1u << bits) <= k.levels) ++bits;
        EXPECT_EQ(k.grouped, k.levels == 3 || k.levels == 5 || k.levels == 9) << q;
        if (k.grouped) {
            // Three samples in one word: the bits that levels^3 codes need.
            std::uint32_t word = 0;
            while ((1u << word) < k.levels * k.levels * k.levels) ++word;
            EXPECT_EQ(k.bits, word) << q;
        } else {
            EXPECT_EQ(k.bits, bits) << q;
            EXPECT_EQ(k.levels, (1u << bits) - 1) << q;
        }
        EXPECT_NEAR(k.c, std::ldexp(1.0, static_cast<int>(bits)) / k.levels, 1e-7) << q;  // float
        // Each code read as a fraction with its first bit inverted, then C (s''' + D).
        for (std::uint32_t code = 0; code < k.levels; ++code) {
            const double fraction = static_cast<double>(code) / std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
            const double standard = k.c * (fraction + k.d);
            EXPECT_NEAR(requantize_code(code, k.levels), standard, 2e-6) << "class " << q << " code " << code;
        }
    }
}

TEST(Layer2Tables, AllocationFieldsFitTheirClasses) {
    for (const AllocationRow& row : allocation_rows) {
        std::uint32_t used = 0;
        for (std::int8_t q : row.quant_class) used += q >= 0 ? 1 : 0;
        EXPECT_EQ(row.quant_class[0], -1);
        if (row.nbal == 0) {
            EXPECT_EQ(used, 0u);
            continue;
        }
        // Every value but 0 of the field names a class, in rising steps.
        EXPECT_EQ(used, (1u << row.nbal) - 1);
        for (std::uint32_t a = 2; a <= used; ++a)
            EXPECT_LT(quant_classes[row.quant_class[a - 1]].levels, quant_classes[row.quant_class[a]].levels);
    }
    const std::uint32_t limits[5] = {27, 30, 8, 12, 30};
    for (int t = 0; t < 5; ++t) {
        EXPECT_EQ(allocation_tables[t].sblimit, limits[t]);
        for (std::uint32_t sb = 0; sb < 32; ++sb)
            EXPECT_EQ(allocation_rows[allocation_tables[t].row[sb]].nbal == 0, sb >= limits[t]) << t << " " << sb;
    }
    // Table b is table a with three more subbands of a's last row.
    for (std::uint32_t sb = 0; sb < 27; ++sb) EXPECT_EQ(allocation_tables[kTableA].row[sb], allocation_tables[kTableB].row[sb]);
    // Bits per subband and channel in the allocation section of each table.
    const std::uint32_t section[5] = {88, 94, 26, 38, 75};
    for (int t = 0; t < 5; ++t) {
        std::uint32_t sum = 0;
        for (std::uint32_t sb = 0; sb < 32; ++sb) sum += allocation_rows[allocation_tables[t].row[sb]].nbal;
        EXPECT_EQ(sum, section[t]) << t;
    }
}

TEST(Layer2Tables, TableChoiceFollowsTheBitRatePerChannel) {
    struct C {
        bool mpeg1;
        std::uint32_t index, mode, sf, table;
    };
    const C cases[] = {
        {true, 10, STEREO, 0, kTableB},  // 192 kbit/s stereo at 44.1: 96 per channel
        {true, 10, STEREO, 1, kTableA},  // the same at 48 kHz
        {true, 8, JOINT_STEREO, 0, kTableA},  // 128: 64 per channel
        {true, 4, STEREO, 0, kTableC},   // 64: 32 per channel
        {true, 6, STEREO, 2, kTableD},   // 96 at 32 kHz: 48 per channel
        {true, 2, SINGLE_CHANNEL, 2, kTableD},  // 48 mono at 32 kHz
        {true, 5, SINGLE_CHANNEL, 0, kTableA},  // 80 mono
        {true, 6, SINGLE_CHANNEL, 0, kTableB},  // 96 mono
        {false, 8, JOINT_STEREO, 0, kTableLsf},
    };
    for (const C& c : cases) EXPECT_EQ(allocation_table_for(c.mpeg1, c.index, c.mode, c.sf), c.table) << c.index;
}

}  // namespace
