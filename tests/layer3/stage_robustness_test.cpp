// SPDX-License-Identifier: MIT
// Random side information, scale factors and spectra through every spectrum
// stage, at every rate and stereo mode: the stages must stay inside their
// arrays (checked by the sanitizer build) and give finite samples.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "stage_fixture.h"

namespace {

using quaver::layer3::test::StageDecoder;

TEST(SpectrumRobustness, RandomGranulesStayFiniteAndInBounds) {
    // The fixed seed makes a failure repeatable from the printed run and granule.
    std::mt19937 rng(20261224);
    auto bits = [&](int n) { return static_cast<std::uint32_t>(rng() & ((1u << n) - 1u)); };
    for (int run = 0; run < 48; ++run) {
        const bool mpeg1 = run % 2 == 0;
        const std::uint32_t mode = bits(2);
        // The mode is drawn beforehand, which leaves one random call in this argument list, so the
        // sequence does not depend on the order in which arguments are evaluated.
        StageDecoder s(mpeg1, static_cast<std::uint32_t>(run / 2 % 3), mode, bits(2));
        CLayer3Decoder& d = *s.dec;
        // The granules of a run share one decoder, so anything it carries from one to the next is
        // tested too.
        for (int granule = 0; granule < 12; ++granule) {
            const int gr = mpeg1 ? granule % 2 : 0;
            for (int ch = 0; ch < d.channel_count; ++ch) {
                GranuleInfo& g = s.granule(ch, gr);
                g.global_gain = bits(8);
                g.scalefac_compress = bits(mpeg1 ? 4 : 9);
                g.window_switching_flag = bits(1);
                // Type 0 in a switched granule is included, although read_side_info would reject
                // it.
                g.block_type = g.window_switching_flag ? bits(2) : 0;
                g.mixed_block_flag = bits(1);
                for (std::uint32_t& x : g.subblock_gain) x = bits(3);
                g.preflag = bits(1);
                g.scalefac_scale = bits(1);
                ScaleFactors& sf = d.scalefactors[ch];
                // Mostly transmitted ranges, sometimes anything a stale record could hold.
                const bool stale = bits(3) == 0;
                for (int& v : sf.l) v = stale ? static_cast<int>(rng()) : static_cast<int>(bits(4));
                for (auto& row : sf.s)
                    for (int& v : row) v = stale ? static_cast<int>(rng()) : static_cast<int>(bits(4));
                // The count reaches 577, one more than a granule has lines.
                d.line_count[ch] = static_cast<int>(rng() % 578);
                // This array is shared by the channels, so it is refilled and requantized for one
                // channel before the next.
                for (int& q : d.quantized) {
                    const int r = static_cast<int>(rng() % 16);
                    // The widest range is -8206 to 8206, hence 2 * 8206 + 1 = 16413 values.
                    q = r < 8 ? 0 : (r < 14 ? static_cast<int>(bits(4)) - 8 : static_cast<int>(rng() % 16413) - 8206);
                }
                d.lsf_intensity_scale = static_cast<int>(bits(1));
                d.requantize(d.dequantized[ch], ch, gr);
            }
            // Stereo processing works on both channels together, so it has to wait until the loop
            // above has requantized them all.
            d.process_stereo(gr);
            if (d.channel_count == 2 && bits(2) == 0) d.mix_to_mono();
            for (int ch = 0; ch < d.channel_count; ++ch) {
                // The order matters: each stage continues with what the one before it left for
                // this channel.
                d.reorder_spectrum(d.stereo_out[ch], ch, gr);
                d.reduce_aliasing(ch, gr);
                d.hybrid_synthesis(ch, gr);
                // The buffer has no channel index, so it is checked before the next channel can
                // overwrite it.
                for (int i = 0; i < 576; ++i)
                    ASSERT_TRUE(std::isfinite(d.hybrid_buf[i])) << "run " << run << " granule " << granule << " line " << i;
            }
        }
    }
}

}  // namespace
