#pragma once
// A decoder for testing single spectrum stages: no stream, filters or output,
// and a header set up from a header word, so the stages see the stream's
// version, rate and stereo mode.
#include <cmath>
#include <cstdint>
#include <memory>

#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "stream/header.h"

namespace quaver::layer3::test {

constexpr double kPi = 3.14159265358979323846;

// mode: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel.
inline std::uint32_t stage_header_word(bool mpeg1, std::uint32_t sample_frequency, std::uint32_t mode,
                                       std::uint32_t mode_extension) {
    return 0xFFE00000u | (std::uint32_t{mpeg1} << 19) | (1u << 17) | (1u << 16) | (9u << 12) |
           (sample_frequency << 10) | (mode << 6) | (mode_extension << 4);
}

struct StageDecoder {
    CHeader header;
    std::unique_ptr<CLayer3Decoder> dec;

    explicit StageDecoder(bool mpeg1 = true, std::uint32_t sample_frequency = 0, std::uint32_t mode = 0,
                          std::uint32_t mode_extension = 0) {
        header.decode_fields(stage_header_word(mpeg1, sample_frequency, mode, mode_extension));
        dec = std::make_unique<CLayer3Decoder>(nullptr, &header, nullptr, nullptr, nullptr, 0);
    }
    GranuleInfo& granule(int ch, int gr = 0) { return dec->side->ch[ch].gr[gr]; }
    const SfbBounds& bounds() const { return sfb_bounds[dec->rate_index]; }

    void set_short(int ch, bool mixed, int gr = 0) {
        GranuleInfo& g = granule(ch, gr);
        g.window_switching_flag = 1;
        g.block_type = 2;
        g.mixed_block_flag = mixed ? 1 : 0;
    }
};

// Line of band b, window w, offset k of a short block in window order.
inline int short_line(const SfbBounds& B, int b, int w, int k) {
    return 3 * B.s[b] + w * (B.s[b + 1] - B.s[b]) + k;
}

}  // namespace quaver::layer3::test
