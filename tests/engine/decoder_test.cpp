// SPDX-License-Identifier: MIT
// quaver::Decoder against `quaver decode`: the same bytes for every kind of
// stream, from several instances at once, after seeks, and failures that are
// reported without a message box.

#include "quaver/decoder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "engine/rate_converter.h"
#include "platform/file.h"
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
    {"l3_44k_js_128_cbr.mp3", 5000, 2, 44100, true},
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
        int os_error;
    } cases[] = {
        {scratch_dir() + "/missing.mp3", Decoder::Error::cannot_open, ENOENT},
        {scratch_dir(), Decoder::Error::cannot_open, EISDIR},  // a directory
        {data_path("corpus/empty.mp3"), Decoder::Error::not_mpeg_audio, 0},
        {data_path("corpus/random_bytes.mp3"), Decoder::Error::not_mpeg_audio, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Decoder d;
        EXPECT_FALSE(d.open(c.path.c_str()));
        EXPECT_FALSE(d.is_open());
        EXPECT_EQ(d.error(), c.error) << Decoder::error_text(d.error());
        EXPECT_EQ(d.os_error(), c.os_error);
        EXPECT_EQ(d.length(), 0u);
        EXPECT_EQ(d.format().channels, 0u);
        char buffer[16];
        EXPECT_EQ(d.read(buffer, sizeof buffer), 0u);
        EXPECT_EQ(d.error(), Decoder::Error::not_open);
        EXPECT_FALSE(d.seek(0));
    }
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();

    // The kinds once refused decode from memory as from a file.
    for (const char* file : {"conformance/l2-fl10.bit", "corpus/l3_44k_js_free_400.mp3",
                             "corpus/l3_8k_mono_16_mpeg25.mp3"}) {
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> bytes = read_file(data_path(file));
        Decoder from_memory;
        EXPECT_TRUE(from_memory.open_memory(bytes.data(), bytes.size())) << Decoder::error_text(from_memory.error());
        EXPECT_GT(from_memory.length(), 0u);
    }
    // So the text of what is still refused does not call free format undecoded.
    EXPECT_STREQ(Decoder::error_text(Decoder::Error::free_format),
                 "free-format MPEG audio whose frame length cannot be measured");
    // PCM audio holds short runs of what reads as Layer I or II frames; they
    // start no stream, whether the source can be searched again or not.
    std::vector<std::uint8_t> music;  // the PCM of a decoding, which holds such runs
    {
        Decoder decoded(data_path("l3_44k_js_128_cbr.mp3").c_str());
        music.resize(decoded.length() * decoded.format().block_align());
        music.resize(decoded.read(music.data(), music.size()));
    }
    const std::string music_path = scratch_dir() + "/music.pcm";
    write_file(music_path, music);
    for (const std::string& file : {data_path("corpus/wav_22k_mono_s16.wav"), music_path}) {
        SCOPED_TRACE(file);
        struct Forward {
            std::vector<std::uint8_t> bytes;
            std::size_t at = 0;
            static std::int64_t read(void* user, void* buffer, std::size_t n) {
                auto* f = static_cast<Forward*>(user);
                const std::size_t take = std::min(n, f->bytes.size() - f->at);
                std::memcpy(buffer, f->bytes.data() + f->at, take);
                f->at += take;
                return static_cast<std::int64_t>(take);
            }
        } forward{read_file(file)};
        Decoder from_file(file.c_str());
        EXPECT_EQ(from_file.error(), Decoder::Error::not_mpeg_audio);
        Decoder from_pipe;
        EXPECT_FALSE(from_pipe.open_callbacks({&Forward::read, nullptr, &forward}));
        EXPECT_EQ(from_pipe.error(), Decoder::Error::not_mpeg_audio);
    }
    // What is still not decoded, MPEG-2.5 frames of Layer II (the extension
    // defines Layer III only), is told from memory as from a file.
    std::vector<std::uint8_t> mpeg25_layer2;
    for (int frame = 0; frame < 24; ++frame) {
        // 64 kbit/s at 11.025 kHz, one channel, no checksum: 835 bytes a frame.
        const std::uint8_t header[4] = {0xFF, 0xE5, 0x80, 0xC0};
        mpeg25_layer2.insert(mpeg25_layer2.end(), header, header + 4);
        mpeg25_layer2.resize(mpeg25_layer2.size() + 831, 0x11);
    }
    const std::string mpeg25_path = scratch_dir() + "/mpeg25_layer2.mp2";
    write_file(mpeg25_path, mpeg25_layer2);
    Decoder from_memory;
    EXPECT_FALSE(from_memory.open_memory(mpeg25_layer2.data(), mpeg25_layer2.size()));
    EXPECT_EQ(from_memory.error(), Decoder::Error::mpeg_2_5);
    Decoder from_file;
    EXPECT_FALSE(from_file.open(mpeg25_path.c_str()));
    EXPECT_EQ(from_file.error(), Decoder::Error::mpeg_2_5);
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();

    // Arguments that name no source.
    Decoder none;
    EXPECT_FALSE(none.open(nullptr));
    EXPECT_EQ(none.error(), Decoder::Error::bad_argument);
    EXPECT_FALSE(none.open_fd(-1));
    EXPECT_EQ(none.error(), Decoder::Error::bad_argument);
    EXPECT_FALSE(none.open_memory(nullptr, 10));
    EXPECT_EQ(none.error(), Decoder::Error::bad_argument);
    EXPECT_FALSE(none.open_callbacks(Decoder::Callbacks{}));
    EXPECT_EQ(none.error(), Decoder::Error::bad_argument);
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();

    // A failed open closes what was open before; a moved-from decoder is closed.
    Decoder d(data_path("l3_44k_mono_64_cbr.mp3").c_str());
    ASSERT_TRUE(d.is_open());
    Decoder moved(std::move(d));
    EXPECT_TRUE(moved.is_open());
    EXPECT_FALSE(moved.open(nullptr));
    EXPECT_FALSE(moved.is_open());
}

// A source whose reads fail: at the open (during the walk for the length),
// in the middle of the audio, and during a seek. Each is read_failed with the
// system's reason; the bytes before a failure in the middle still count. No
// message box at any point, although the library's other paths tell a read
// failure to the user.
TEST(Decoder, ReadFailuresAreReportedAtOpenReadAndSeek) {
    BoxCatcher boxes;
    const std::string path = data_path("l3_44k_js_128_cbr.mp3");
    struct Clear {
        ~Clear() { platform::clear_file_faults(); }
    } clear;

    platform::FileFaults faults;
    faults.read_budget = 3000;
    platform::set_file_faults(faults);
    Decoder at_open;
    EXPECT_FALSE(at_open.open(path.c_str()));
    EXPECT_EQ(at_open.error(), Decoder::Error::read_failed);
    EXPECT_EQ(at_open.os_error(), EIO);
    platform::clear_file_faults();

    // Forward-only (no walk), so that the budget runs out in the middle.
    const std::vector<std::uint8_t> file = read_file(path);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < file.size()) {
            const ssize_t put = ::write(fds[1], file.data() + at, file.size() - at);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        ::close(fds[1]);
    });
    faults.read_budget = static_cast<std::int64_t>(file.size() / 2);
    platform::set_file_faults(faults);
    Decoder mid;
    ASSERT_TRUE(mid.open_fd(fds[0]));
    std::vector<std::uint8_t> pcm(1 << 24);
    const std::size_t got = mid.read(pcm.data(), pcm.size());
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, pcm.size());
    EXPECT_EQ(mid.error(), Decoder::Error::read_failed);
    EXPECT_EQ(mid.os_error(), EIO);
    platform::clear_file_faults();
    mid.close();
    writer.join();
    ::close(fds[0]);

    Decoder at_seek(path.c_str());
    ASSERT_TRUE(at_seek.is_open());
    faults.read_budget = 0;
    platform::set_file_faults(faults);
    EXPECT_FALSE(at_seek.seek(at_seek.length() / 2));
    EXPECT_EQ(at_seek.error(), Decoder::Error::read_failed);
    EXPECT_FALSE(at_seek.is_open());
    platform::clear_file_faults();

    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
}

}  // namespace
}  // namespace quaver::test

namespace quaver::test {
namespace {

// A descriptor is read from where it stands: here behind a whole other
// stream, which the decoder must not see.
TEST(Decoder, ADescriptorIsReadFromItsPosition) {
    const std::vector<std::uint8_t> mono = read_file(data_path("l3_44k_mono_64_cbr.mp3"));
    const std::vector<std::uint8_t> stereo = read_file(data_path("l3_44k_js_128_cbr.mp3"));
    std::vector<std::uint8_t> both = mono;
    both.insert(both.end(), stereo.begin(), stereo.end());
    const std::string path = scratch_dir() + "/both.mp3";
    write_file(path, both);

    Decoder alone(data_path("l3_44k_js_128_cbr.mp3").c_str());
    const std::vector<std::uint8_t> expected = read_all(alone, 4096);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(mono.size()), SEEK_SET), static_cast<off_t>(mono.size()));
    Decoder d;
    ASSERT_TRUE(d.open_fd(fd));
    EXPECT_EQ(d.format().channels, 2u);
    EXPECT_EQ(d.length(), alone.length());
    EXPECT_EQ(read_all(d, 4096), expected);
    // A seek back to the start stays in the stream it was given.
    ASSERT_TRUE(d.seek(0));
    EXPECT_EQ(read_all(d, 4096), expected);
    d.close();
    ::close(fd);
}

}  // namespace
}  // namespace quaver::test

namespace quaver::test {
namespace {

// Another rate: the length is the input's times the ratio (rounded up), the
// bytes are the same in pieces of any size and from a source read forward,
// and a seek anywhere (inside and at the joints of the pieces the converter
// works in, about 1.5 s of input each, and past the end) continues with the
// bytes a reading from the start gives there; gapless and 16-bit too.
TEST(Decoder, RateConversionKeepsLengthsAndSeeksExact) {
    if (!engine::rate_conversion_available()) {
        // Built without libsoxr: another rate is refused with its own code.
        DecoderOptions o;
        o.rate = 48000;
        Decoder d(o);
        EXPECT_FALSE(d.open(data_path("l3_44k_js_128_cbr.mp3").c_str()));
        EXPECT_EQ(d.error(), Decoder::Error::unsupported);
        return;
    }
    struct RateCase {
        const char* file;
        std::uint32_t rate;
        SampleFormat format;
        bool gapless;
    };
    const RateCase cases[] = {
        {"l3_44k_mono_tone_3s.mp3", 48000, SampleFormat::f32, false},
        {"l3_44k_mono_tone_3s.mp3", 16000, SampleFormat::s16, true},
        {"l3_44k_dual_128_bursts.mp3", 48000, SampleFormat::s24, false},
        {"l3_24k_mono_48_crc.mp3", 44100, SampleFormat::s32, false},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.rate));
        const std::string path = data_path(c.file);
        DecoderOptions o;
        o.sample_format = c.format;
        o.gapless = c.gapless;
        Decoder plain(o);
        ASSERT_TRUE(plain.open(path.c_str()));
        o.rate = c.rate;
        Decoder d(o);
        ASSERT_TRUE(d.open(path.c_str())) << Decoder::error_text(d.error());
        EXPECT_EQ(d.format().sample_rate, c.rate);
        EXPECT_EQ(d.format().channels, plain.format().channels);
        const std::uint64_t in = plain.length(), rate_in = plain.format().sample_rate;
        EXPECT_EQ(d.length(), (in * c.rate + rate_in - 1) / rate_in);
        const std::size_t block = d.format().block_align();
        const std::vector<std::uint8_t> whole = read_all(d, 4096 * block);
        ASSERT_EQ(whole.size(), d.length() * block);
        EXPECT_EQ(d.position(), d.length());
        EXPECT_EQ(read_all(plain, 4096).size(), in * plain.format().block_align());

        // Odd pieces, and a pipe (read forward, its length unknown).
        ASSERT_TRUE(d.seek(0));
        EXPECT_TRUE(read_all(d, 1001) == whole);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::vector<std::uint8_t> mp3 = read_file(path);
        std::thread feeder([&] {
            for (std::size_t at = 0; at < mp3.size();) {
                const ssize_t n = ::write(fds[1], mp3.data() + at, std::min<std::size_t>(4096, mp3.size() - at));
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
        });
        Decoder piped(o);
        ASSERT_TRUE(piped.open_fd(fds[0]));
        EXPECT_FALSE(piped.length_known());
        EXPECT_TRUE(read_all(piped, 3000) == whole);
        feeder.join();
        ::close(fds[0]);

        const std::uint64_t n = d.length();
        // 71360 frames: a piece of the conversion from 44.1 to 48 kHz.
        for (const std::uint64_t target : {std::uint64_t{1}, std::uint64_t{4799}, std::uint64_t{71359},
                                           std::uint64_t{71360}, std::uint64_t{71361}, std::uint64_t{100000},
                                           n / 2, n - 1, n, n + 70000}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(d.seek(target));
            EXPECT_EQ(d.position(), std::min(target, n));
            const std::vector<std::uint8_t> rest = read_all(d, 777);
            const std::size_t from = static_cast<std::size_t>(std::min(target, n)) * block;
            ASSERT_EQ(rest.size(), whole.size() - from);
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + static_cast<std::ptrdiff_t>(from)));
        }
    }
    // The stream's own rate is no conversion: the same bytes as without the option.
    DecoderOptions same;
    same.rate = 44100;
    Decoder a(same), b;
    ASSERT_TRUE(a.open(data_path("l3_44k_js_128_cbr.mp3").c_str()));
    ASSERT_TRUE(b.open(data_path("l3_44k_js_128_cbr.mp3").c_str()));
    EXPECT_TRUE(read_all(a, 4608) == read_all(b, 4608));
    // Rates out of range are refused.
    for (const std::uint32_t rate : {999u, 768001u}) {
        DecoderOptions bad;
        bad.rate = rate;
        Decoder d(bad);
        EXPECT_FALSE(d.open(data_path("l3_44k_js_128_cbr.mp3").c_str()));
        EXPECT_EQ(d.error(), Decoder::Error::bad_argument);
    }
}

}  // namespace
}  // namespace quaver::test
