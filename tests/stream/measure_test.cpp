// SPDX-License-Identifier: MIT
// The frame walk's exact figures, the info-frame reader and the classification
// of MPEG audio that cannot be decoded.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "stream/ibitstream.h"
#include "stream/measure.h"
#include "support/message_boxes.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

using stream::measure_file;
using stream::StreamMeasure;
using stream::Unplayable;

TEST(StreamMeasure, CountsFramesAndReadsTheInfoFrame) {
    struct Case {
        const char* file;
        std::uint64_t frames;        // audio frames, the info frame not counted
        std::uint64_t other_layers;
        const char* tag;             // "" when there is no info frame
        std::uint32_t delay, padding;
        bool vbr;
        std::uint32_t rate, samples_per_frame;
    };
    const Case cases[] = {
        {"corpus/l3_44k_js_128_cbr.mp3", 26, 0, "Info", 576, 711, false, 44100, 1152},
        {"corpus/l3_44k_js_vbr_v0.mp3", 26, 0, "Xing", 576, 711, true, 44100, 1152},
        {"corpus/l3_22k_js_vbr_v5.mp3", 27, 0, "Xing", 576, 644, true, 22050, 576},
        // A protected info frame whose tag ignores the checksum word.
        {"corpus/l3_32k_js_128_crc.mp3", 20, 0, "Info", 576, 1664, false, 32000, 1152},
        {"corpus/l3_44k_stereo_192_cbr_noinfo.mp3", 26, 0, "", 0, 0, false, 44100, 1152},
        // The tag before the audio is skipped, not taken for the info frame.
        {"corpus/l3_44k_js_128_id3v23_apic.mp3", 26, 0, "Info", 576, 711, false, 44100, 1152},
        // Cut short: only the frames read in full count, whatever the info frame says.
        {"corpus/l3_44k_js_128_truncated.mp3", 17, 0, "Info", 576, 711, false, 44100, 1152},
        // Layer II frames decode to nothing and are counted apart.
        {"corpus/l2_l3_switch_44k_mono.mp3", 42, 10, "", 0, 0, false, 44100, 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const StreamMeasure m = measure_file(data_path(c.file).c_str());
        ASSERT_TRUE(m.found);
        EXPECT_EQ(m.frames, c.frames);
        EXPECT_EQ(m.other_layer_frames, c.other_layers);
        EXPECT_EQ(m.sample_rate, c.rate);
        EXPECT_EQ(m.samples_per_frame, c.samples_per_frame);
        EXPECT_EQ(m.vbr, c.vbr);
        const bool info = *c.tag != '\0';
        EXPECT_EQ(m.encoder_header.present, info);
        EXPECT_STREQ(m.encoder_header.tag, c.tag);
        EXPECT_EQ(m.encoder_header.delay, c.delay);
        EXPECT_EQ(m.encoder_header.padding, c.padding);
        if (info) {
            EXPECT_STREQ(m.encoder_header.encoder, "LAME3.100");
        }
        // Decoding writes the info frame's silence too.
        EXPECT_EQ(m.decoded_samples, (c.frames + (info ? 1 : 0)) * c.samples_per_frame);
        EXPECT_DOUBLE_EQ(m.duration_s, static_cast<double>(c.frames * c.samples_per_frame) / c.rate);
    }
}

// One walk over a stream read once gives what a file gives: the figures of
// the walk and its first header.
TEST(StreamMeasure, AStreamReadOnceKeepsItsFirstHeader) {
    for (const char* name : {"l3_22k_js_vbr_v5.mp3", "tags/id3v23.mp3", "layers/l2_22k_js_56_crc_twolame.mp2"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = read_file(data_path(name));
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        std::thread writer([&] {
            std::size_t at = 0;
            while (at < bytes.size()) {
                const ssize_t put = ::write(p[1], bytes.data() + at, bytes.size() - at);
                if (put <= 0) break;
                at += static_cast<std::size_t>(put);
            }
            ::close(p[1]);
        });
        CIbitstream piped(platform::File::adopt(p[0], true), name, false);
        piped.all_kinds = true;
        CHeader first;
        const StreamMeasure m = stream::measure_stream(piped, first);
        writer.join();
        const StreamMeasure f = measure_file(data_path(name).c_str(), true);
        EXPECT_TRUE(m.found);
        EXPECT_EQ(m.frames, f.frames);
        EXPECT_EQ(m.decoded_samples, f.decoded_samples);
        EXPECT_EQ(m.duration_s, f.duration_s);
        EXPECT_EQ(m.vbr, f.vbr);
        EXPECT_EQ(m.encoder_header.frames, f.encoder_header.frames);
        CIbitstream file(data_path(name).c_str());
        file.all_kinds = true;
        CHeader h;
        Ccrc16* crc = nullptr;
        ASSERT_TRUE(h.read_header(&file, &crc));
        EXPECT_TRUE(first.synced);
        EXPECT_EQ(first.frame_size, h.frame_size);
        EXPECT_EQ(first.bitrate(), h.bitrate());
        EXPECT_STREQ(first.mode_string(), h.mode_string());
        EXPECT_EQ(first.layer(), h.layer());
    }
    // Nothing found: the header given is left as it was.
    CIbitstream empty(platform::File::from_memory("", 0), "empty", false);
    CHeader untouched;
    EXPECT_FALSE(stream::measure_stream(empty, untouched).found);
    EXPECT_FALSE(untouched.synced);
}

TEST(StreamMeasure, AverageBitRate) {
    const StreamMeasure cbr = measure_file(data_path("corpus/l3_48k_js_320_cbr.mp3").c_str());
    EXPECT_FALSE(cbr.vbr);
    EXPECT_EQ(cbr.first_bitrate_kbps, 320u);
    EXPECT_NEAR(cbr.average_kbps, 320.0, 1e-9);  // 48 kHz frames carry no padding
    const StreamMeasure vbr = measure_file(data_path("corpus/l3_44k_js_vbr_v0.mp3").c_str());
    EXPECT_GT(vbr.average_kbps, 32.0);
    EXPECT_LT(vbr.average_kbps, 320.0);
    EXPECT_NE(static_cast<int>(vbr.average_kbps), static_cast<int>(vbr.first_bitrate_kbps));
}

TEST(StreamMeasure, NothingFoundInFilesWithoutLayer3) {
    BoxCatcher quiet;
    for (const char* f : {"corpus/empty.mp3", "corpus/random_bytes.mp3", "corpus/l3_8k_mono_16_mpeg25.mp3"}) {
        SCOPED_TRACE(f);
        const StreamMeasure m = measure_file(data_path(f).c_str());
        EXPECT_FALSE(m.found);
        EXPECT_EQ(m.frames, 0u);
        EXPECT_EQ(m.duration_s, 0.0);
    }
    EXPECT_FALSE(measure_file((scratch_dir() + "/missing.mp3").c_str()).found);
}

// An info frame body built by hand: side information of zeros, the tag, the
// flags and the fields they announce, then the encoder's extension.
std::vector<std::uint8_t> info_body(std::size_t side, const char* tag, std::uint32_t flags,
                                    const char* encoder, std::uint32_t delay, std::uint32_t padding) {
    std::vector<std::uint8_t> b(side, 0);
    b.insert(b.end(), tag, tag + 4);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(flags >> s));
    if (flags & 1) b.insert(b.end(), {0, 0, 0x01, 0x02});  // 258 frames
    if (flags & 2) b.insert(b.end(), {0, 0x01, 0, 0});     // 65536 bytes
    if (flags & 4) b.insert(b.end(), 100, 0);
    if (flags & 8) b.insert(b.end(), 4, 0);
    b.insert(b.end(), encoder, encoder + 9);
    b.insert(b.end(), 12, 0);
    b.push_back(static_cast<std::uint8_t>(delay >> 4));
    b.push_back(static_cast<std::uint8_t>((delay & 0xF) << 4 | padding >> 8));
    b.push_back(static_cast<std::uint8_t>(padding));
    b.resize(b.size() + 20, 0);
    return b;
}

TEST(EncoderHeader, FieldsFollowTheFlags) {
    // Mono MPEG-2: 9 bytes of side information; only frames and quality present.
    auto body = info_body(9, "Xing", 1 | 8, "LAME3.99r", 0xABC, 0x123);
    auto e = stream::parse_encoder_header(MPEG2, true, false, body.data(), body.size());
    ASSERT_TRUE(e.present);
    EXPECT_TRUE(e.has_frames);
    EXPECT_EQ(e.frames, 258u);
    EXPECT_FALSE(e.has_bytes);
    ASSERT_TRUE(e.has_encoder_info);
    EXPECT_STREQ(e.encoder, "LAME3.99r");
    EXPECT_EQ(e.delay, 0xABCu);
    EXPECT_EQ(e.padding, 0x123u);

    // Protected stereo MPEG-1 with the tag behind the checksum word; all fields.
    body = info_body(34, "Info", 15, "Lavc59.37", 1105, 2);
    e = stream::parse_encoder_header(MPEG1, false, true, body.data(), body.size());
    ASSERT_TRUE(e.present);
    EXPECT_EQ(e.bytes, 65536u);
    EXPECT_EQ(e.delay, 1105u);
    EXPECT_EQ(e.padding, 2u);

    // An unknown encoder name: the info fields stand, no delay is claimed.
    body = info_body(32, "Info", 1, "\x01\x02garbage", 576, 576);
    e = stream::parse_encoder_header(MPEG1, false, false, body.data(), body.size());
    EXPECT_TRUE(e.present);
    EXPECT_FALSE(e.has_encoder_info);
    EXPECT_EQ(e.delay, 0u);

    // The tag at the wrong place, and a body too short for its own flags.
    body = info_body(17, "Xing", 1, "LAME3.100", 576, 576);
    EXPECT_FALSE(stream::parse_encoder_header(MPEG1, false, false, body.data(), body.size()).present);
    body = info_body(32, "Xing", 1 | 2 | 4, "LAME3.100", 576, 576);
    e = stream::parse_encoder_header(MPEG1, false, false, body.data(), 32 + 8 + 8 + 50);
    EXPECT_TRUE(e.present);
    EXPECT_FALSE(e.has_encoder_info);
}

TEST(Unplayable, SaysWhichKindOfMpegAudio) {
    struct Case {
        const char* file;
        Unplayable kind;
    };
    const Case cases[] = {
        {"corpus/l3_44k_js_free_400.mp3", Unplayable::FreeFormat},
        {"conformance/l3-he_free.bit", Unplayable::FreeFormat},
        {"corpus/l3_8k_mono_16_mpeg25.mp3", Unplayable::Mpeg25},
        {"conformance/l1-fl1.bit", Unplayable::OtherLayers},
        {"conformance/l2-fl10.bit", Unplayable::OtherLayers},
        {"corpus/random_bytes.mp3", Unplayable::None},
        {"corpus/empty.mp3", Unplayable::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(stream::classify_unplayable(data_path(c.file).c_str()), c.kind);
    }
}

// Quiet PCM is full of words that read as MPEG audio headers: a left sample
// of -1 beside a right one of 0 is FF FF 00 00, a free-format Layer I header,
// again every four bytes; samples a little below zero start FF Fx. None of it
// is Layer I or II audio.
TEST(Unplayable, QuietPcmIsNotMpegAudio) {
    std::vector<std::uint8_t> steady, hiss;
    for (int i = 0; i < 20000; ++i) {
        put_le16(steady, 0xFFFF);
        put_le16(steady, 0);
    }
    std::uint32_t x = 12345;
    for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        put_le16(hiss, static_cast<std::uint16_t>(-static_cast<int>((x >> 16) % 6)));
    }
    for (const auto* data : {&steady, &hiss}) {
        SCOPED_TRACE(data == &steady ? "steady" : "hiss");
        const std::string path = WaveBuilder().fmt(2, 44100).chunk("data", *data).write("quiet.wav");
        EXPECT_EQ(stream::classify_unplayable(path.c_str()), Unplayable::None);
    }
}

}  // namespace
}  // namespace quaver::test
