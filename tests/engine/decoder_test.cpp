// quaver::Decoder against `quaver decode`: the same bytes for every kind of
// stream, from several instances at once, after seeks, and failures that are
// reported without a message box.

#include "quaver/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "support/message_boxes.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

// The PCM bytes `quaver decode` writes for `path`.
std::vector<std::uint8_t> cli_pcm(const std::string& path) {
    const std::string out = scratch_dir() + "/out.wav";
    const CliResult r = run_quaver({"decode", path, "-o", out, "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Wave wave = read_wave(out);
    std::vector<std::uint8_t> bytes;
    for (const std::int16_t s : wave.pcm) put_le16(bytes, static_cast<std::uint16_t>(s));
    return bytes;
}

// Everything a decoder delivers from its position on, in pieces of `piece` bytes.
std::vector<std::uint8_t> read_all(Decoder& d, std::size_t piece) {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        const std::size_t n = d.read(buffer.data(), buffer.size());
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < buffer.size()) break;
    }
    EXPECT_EQ(d.read(buffer.data(), buffer.size()), 0u) << "a finished stream stays finished";
    return all;
}

struct Case {
    const char* file;
    std::size_t cut;  // leading bytes removed, so the stream starts mid-way
    std::uint32_t channels;
    std::uint32_t rate;
    bool length_exact;  // every frame yields its samples
};

// Stereo and mono, MPEG-1 and MPEG-2, CBR and VBR, CRC-protected, truncated,
// a stream that switches to Layer II and back (every frame decodes: the
// Layer II frames and, from the reservoir kept across them, the Layer III
// frames after them), and one that starts in the middle.
constexpr Case kCases[] = {
    {"l3_44k_js_128_cbr.mp3", 0, 2, 44100, true},
    {"l3_44k_mono_64_cbr.mp3", 0, 1, 44100, true},
    {"l3_32k_js_128_crc.mp3", 0, 2, 32000, true},
    {"l3_22k_js_vbr_v5.mp3", 0, 2, 22050, true},
    {"l3_24k_mono_48_crc.mp3", 0, 1, 24000, true},
    {"corpus/l3_44k_js_128_truncated.mp3", 0, 2, 44100, true},
    {"l3_l2_l3_switch_44k_mono.mp3", 0, 1, 44100, true},
    {"l3_44k_js_128_cbr.mp3", 5000, 2, 44100, false},
};

std::string case_path(const Case& c) {
    if (c.cut == 0) return data_path(c.file);
    std::vector<std::uint8_t> bytes = read_file(data_path(c.file));
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.cut));
    const std::string path = scratch_dir() + "/cut.mp3";
    write_file(path, bytes);
    return path;
}

TEST(Decoder, GivesTheBytesOfQuaverDecodeAndItsFormatAndLength) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + " cut " + std::to_string(c.cut));
        const std::string path = case_path(c);
        const std::vector<std::uint8_t> expected = cli_pcm(path);
        ASSERT_FALSE(expected.empty());

        Decoder d(path.c_str());
        ASSERT_TRUE(d.is_open());
        EXPECT_EQ(d.error(), Decoder::Error::none);
        EXPECT_EQ(d.format().channels, c.channels);
        EXPECT_EQ(d.format().sample_rate, c.rate);
        EXPECT_EQ(d.format().bits_per_sample, 16u);
        const std::uint32_t per_frame = c.rate >= 32000 ? 1152 : 576;
        EXPECT_EQ(d.length(), d.frames() * per_frame);
        EXPECT_DOUBLE_EQ(d.duration_seconds(), static_cast<double>(d.length()) / c.rate);

        // An odd piece size splits samples and frames everywhere.
        const std::vector<std::uint8_t> got = read_all(d, 1001);
        EXPECT_EQ(got, expected);
        const std::uint64_t samples = got.size() / d.format().block_align();
        EXPECT_EQ(d.position(), samples);
        if (c.length_exact)
            EXPECT_EQ(samples, d.length());
        else
            EXPECT_LT(samples, d.length());
    }
}

TEST(Decoder, TwoInstancesOnTwoThreadsEachGiveQuaverDecodeBytes) {
    // Two different files and twice the same one: shared state of any kind
    // (reservoir, filters, output) would mix the streams.
    const char* const pairs[][2] = {
        {"l3_44k_js_128_cbr.mp3", "l3_22k_js_vbr_v5.mp3"},
        {"l3_32k_js_128_crc.mp3", "l3_32k_js_128_crc.mp3"},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::string(pair[0]) + " + " + pair[1]);
        const std::vector<std::uint8_t> expected[2] = {cli_pcm(data_path(pair[0])),
                                                       cli_pcm(data_path(pair[1]))};
        std::vector<std::uint8_t> got[2];
        auto run = [&](int i) {
            // Many small reads, so that the threads interleave within frames.
            for (int round = 0; round < 3; ++round) {
                Decoder d(data_path(pair[i]).c_str());
                got[i] = read_all(d, 77 + 256 * static_cast<std::size_t>(i));
                if (got[i] != expected[i]) return;
            }
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        EXPECT_EQ(got[0], expected[0]);
        EXPECT_EQ(got[1], expected[1]);
    }
}

TEST(Decoder, SeekContinuesWithTheBytesOfADecodingFromTheStart) {
    // 60 s at 22.05 kHz: targets far beyond the frames decoded before a seek.
    const std::string file = data_path("corpus/l3_22k_mono_24_long60s.mp3");
    Decoder whole(file.c_str());
    ASSERT_TRUE(whole.is_open());
    const std::vector<std::uint8_t> all = read_all(whole, 65536);
    const std::uint32_t align = whole.format().block_align();
    const std::uint64_t length = whole.length();
    ASSERT_EQ(all.size(), length * align);

    Decoder d(file.c_str());
    // Backwards and forwards, inside the first frames, on and between frame
    // bounds, far into the file, the last sample.
    const std::uint64_t targets[] = {100000, 3, 576 * 16, 576 * 17 + 5, 1000000, 0, length - 1};
    for (const std::uint64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(d.seek(target));
        EXPECT_EQ(d.position(), target);
        std::vector<std::uint8_t> piece(4000);
        piece.resize(d.read(piece.data(), piece.size()));
        const std::size_t at = target * align;
        const std::size_t expect_bytes = std::min<std::size_t>(4000, all.size() - at);
        ASSERT_EQ(piece.size(), expect_bytes);
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), all.begin() + static_cast<std::ptrdiff_t>(at)));
    }

    // At or past the end: nothing more, and the position says so.
    for (const std::uint64_t target : {length, length + 12345}) {
        ASSERT_TRUE(d.seek(target));
        EXPECT_EQ(d.position(), length);
        char byte = 0;
        EXPECT_EQ(d.read(&byte, 1), 0u);
    }
}

TEST(Decoder, FailuresAreReportedWithoutMessageBoxes) {
    BoxCatcher boxes;
    const struct {
        std::string path;
        Decoder::Error error;
    } cases[] = {
        {scratch_dir() + "/missing.mp3", Decoder::Error::cannot_open},
        {scratch_dir(), Decoder::Error::cannot_open},  // a directory
        {data_path("corpus/empty.mp3"), Decoder::Error::no_audio},
        {data_path("corpus/random_bytes.mp3"), Decoder::Error::no_audio},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Decoder d;
        EXPECT_FALSE(d.open(c.path.c_str()));
        EXPECT_FALSE(d.is_open());
        EXPECT_EQ(d.error(), c.error);
        EXPECT_EQ(d.length(), 0u);
        EXPECT_EQ(d.format().channels, 0u);
        char buffer[16];
        EXPECT_EQ(d.read(buffer, sizeof buffer), 0u);
        EXPECT_EQ(d.error(), Decoder::Error::not_open);
        EXPECT_FALSE(d.seek(0));
    }
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();

    // A failed open closes what was open before; a moved-from decoder is closed.
    Decoder d(data_path("l3_44k_mono_64_cbr.mp3").c_str());
    ASSERT_TRUE(d.is_open());
    Decoder moved(std::move(d));
    EXPECT_TRUE(moved.is_open());
    EXPECT_FALSE(moved.open(nullptr));
    EXPECT_FALSE(moved.is_open());
}

}  // namespace
}  // namespace quaver::test
