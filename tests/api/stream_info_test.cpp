// SPDX-License-Identifier: MIT
// quaver_stream_info as a program sees it: what the frames, the walk over
// them and the info frame say, through the C handle and quaver::Decoder.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "api/stream_info_c.h"
#include "quaver/decoder.h"
#include "quaver/handle.h"

namespace {

std::string data(const char* name) { return std::string(QUAVER_TEST_DATA_DIR) + "/" + name; }

struct Expected {
    const char* file;
    int version, layer, mode;
    unsigned sample_rate, channels, bitrate;
    int vbr;
    long long audio_frames;
    const char* info_tag;     // "" without an info frame
    long long info_samples;   // -1 when none is stated
    const char* encoder;
    int delay, padding;
    int has_track_gain;
    float track_gain_db;
    float peak;               // 0: none
};

// The figures lame 3.100 wrote into the files; the lengths are those a
// gapless decoding of each gives (libsndfile's and mpg123's), the peak is
// the decoded maximum.
const Expected kFiles[] = {
    {"l3_44k_js_128_cbr.mp3", QUAVER_MPEG_1, 3, QUAVER_MODE_JOINT_STEREO, 44100, 2, 128000, 0, 26, "Info", 28665,
     "LAME3.100", 576, 711, 1, -4.2f, 0.0f},
    {"gapless/l3_44k_js_vbr_v0_30s.mp3", QUAVER_MPEG_1, 3, QUAVER_MODE_JOINT_STEREO, 44100, 2, 320000, 1, 1150,
     "Xing", 1323000, "LAME3.100", 576, 1224, 1, -4.3f, 0.0f},
    {"l3_24k_mono_48_crc.mp3", QUAVER_MPEG_2, 3, QUAVER_MODE_SINGLE_CHANNEL, 24000, 1, 48000, 0, 44, "", -1, "",
     -1, -1, 0, 0.0f, 0.0f},
    {"l3_24k_js_64_replaygain.mp3", QUAVER_MPEG_2, 3, QUAVER_MODE_JOINT_STEREO, 24000, 2, 64000, 0, 44, "Info",
     24000, "LAME3.100", 576, 768, 1, -7.0f, 0.4765f},
};

class StreamInfo : public ::testing::TestWithParam<Expected> {};

TEST_P(StreamInfo, SaysWhatTheFramesAndTheInfoFrameSay) {
    const Expected& e = GetParam();
    quaver_decoder* h = nullptr;
    ASSERT_EQ(quaver_open_path(&h, data(e.file).c_str(), nullptr), QUAVER_OK);
    quaver_stream_details d;
    ASSERT_EQ(quaver_stream_info(h, &d), QUAVER_OK);
    EXPECT_EQ(d.version, e.version);
    EXPECT_EQ(d.layer, e.layer);
    EXPECT_EQ(d.mode, e.mode);
    EXPECT_EQ(d.sample_rate, e.sample_rate);
    EXPECT_EQ(d.channels, e.channels);
    EXPECT_EQ(d.bitrate, e.bitrate);
    EXPECT_EQ(d.vbr, e.vbr);
    EXPECT_EQ(d.audio_frames, e.audio_frames);
    EXPECT_STREQ(d.info_tag, e.info_tag);
    EXPECT_EQ(d.has_info_frame, e.info_tag[0] != '\0');
    EXPECT_EQ(d.info_frames, e.info_tag[0] != '\0' ? e.audio_frames : -1);
    EXPECT_EQ(d.info_samples, e.info_samples);
    EXPECT_STREQ(d.encoder, e.encoder);
    EXPECT_EQ(d.delay, e.delay);
    EXPECT_EQ(d.padding, e.padding);
    EXPECT_EQ(d.has_track_gain, e.has_track_gain);
    EXPECT_FLOAT_EQ(d.track_gain_db, e.track_gain_db);
    EXPECT_EQ(d.has_album_gain, 0);
    EXPECT_EQ(d.has_peak, e.peak > 0.0f);
    EXPECT_NEAR(d.peak, e.peak, 1e-4);
    // Constant bit rate: the average is the frames' rate, give or take
    // the padding slots.
    if (!e.vbr) {
        EXPECT_NEAR(d.average_bitrate, e.bitrate, e.bitrate * 0.001);
    }

    // A C program sees the same structure.
    quaver_stream_details from_c;
    size_t c_size = 0;
    ASSERT_EQ(stream_info_c(data(e.file).c_str(), &from_c, &c_size), QUAVER_OK);
    EXPECT_EQ(c_size, sizeof d);
    EXPECT_EQ(from_c.info_samples, d.info_samples);
    EXPECT_EQ(from_c.padding, d.padding);
    EXPECT_EQ(from_c.peak, d.peak);
    EXPECT_STREQ(from_c.encoder, d.encoder);

    // The class says the same.
    quaver::Decoder decoder(data(e.file).c_str());
    const quaver::StreamInfo s = decoder.stream_info();
    EXPECT_EQ(s.version, d.version);
    EXPECT_EQ(static_cast<int>(s.mode), d.mode);
    EXPECT_EQ(s.audio_frames, d.audio_frames);
    EXPECT_EQ(s.info_samples, d.info_samples);
    EXPECT_STREQ(s.encoder, d.encoder);
    quaver_close(h);
}

INSTANTIATE_TEST_SUITE_P(Files, StreamInfo, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<Expected>& p) { return "file" + std::to_string(p.index); });

// Streams whose first audio frame is not a plain one to take the figures
// from: the walked description is the one `quaver info` prints.
struct Described {
    const char* file;
    int mode;
    unsigned bitrate;
    long long audio_frames;
};

const Described kDescribed[] = {
    // Nothing but an info frame: its header is all there is, joint stereo
    // as lame wrote it.
    {"conformance/l3-nonstandard-vbrtag-only.bit", QUAVER_MODE_JOINT_STEREO, 128000, 0},
    // Free format: the rate of the measured frame length (1306 and 391
    // bytes a frame), not its whole kb/s.
    {"layers/l3_44k_free_400.mp3", QUAVER_MODE_JOINT_STEREO, 1306 * 8 * 44100 / 1152, 59},
    {"conformance/l3-he_free.bit", QUAVER_MODE_STEREO, 391 * 8 * 44100 / 1152, 68},
};

class StreamInfoDescribed : public ::testing::TestWithParam<Described> {};

TEST_P(StreamInfoDescribed, TakesTheFramesOwnHeader) {
    const Described& e = GetParam();
    quaver::Decoder decoder(data(e.file).c_str());
    const quaver::StreamInfo s = decoder.stream_info();
    EXPECT_EQ(s.version, QUAVER_MPEG_1);
    EXPECT_EQ(s.layer, 3);
    EXPECT_EQ(static_cast<int>(s.mode), e.mode);
    EXPECT_EQ(s.bitrate, e.bitrate);
    EXPECT_EQ(s.audio_frames, e.audio_frames);
}

INSTANTIATE_TEST_SUITE_P(Files, StreamInfoDescribed, ::testing::ValuesIn(kDescribed),
                         [](const ::testing::TestParamInfo<Described>& p) { return "file" + std::to_string(p.index); });

std::int64_t read_file(void* user, void* buffer, size_t bytes) {
    const size_t n = std::fread(buffer, 1, bytes, static_cast<std::FILE*>(user));
    return n == 0 && std::ferror(static_cast<std::FILE*>(user)) ? -1 : static_cast<std::int64_t>(n);
}

TEST(StreamInfoForward, DescribesASourceReadForwardByItsFirstFrame) {
    std::FILE* f = std::fopen(data("gapless/l3_44k_js_vbr_v0_30s.mp3").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    quaver_io io = {read_file, nullptr, nullptr, f};
    quaver_decoder* h = nullptr;
    ASSERT_EQ(quaver_open_io(&h, &io, nullptr), QUAVER_OK);
    quaver_stream_details d;
    ASSERT_EQ(quaver_stream_info(h, &d), QUAVER_OK);
    EXPECT_EQ(d.sample_rate, 44100u);
    EXPECT_EQ(d.vbr, 1);               // the info frame is a "Xing" one
    EXPECT_EQ(d.audio_frames, -1);     // nothing was walked
    EXPECT_EQ(d.average_bitrate, 0.0);
    EXPECT_EQ(d.info_samples, 1323000);
    EXPECT_EQ(d.delay, 576);
    quaver_close(h);
    std::fclose(f);
}

TEST(StreamInfoArguments, AreChecked) {
    quaver_stream_details d;
    EXPECT_EQ(quaver_stream_info(nullptr, &d), QUAVER_ERR_BAD_ARGUMENT);
    quaver_decoder* h = nullptr;
    ASSERT_EQ(quaver_open_path(&h, data("l3_44k_js_128_cbr.mp3").c_str(), nullptr), QUAVER_OK);
    EXPECT_EQ(quaver_stream_info(h, nullptr), QUAVER_ERR_BAD_ARGUMENT);
    quaver_close(h);
    EXPECT_EQ(quaver::Decoder().stream_info().sample_rate, 0u);
}

}  // namespace
