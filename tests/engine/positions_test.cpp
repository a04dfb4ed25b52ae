// SPDX-License-Identifier: MIT
// Length, position and seek agree with what a reading from the start
// delivers, on every kind of stream (cut in the middle of its bit reservoir,
// damaged, switching layers, with junk in front), through the handle
// interface from each kind of source that can seek and through
// quaver::Decoder: length() is what a full read delivers, and after seek(F)
// the position is F and the bytes are the full read's bytes from F on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "quaver/decoder.h"
#include "quaver/handle.h"
#include "support/handle_owner.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One way of asking a stream for its length, position, bytes and seeks.
struct Reader {
    std::function<std::int64_t()> length;     // -1: not known
    std::function<std::uint64_t()> position;
    std::function<bool(std::uint64_t)> seek;
    std::function<std::size_t(std::uint8_t*, std::size_t)> read;  // bytes delivered
    std::uint32_t frame_bytes = 0;
};

Bytes read_rest(Reader& r, std::size_t piece, std::size_t limit = SIZE_MAX) {
    Bytes all, buffer(piece);
    while (all.size() < limit) {
        const std::size_t want = std::min(piece, limit - all.size());
        const std::size_t n = r.read(buffer.data(), want);
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < want) break;
    }
    return all;
}

// Seek targets over the whole stream: its first frames, every frame's
// edges near the start, and a spread through the rest and past the end.
std::vector<std::uint64_t> targets_for(std::uint64_t length) {
    std::vector<std::uint64_t> t = {0, 1, 383, 384, 575, 576, 577, 1151, 1152, 1153, 2000, 2303, 2304, 4609};
    for (std::uint64_t k = 1; k < 24; ++k) t.push_back(length * k / 24 + k % 5);
    for (const std::uint64_t back : {1153u, 577u, 1u}) t.push_back(length > back ? length - back : 0);
    t.push_back(length);
    t.push_back(length + 1000);
    return t;
}

void check_positions(Reader& r, const std::string& what) {
    SCOPED_TRACE(what);
    const std::int64_t length = r.length();
    ASSERT_GE(length, 0);
    const Bytes all = read_rest(r, 4093);
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.size() % r.frame_bytes, 0u);
    const std::uint64_t delivered = all.size() / r.frame_bytes;
    EXPECT_EQ(static_cast<std::uint64_t>(length), delivered) << "length against a full read";
    EXPECT_EQ(r.position(), delivered) << "position at the end";

    const std::vector<std::uint64_t> targets = targets_for(delivered);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::uint64_t f = targets[i];
        SCOPED_TRACE("seek to " + std::to_string(f));
        ASSERT_TRUE(r.seek(f));
        const std::uint64_t at = std::min(f, delivered);
        EXPECT_EQ(r.position(), at);
        // Two frames' worth after most targets; the whole rest after a few,
        // which shows where the stream ends after a seek.
        const bool to_end = i % 9 == 4 || f + 2304 >= delivered;
        const std::size_t limit = to_end ? SIZE_MAX : 2 * 1152 * r.frame_bytes;
        const Bytes got = read_rest(r, 1001, limit);
        const std::size_t from = static_cast<std::size_t>(at * r.frame_bytes);
        const std::size_t n = std::min(all.size() - from, limit);
        ASSERT_EQ(got.size(), n);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<std::ptrdiff_t>(from)))
            << "the bytes after the seek";
        EXPECT_EQ(r.position(), at + got.size() / r.frame_bytes);
    }
}

Reader handle_reader(quaver_decoder* d) {
    Reader r;
    r.length = [d] {
        std::int64_t n = -2;
        EXPECT_EQ(quaver_length(d, &n), QUAVER_OK);
        return n;
    };
    r.position = [d] {
        std::uint64_t at = 0;
        EXPECT_EQ(quaver_tell(d, &at), QUAVER_OK);
        return at;
    };
    r.seek = [d](std::uint64_t f) { return quaver_seek(d, f) == QUAVER_OK; };
    r.read = [d](std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        EXPECT_EQ(quaver_read(d, out, n, &done), QUAVER_OK);
        return done;
    };
    quaver_format_info f{};
    EXPECT_EQ(quaver_format(d, &f), QUAVER_OK);
    r.frame_bytes = f.bytes_per_frame;
    return r;
}

// The host's functions over bytes in memory.
struct HostBytes {
    const Bytes* bytes;
    std::int64_t at = 0;
    static std::int64_t read(void* user, void* buffer, std::size_t n) {
        auto& s = *static_cast<HostBytes*>(user);
        const std::int64_t take =
            std::min<std::int64_t>(static_cast<std::int64_t>(s.bytes->size()) - s.at, static_cast<std::int64_t>(n));
        if (take <= 0) return 0;
        std::memcpy(buffer, s.bytes->data() + s.at, static_cast<std::size_t>(take));
        s.at += take;
        return take;
    }
    static std::int64_t seek(void* user, std::int64_t offset, int whence) {
        auto& s = *static_cast<HostBytes*>(user);
        const std::int64_t to = seek_target(s.at, static_cast<std::int64_t>(s.bytes->size()), offset, whence);
        if (to < 0) return -1;
        s.at = to;
        return to;
    }
};

struct Case {
    const char* file;
    const char* what;
};

constexpr Case kCases[] = {
    {"l3_44k_js_128_cbr.mp3", "LAME CBR with its info frame"},
    {"conformance/l3-sin1k0db.bit", "compliance stream, first frames point before the start"},
    {"session/l3_44k_js_128_cbr_from6.mp3", "cut after frame 5"},
    {"session/l3_44k_js_vbr_v0_from50.mp3", "LAME VBR cut after frame 49"},
    {"conformance/l3-compl-cut.mp3", "compliance stream cut in the middle"},
    {"l3_22k_js_vbr_v5.mp3", "MPEG-2 VBR"},
    {"l3_24k_mono_48_crc.mp3", "MPEG-2 mono with checksums"},
    {"corpus/l3_44k_js_128_truncated.mp3", "last frame cut short"},
    {"corpus/l3_44k_js_128_corrupt.mp3", "damaged frames"},
    {"conformance/l3-nonstandard-compl-sideinfo-size.bit", "a frame that reads past its main data"},
    {"corpus/l3_24k_stereo_64_junk_random.mp3", "junk in front"},
    {"l3_l2_l3_switch_44k_mono.mp3", "Layer III, II, III"},
    {"layers/mix_l1_l2_l1_32k_stereo.mp2", "Layer I, II, I"},
    {"layers/l2_48k_js_160_twolame.mp2", "Layer II"},
    {"layers/l2_22k_js_56_crc_twolame.mp2", "MPEG-2 Layer II with checksums"},
    {"layers/l3_11k_js_mpeg25.mp3", "MPEG-2.5"},
    {"layers/l3_44k_free_400.mp3", "free format"},
    {"damaged/l3_44k_js_128_4s.mp3", "0.1 % of its bytes changed"},
    {"damaged/l3_22k_mono_24_6s.mp3", "damaged, 24 kbit/s: the reservoir spans many frames"},
    {"damaged/m2_is_blocks.mp3", "damaged MPEG-2 intensity stereo"},
    {"l3_44k_dual_128_bursts.mp3", "dual channel"},
    {"session/l3_44k_js_128_cbr_twice.mp3", "two files joined"},
};

Reader decoder_reader(Decoder& d) {
    Reader r;
    r.length = [&d] { return d.length_known() ? static_cast<std::int64_t>(d.length()) : -1; };
    r.position = [&d] { return d.position(); };
    r.seek = [&d](std::uint64_t f) { return d.seek(f); };
    r.read = [&d](std::uint8_t* out, std::size_t n) { return d.read(out, n); };
    r.frame_bytes = d.format().block_align();
    return r;
}

TEST(Positions, LengthTellAndSeekAgreeWithAReadFromTheStart) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + " (" + c.what + ")");
        const std::string path = data_path(c.file);
        const Bytes bytes = read_file(path);
        ASSERT_FALSE(bytes.empty()) << path;
        {
            Handle h;
            ASSERT_EQ(quaver_open_path(&h.d, path.c_str(), nullptr), QUAVER_OK);
            Reader r = handle_reader(h.d);
            check_positions(r, "handle from a path");
        }
        {
            Handle h;
            ASSERT_EQ(quaver_open_memory(&h.d, bytes.data(), bytes.size(), nullptr), QUAVER_OK);
            Reader r = handle_reader(h.d);
            check_positions(r, "handle from memory");
        }
        {
            HostBytes host{&bytes};
            const quaver_io io{&HostBytes::read, &HostBytes::seek, nullptr, &host};
            Handle h;
            ASSERT_EQ(quaver_open_io(&h.d, &io, nullptr), QUAVER_OK);
            Reader r = handle_reader(h.d);
            check_positions(r, "handle from callbacks");
        }
        {
            Decoder d(path.c_str());
            ASSERT_TRUE(d.is_open()) << Decoder::error_text(d.error());
            Reader r = decoder_reader(d);
            check_positions(r, "Decoder");
        }
    }
}

// A seek reads the frames close in front of its target only, however far
// into the stream that lies, and still gives the bytes of a reading from the
// start: sixteen copies of a damaged file joined (a minute of audio), read
// through the host's functions, which count the bytes they hand out.
TEST(Positions, ASeekReadsOnlyTheFramesInFrontOfItsTarget) {
    const Bytes one = read_file(data_path("damaged/l3_44k_js_128_4s.mp3"));
    ASSERT_FALSE(one.empty());
    Bytes bytes;
    for (int i = 0; i < 16; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
    struct Counted : HostBytes {
        std::int64_t handed = 0;
        static std::int64_t read(void* user, void* buffer, std::size_t n) {
            const std::int64_t got = HostBytes::read(user, buffer, n);
            static_cast<Counted*>(user)->handed += got > 0 ? got : 0;
            return got;
        }
    };
    Counted host;
    host.bytes = &bytes;
    const quaver_io io{&Counted::read, &HostBytes::seek, nullptr, &host};
    Handle h;
    ASSERT_EQ(quaver_open_io(&h.d, &io, nullptr), QUAVER_OK);
    Reader r = handle_reader(h.d);
    const Bytes all = read_rest(r, 65536);
    const std::uint64_t frames = all.size() / r.frame_bytes;
    ASSERT_GT(frames, 44100u * 60);
    constexpr std::size_t kPiece = 4608;
    for (std::uint64_t k = 1; k <= 20; ++k) {
        // Spread over the stream, off the frames' edges.
        const std::uint64_t f = (frames - 2 * 1152) * k / 20 + k * 37;
        SCOPED_TRACE("seek to " + std::to_string(f));
        host.handed = 0;
        ASSERT_TRUE(r.seek(f));
        const Bytes got = read_rest(r, kPiece, kPiece);
        // The reservoir's ring of main data (4096 bytes, about ten frames
        // here), the frames decoded in full and the target's.
        EXPECT_LT(host.handed, 16 * 1024);
        ASSERT_EQ(got.size(), kPiece);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<std::ptrdiff_t>(f * r.frame_bytes)));
    }
}

// Two copies of a LAME file joined end to end (cat a.mp3 a.mp3): gapless
// output leaves out the first copy's info frame, delay and the decoder's
// delay, and the second copy's info frame; the first info frame's length
// ends nothing, since the stream goes on behind it, and the padding at the
// end of the first copy stays. One copy: 27 frames (the Info frame and 26
// of audio), delay 576, padding 711.
TEST(Gapless, FilesJoinedEndToEndKeepEverythingBehindTheFirst) {
    const std::string path = data_path("session/l3_44k_js_128_cbr_twice.mp3");
    const Bytes bytes = read_file(path);
    ASSERT_FALSE(bytes.empty()) << path;
    constexpr std::size_t kFrameBytes = 4;  // 16-bit stereo
    constexpr std::size_t kCopySamples = 27 * 1152;
    constexpr std::size_t kLead = 1152 + 576 + 529;
    Decoder whole(path.c_str());
    ASSERT_TRUE(whole.is_open());
    Reader whole_reader = decoder_reader(whole);
    const Bytes all = read_rest(whole_reader, 4096);
    ASSERT_EQ(all.size(), 2 * kCopySamples * kFrameBytes);
    Bytes expected(all.begin() + kLead * kFrameBytes, all.begin() + kCopySamples * kFrameBytes);
    expected.insert(expected.end(), all.begin() + (kCopySamples + 1152) * kFrameBytes, all.end());

    quaver_options gapless{};
    gapless.gapless = 1;
    {
        Handle h;
        ASSERT_EQ(quaver_open_path(&h.d, path.c_str(), &gapless), QUAVER_OK);
        Reader r = handle_reader(h.d);
        EXPECT_EQ(r.length(), static_cast<std::int64_t>(expected.size() / kFrameBytes));
        EXPECT_EQ(read_rest(r, 3001), expected) << "handle from a path";
        ASSERT_TRUE(r.seek(0));
        check_positions(r, "gapless handle from a path");
    }
    {
        // Read forward, the stream shows that it goes on once the stated end is reached.
        HostBytes host{&bytes};
        const quaver_io io{&HostBytes::read, nullptr, nullptr, &host};
        Handle h;
        ASSERT_EQ(quaver_open_io(&h.d, &io, &gapless), QUAVER_OK);
        Reader r = handle_reader(h.d);
        EXPECT_EQ(read_rest(r, 3001), expected) << "handle from callbacks without seek";
    }
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("quaver decode --gapless -j ") + jobs);
        const std::string out = scratch_dir() + "/joined_gapless_" + jobs + ".wav";
        const CliResult c = run_quaver({"decode", "-q", "--gapless", "-j", jobs, path, "-o", out});
        ASSERT_EQ(c.status, 0) << c.err;
        const Wave w = read_wave(out);
        Bytes pcm;
        for (const std::int16_t v : w.pcm) put_le16(pcm, static_cast<std::uint16_t>(v));
        EXPECT_EQ(pcm, expected);
    }
    {
        // One copy alone still ends where its info frame says.
        const std::string one = data_path("l3_44k_js_128_cbr.mp3");
        Handle h;
        ASSERT_EQ(quaver_open_path(&h.d, one.c_str(), &gapless), QUAVER_OK);
        Reader r = handle_reader(h.d);
        EXPECT_EQ(r.length(), 26 * 1152 - 576 - 711);
        check_positions(r, "gapless, one copy");
    }
}

}  // namespace
}  // namespace quaver::test
