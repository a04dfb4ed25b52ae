// SPDX-License-Identifier: MIT
#pragma once
// Constant tables of Layers I and II (ISO/IEC 11172-3 Annex B, and the Layer II
// allocation table of ISO/IEC 13818-3 for the lower sampling frequencies).
#include <cstdint>

namespace quaver::layer2 {

// Scale factors by index (Table 3-B.1): 2^(1 - i/3) for i = 0..62. Index 63
// is not used by any encoder; a damaged frame that sends it gets silence.
inline constexpr float scale_factors[64] = {
    2.00000000000000f, 1.58740105196820f, 1.25992104989487f, 1.00000000000000f,
    0.79370052598410f, 0.62996052494744f, 0.50000000000000f, 0.39685026299205f,
    0.31498026247372f, 0.25000000000000f, 0.19842513149602f, 0.15749013123686f,
    0.12500000000000f, 0.09921256574801f, 0.07874506561843f, 0.06250000000000f,
    0.04960628287401f, 0.03937253280921f, 0.03125000000000f, 0.02480314143700f,
    0.01968626640461f, 0.01562500000000f, 0.01240157071850f, 0.00984313320230f,
    0.00781250000000f, 0.00620078535925f, 0.00492156660115f, 0.00390625000000f,
    0.00310039267963f, 0.00246078330058f, 0.00195312500000f, 0.00155019633981f,
    0.00123039165029f, 0.00097656250000f, 0.00077509816991f, 0.00061519582514f,
    0.00048828125000f, 0.00038754908495f, 0.00030759791257f, 0.00024414062500f,
    0.00019377454248f, 0.00015379895629f, 0.00012207031250f, 0.00009688727124f,
    0.00007689947814f, 0.00006103515625f, 0.00004844363562f, 0.00003844973907f,
    0.00003051757812f, 0.00002422181781f, 0.00001922486954f, 0.00001525878906f,
    0.00001211090890f, 0.00000961243477f, 0.00000762939453f, 0.00000605545445f,
    0.00000480621738f, 0.00000381469727f, 0.00000302772723f, 0.00000240310869f,
    0.00000190734863f, 0.00000151386361f, 0.00000120155435f, 0.0f,
};

// One Layer II quantization class (Table 3-B.4): the number of steps, the
// bits of one code word (for a grouped class, of the word that holds three
// samples) and the constants C and D of the requantization
// s'' = C (s''' + D), where s''' is the code read as a fraction with its
// first bit inverted.
struct QuantClass {
    std::uint32_t levels;
    std::uint32_t bits;
    bool grouped;
    float c;
    float d;
};

inline constexpr QuantClass quant_classes[17] = {
    {3, 5, true, 1.33333333333f, 0.50000000000f},
    {5, 7, true, 1.60000000000f, 0.50000000000f},
    {7, 3, false, 1.14285714286f, 0.25000000000f},
    {9, 10, true, 1.77777777777f, 0.50000000000f},
    {15, 4, false, 1.06666666666f, 0.12500000000f},
    {31, 5, false, 1.03225806452f, 0.06250000000f},
    {63, 6, false, 1.01587301587f, 0.03125000000f},
    {127, 7, false, 1.00787401575f, 0.01562500000f},
    {255, 8, false, 1.00392156863f, 0.00781250000f},
    {511, 9, false, 1.00195694716f, 0.00390625000f},
    {1023, 10, false, 1.00097751711f, 0.00195312500f},
    {2047, 11, false, 1.00048851979f, 0.00097656250f},
    {4095, 12, false, 1.00024420024f, 0.00048828125f},
    {8191, 13, false, 1.00012208522f, 0.00024414063f},
    {16383, 14, false, 1.00006103888f, 0.00012207031f},
    {32767, 15, false, 1.00003051851f, 0.00006103516f},
    {65535, 16, false, 1.00001525902f, 0.00003051758f},
};

// A row of an allocation table: the bits of the allocation field and, for
// each allocation value, the quantization class (-1: no samples sent).
struct AllocationRow {
    std::uint32_t nbal;
    std::int8_t quant_class[16];
};

// The distinct rows of Tables 3-B.2a to 3-B.2d and of the lower sampling
// frequencies' table.
inline constexpr AllocationRow allocation_rows[9] = {
    // 0: Tables a, b, subbands 0-2
    {4, {-1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    // 1: Tables a, b, subbands 3-10
    {4, {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}},
    // 2: Tables a, b, subbands 11-22
    {3, {-1, 0, 1, 2, 3, 4, 5, 16, -1, -1, -1, -1, -1, -1, -1, -1}},
    // 3: Tables a, b, subbands 23-29
    {2, {-1, 0, 1, 16, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    // 4: Tables c, d, subbands 0-1
    {4, {-1, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    // 5: Tables c, d, subbands 2-11; lower sampling frequencies, subbands 4-10
    {3, {-1, 0, 1, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1}},
    // 6: lower sampling frequencies, subbands 0-3
    {4, {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    // 7: lower sampling frequencies, subbands 11-29
    {2, {-1, 0, 1, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    // 8: unused subbands
    {0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
};

// An allocation table: the coded subbands and the row each one uses.
struct AllocationTable {
    std::uint32_t sblimit;
    std::uint8_t row[32];
};

enum AllocationTableId : std::uint32_t {
    kTableA = 0,    // 27 subbands: higher rates at 48 kHz, 56..80 kbit/s per channel otherwise
    kTableB = 1,    // 30 subbands: 96 kbit/s per channel and up at 44.1 and 32 kHz
    kTableC = 2,    // 8 subbands: 32..48 kbit/s per channel at 44.1 and 48 kHz
    kTableD = 3,    // 12 subbands: 32..48 kbit/s per channel at 32 kHz
    kTableLsf = 4,  // 30 subbands: the lower sampling frequencies
};

inline constexpr AllocationTable allocation_tables[5] = {
    {27, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 8, 8, 8, 8, 8}},
    {30, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 8, 8}},
    {8, {4, 4, 5, 5, 5, 5, 5, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}},
    {12, {4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}},
    {30, {6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8}},
};

}  // namespace quaver::layer2
