// SPDX-License-Identifier: MIT
#pragma once
// A decoder for testing single spectrum stages: no stream, filters or output,
// and a header set up from a header word, so the stages see the stream's
// version, rate and stereo mode.
#include <cstdint>
#include <memory>

#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "layer3_test_util.h"
#include "stream/header.h"

namespace quaver::layer3::test {

struct StageDecoder {
    CHeader header;
    std::unique_ptr<CLayer3Decoder> dec;

    // mode: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel.
    explicit StageDecoder(bool mpeg1 = true, std::uint32_t sample_frequency = 0, std::uint32_t mode = 0,
                          std::uint32_t mode_extension = 0) {
        header.decode_fields(header_word(mpeg1, sample_frequency, mode, mode_extension));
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
