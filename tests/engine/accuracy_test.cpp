// SPDX-License-Identifier: MIT
// Converting to WAVE through the decoding worker, end to end: the file it
// writes carries the stream's format and, sample for sample, the same audio as
// an independent reference decode (within the truncation error).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/sync.h"
#include "stream/args.h"
#include "support/message_boxes.h"
#include "support/pcm_compare.h"
#include "support/pcm_hashes.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

using pcm::compare;
using pcm::Figures;
using pcm::load_reference;
using pcm::RefFormat;

struct ConversionCase {
    const char* stream;     // under tests/data/
    const char* reference;  // under tests/data/
    RefFormat format;
    std::int32_t channel_choice;
    std::uint32_t channels;     // in the WAVE file
    std::uint32_t sample_rate;  // in the WAVE file
    std::uint32_t frame_samples;
    std::int32_t reference_channel = -1;  // >= 0: compare with that channel of a two-channel reference
};

// Two channels of MPEG-1 joint stereo; one channel of an MPEG-2 stream with
// a CRC on every frame; two channels of MPEG-2; the right channel alone of a
// dual-channel stream; a stream whose Layer II frames must give no audio
// while its Layer III frames come out intact.
const ConversionCase kConversions[] = {
    {"corpus/l3_44k_js_128_cbr.mp3", "corpus/l3_44k_js_128_cbr.ffmpeg.s16", RefFormat::s16, 0, 2, 44100, 1152},
    {"corpus/l3_24k_mono_48_crc.mp3", "corpus/l3_24k_mono_48_crc.ffmpeg.s16", RefFormat::s16, 0, 1, 24000, 576},
    {"conformance/M2L3_noise.bit", "conformance/M2L3_noise.pcm", RefFormat::s16, 0, 2, 22050, 576},
    {"corpus/l3_32k_dual_128_cbr.mp3", "corpus/l3_32k_dual_128_cbr.ffmpeg.s16", RefFormat::s16, 2, 1, 32000, 1152, 1},
    {"corpus/l2_l3_switch_44k_mono.mp3", "corpus/l2_l3_switch_44k_mono.l3only.ffmpeg.s16", RefFormat::s16, 0, 1,
     44100, 1152},
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.stream << " (ChannelChoice " << c.channel_choice << ")"; }

class WaveConversionAccuracy : public ::testing::TestWithParam<ConversionCase> {
protected:
    void TearDown() override { mp3Worker_Exit(0); }

private:
    BoxCatcher quiet_;
};

TEST_P(WaveConversionAccuracy, FileMatchesReferenceDecode) {
    const ConversionCase& c = GetParam();
    const std::string stream = data_path(c.stream);
    const std::string reference = data_path(c.reference);
    ASSERT_TRUE(file_exists(stream) && file_exists(reference)) << "test data missing: " << stream;

    const std::string out = scratch_dir() + "/out.wav";
    MPEG_Args block(stream.c_str(), out.c_str());
    ASSERT_TRUE(block.Header && block.Header->synced);
    block.Mutex = platform::create_mutex("m");
    block.OutputMode = 2;
    block.ChannelChoice = c.channel_choice;
    ASSERT_EQ(mp3Worker(&block), 0u);
    EXPECT_TRUE(block.Finished);

    const Wave wav = read_wave(out);
    EXPECT_EQ(wav.channels, c.channels);
    EXPECT_EQ(wav.rate, c.sample_rate);
    const std::vector<std::int16_t>& pcm = wav.pcm;
    EXPECT_TRUE(pcm_matches_recorded_hash(
        std::string("wave:") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), pcm));
    ASSERT_EQ(pcm.size() % (c.frame_samples * c.channels), 0u) << "whole frames only";

    auto ref = load_reference({reference, c.format});
    if (c.reference_channel >= 0) {
        std::vector<double> one(ref.size() / 2);
        for (std::size_t i = 0; i < one.size(); ++i) one[i] = ref[2 * i + static_cast<std::size_t>(c.reference_channel)];
        ref = std::move(one);
    }
    const Figures f = compare(pcm, ref, c.channels, c.frame_samples);
    ASSERT_TRUE(f.compared);
    EXPECT_EQ(f.shift_frames, 0);
    EXPECT_GE(f.overlap + pcm::kLengthSlackFrames * c.frame_samples, ref.size() / c.channels);
    EXPECT_LE(f.rms, pcm::kMaxRmsLsb);
    EXPECT_LE(f.max_abs, pcm::kMaxAbsLsb);
    RecordProperty("rms_lsb", std::to_string(f.rms));
}

std::string case_name(const ::testing::TestParamInfo<ConversionCase>& info) {
    std::string name = info.param.stream;
    name = name.substr(name.find('/') + 1);
    name = name.substr(0, name.find('.'));
    if (info.param.channel_choice != 0) name += "_choice" + std::to_string(info.param.channel_choice);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(SharedStreams, WaveConversionAccuracy, ::testing::ValuesIn(kConversions), case_name);

}  // namespace
}  // namespace quaver::test
