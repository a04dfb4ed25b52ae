// SPDX-License-Identifier: MIT
// Decodes whole Layer I and Layer II streams frame by frame through the
// Layer I/II decoder and the synthesis filters, and measures the PCM against
// independent reference decodes (the conformance streams' own references,
// mpg123's float decodes of encoder-made files).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "layer2/layer12_decoder.h"
#include "output/output_buffer.h"
#include "output/synthesis_filter.h"
#include "stream/header.h"
#include "stream/ibitstream.h"
#include "support/message_boxes.h"
#include "support/pcm_compare.h"
#include "support/test_support.h"

namespace {

using namespace quaver::test::pcm;

// Keeps each channel's samples in its own vector, in arrival order, so the decode can be
// interleaved once it has ended. Samples for a channel index of 2 or more are dropped without a
// trace.
class Collecting : public COutputBuffer {
public:
    void PutSample(std::uint32_t ch, std::int16_t v) override {
        if (ch < 2) pcm[ch].push_back(v);
    }
    void Commit(std::int32_t) override { ++commits; }
    std::int32_t OpenFailed() override { return 0; }
    void Discard() override {}
    void RequestStop() override {}
    std::vector<std::int16_t> pcm[2];
    std::uint32_t commits = 0;
};

// A default-constructed value, with channels at 0, means that no first header was found.
struct Decoded {
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
    std::uint32_t samples_per_frame = 0;
    std::vector<std::int16_t> interleaved;
};

// The test driver: every frame the header search finds goes through the
// Layer I/II decoder (frames of Layer III give nothing here).
Decoded decode_stream(const std::string& path) {
    Decoded d;
    auto stream = CIbitstream::open_all_kinds(path.c_str());
    CHeader header;
    Ccrc16* crc = nullptr;
    // The empty result leaves channels at 0, which the test asserts against before it divides by
    // that count.
    if (!header.read_header(stream.get(), &crc)) return d;
    // The first header fixes the channel count and frame length for the whole stream; later
    // headers don't change them.
    d.channels = header.first_mode == SINGLE_CHANNEL ? 1 : 2;
    d.samples_per_frame = header.layer() == 1 ? 384 : 1152;
    // The filters and the decoder are built once, outside the loop, because synthesis carries
    // history from one frame into the next.
    CSynthesisFilter left(0);
    CSynthesisFilter right(1);
    Collecting out;
    CLayer12Decoder decoder(&left, d.channels == 2 ? &right : nullptr, 0, d.channels == 1);
    // The body runs before the next header is read, since the check above has already consumed the
    // first one.
    do {
        // Only a positive result counts as a frame, so a frame that gives nothing shows up as a
        // mismatch with Case::frames.
        if (decoder.decode_frame(*stream, header, &out) > 0) ++d.frames;
    } while (header.read_header(stream.get(), &crc));
    // The shorter channel sets the length, so the interleaving below can't read past the end of
    // either vector.
    const std::size_t n = d.channels == 2 ? std::min(out.pcm[0].size(), out.pcm[1].size()) : out.pcm[0].size();
    d.interleaved.resize(n * d.channels);
    // With two channels, sample 5 of channel 1 lands at index 5 * 2 + 1 = 11.
    for (std::size_t i = 0; i < n; ++i)
        for (std::uint32_t c = 0; c < d.channels; ++c) d.interleaved[i * d.channels + c] = out.pcm[c][i];
    return d;
}

struct Case {
    const char* file;       // under tests/data
    const char* reference;  // under tests/data
    RefFormat format;
    std::uint32_t frames;   // frames the stream holds
};

class Layer12Accuracy : public ::testing::TestWithParam<Case> {};

TEST_P(Layer12Accuracy, WithinTruncationErrorOfTheReference) {
    quaver::test::BoxCatcher boxes;
    const Case& c = GetParam();
    const Decoded d = decode_stream(quaver::test::data_path(c.file));
    ASSERT_GT(d.channels, 0u) << c.file;
    EXPECT_EQ(d.frames, c.frames);
    const auto ref = load_reference({quaver::test::data_path(c.reference), c.format});
    const Figures f = compare(d.interleaved, ref, d.channels, d.samples_per_frame);
    // The figures mean something only if an alignment was found, so the test stops here otherwise.
    ASSERT_TRUE(f.compared);
    std::printf("%-40s shift %+d  rms %.3f  max %.0f LSB  (%zu samples)\n", c.file, f.shift_frames, f.rms, f.max_abs,
                f.overlap);
    // The decode must line up with its reference without any whole-frame delay.
    EXPECT_EQ(f.shift_frames, 0);
    EXPECT_LE(f.rms, kMaxRmsLsb);
    EXPECT_LE(f.max_abs, kMaxAbsLsb);
    // The reference covers (almost) the whole decode.
    EXPECT_GE(f.overlap + kLengthSlackFrames * d.samples_per_frame, d.interleaved.size() / d.channels);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Layer12Accuracy,
    ::testing::Values(Case{"conformance/l1-fl1.bit", "conformance/l1-fl1.pcm", RefFormat::s16, 49},
                      Case{"conformance/l2-fl10.bit", "conformance/l2-fl10.pcm", RefFormat::s16, 49},
                      Case{"layers/l2_44k_stereo_192_ffmpeg.mp2", "layers/l2_44k_stereo_192_ffmpeg.mpg123.f32", RefFormat::f32, 58},
                      Case{"layers/l2_32k_mono_48_ffmpeg.mp2", "layers/l2_32k_mono_48_ffmpeg.mpg123.f32", RefFormat::f32, 42},
                      Case{"layers/l2_48k_js_160_twolame.mp2", "layers/l2_48k_js_160_twolame.mpg123.f32", RefFormat::f32, 63},
                      Case{"layers/l2_22k_mono_64_twolame.mp2", "layers/l2_22k_mono_64_twolame.mpg123.f32", RefFormat::f32, 29},
                      Case{"layers/l2_22k_js_56_crc_twolame.mp2", "layers/l2_22k_js_56_crc_twolame.mpg123.f32", RefFormat::f32, 29}),
    [](const auto& info) {
        std::string n = info.param.file;
        // Drops the directory, so file names must differ across directories to give unique test
        // names. Without a slash, npos + 1 wraps to 0 and the whole name stays.
        n = n.substr(n.find('/') + 1);
        // GoogleTest accepts only letters, digits and underscores here: "l1-fl1.bit" becomes
        // "l1_fl1_bit".
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace
