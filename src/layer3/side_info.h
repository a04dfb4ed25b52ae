// SPDX-License-Identifier: MIT
#pragma once
// Side information and scale factors of one Layer III frame, with the
// standard's field names. Plain records: the decoder fills them, the spectrum
// stages read them.
#include <cstdint>

struct GranuleInfo {
    std::uint32_t part2_3_length;
    std::uint32_t big_values;
    std::uint32_t global_gain;
    std::uint32_t scalefac_compress;
    std::uint32_t window_switching_flag;
    std::uint32_t block_type;
    std::uint32_t mixed_block_flag;
    std::uint32_t table_select[3];
    std::uint32_t subblock_gain[3];
    std::uint32_t region0_count;
    std::uint32_t region1_count;
    std::uint32_t preflag;
    std::uint32_t scalefac_scale;
    std::uint32_t count1table_select;
};

struct ChannelInfo {
    std::uint32_t scfsi[4];
    GranuleInfo gr[2];
};

struct SideInfo {
    std::uint32_t main_data_begin;
    std::uint32_t private_bits;
    ChannelInfo ch[2];
};

struct ScaleFactors {
    std::int32_t l[23];     // long blocks, by scale-factor band
    std::int32_t s[3][13];  // short blocks, [window][band]
};
