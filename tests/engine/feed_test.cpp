// SPDX-License-Identifier: MIT
// Pushed bytes: a handle fed in pieces of every size, read between the
// pieces, gives the bytes of the same stream opened by its path, whatever
// the split; it is read forward only, and says when it needs more.

#include "quaver/handle.h"
#include "quaver/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stream/source.h"
#include "support/handle_owner.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

// The reference result that the fed decodes are compared with. It reads in 64 KiB requests and
// joins the PCM of the whole stream, across changes of format too, until a read gives nothing or
// an error code.
std::vector<std::uint8_t> decode_path(const std::string& path, const quaver_options& o) {
    Handle h;
    EXPECT_EQ(quaver_open_path(&h.d, path.c_str(), &o), QUAVER_OK) << path;
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        std::size_t done = 0;
        const int rc = quaver_read(h.d, buffer.data(), buffer.size(), &done);
        // The bytes are taken before the code is looked at, so PCM that arrives together with
        // QUAVER_NEW_FORMAT or an error is kept.
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
        if (rc == QUAVER_NEW_FORMAT) continue;
        if (rc != QUAVER_OK || done == 0) break;
    }
    return all;
}

// Reads what the handle gives until it needs more (or ends), in requests of
// random sizes; the code of the last read.
int drain(quaver_decoder* d, std::mt19937& rng, std::vector<std::uint8_t>& out) {
    std::uniform_int_distribution<std::size_t> size(1, 9000);
    std::vector<std::uint8_t> buffer;
    for (;;) {
        // A new size for each request, from 1 to 9000 bytes, so reads also stop in the middle of a
        // sample or a frame.
        buffer.resize(size(rng));
        std::size_t done = 0;
        const int rc = quaver_read(d, buffer.data(), buffer.size(), &done);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
        if (rc == QUAVER_NEED_MORE) return rc;
        // This has to come before the short-count test below: a read cut short by a change of
        // format is not the end of the stream.
        if (rc == QUAVER_NEW_FORMAT) continue;
        if (rc != QUAVER_OK) return rc;
        // QUAVER_OK with less than was asked for is taken as the end of the stream; a full buffer
        // means there may be more, so the loop goes on.
        if (done < buffer.size()) return rc;
    }
}

// Piece sizes: 0 gives 1-byte pieces throughout, else a mix of tiny, middle
// and large pieces (up to 1 MiB) drawn from the seed.
std::size_t piece_size(std::mt19937& rng, std::uint32_t seed) {
    // Every branch gives at least 1, so the loop in decode_fed always advances; the caller cuts
    // the piece to the bytes that are left.
    if (seed == 0) return 1;
    switch (rng() % 4) {
        case 0: return 1 + rng() % 4;
        case 1: return 1 + rng() % 700;
        case 2: return 1 + rng() % 9000;
        default: return 1 + rng() % (1u << 20);
    }
}

// Feeds the bytes in pieces and drains the handle after each one. A single generator, started from
// the seed, draws both the piece sizes and the read sizes, so a failing seed repeats the same
// sequence of calls.
std::vector<std::uint8_t> decode_fed(const std::vector<std::uint8_t>& bytes, const quaver_options& o,
                                     std::uint32_t seed) {
    std::mt19937 rng(seed);
    Handle h;
    EXPECT_EQ(quaver_open_feed(&h.d, &o), QUAVER_OK);
    std::vector<std::uint8_t> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t n = std::min(piece_size(rng, seed), bytes.size() - at);
        EXPECT_EQ(quaver_feed(h.d, bytes.data() + at, n), QUAVER_OK);
        at += n;
        const int rc = drain(h.d, rng, out);
        // A wrong code is recorded without leaving the loop, so the remaining bytes are still fed
        // and the caller still gets a result to compare.
        if (rc != QUAVER_NEED_MORE && rc != QUAVER_OK) ADD_FAILURE() << "read gave " << rc << " at byte " << at;
    }
    // Decoded as the bytes came, not all at the end: what the last frames
    // need is at most a few frames' worth.
    EXPECT_GT(out.size(), 0u);
    EXPECT_EQ(quaver_feed_end(h.d), QUAVER_OK);
    // Once the end is announced, QUAVER_NEED_MORE is no longer a valid answer: the last drain has
    // to give out what was held back and finish with QUAVER_OK.
    EXPECT_EQ(drain(h.d, rng, out), QUAVER_OK);
    return out;
}

struct Case {
    const char* file;
    int seeds;  // random splits besides the 1-byte one
};

// Layer III CBR and VBR with an Info frame, Layer II, tags, a RIFF wrapper,
// damage, free format, a change of layer and of format (two files joined).
const Case kCases[] = {
    {"l3_44k_js_128_cbr.mp3", 4},
    {"l3_22k_js_vbr_v5.mp3", 4},
    {"gapless/l3_44k_js_vbr_v0_30s.mp3", 1},
    {"gapless/l3_44k_stereo_96_lavc.mp3", 3},
    {"layers/l2_44k_stereo_192_ffmpeg.mp2", 2},
    {"layers/l3_44k_free_400.mp3", 2},
    {"tags/id3v23.mp3", 3},
    {"tags/damaged_id3v2.mp3", 3},
    {"tags/ape.mp3", 2},
    {"corpus/l3_22k_js_32_riff_wrapped.mp3", 3},
    {"damaged/l3_22k_mono_24_6s.mp3", 3},
    {"l3_l2_l3_switch_44k_mono.mp3", 2},
    {"l3_24k_mono_48_crc.mp3", 2},
};

// GoogleTest finds this through the namespace of Case and prints the file name for a parameter
// instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class FeedSplits : public ::testing::TestWithParam<Case> {};

// Each file is decoded by path once per pair of options and then fed once per seed. With seeds = 4
// that is 2 formats x 2 gapless settings x 5 splits = 20 fed decodes.
TEST_P(FeedSplits, GiveThePathBytesForAnySplit) {
    const std::string path = data_path(GetParam().file);
    const std::vector<std::uint8_t> bytes = read_file(path);
    ASSERT_FALSE(bytes.empty()) << path;
    for (const int format : {QUAVER_S16, QUAVER_F32}) {
        for (const int gapless : {0, 1}) {
            quaver_options o{};
            o.sample_format = format;
            o.gapless = gapless;
            const std::vector<std::uint8_t> expected = decode_path(path, o);
            ASSERT_FALSE(expected.empty());
            // The bound is inclusive because seed 0, the 1-byte split, comes on top of the random
            // ones.
            for (int seed = 0; seed <= GetParam().seeds; ++seed) {
                const std::vector<std::uint8_t> got = decode_fed(bytes, o, static_cast<std::uint32_t>(seed));
                EXPECT_EQ(got.size(), expected.size()) << "format " << format << " gapless " << gapless
                                                       << " seed " << seed;
                // Compared inside EXPECT_TRUE so that a mismatch does not print the PCM; the size
                // check before it already tells whether bytes are missing or extra.
                EXPECT_TRUE(got == expected) << "format " << format << " gapless " << gapless << " seed " << seed;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FeedSplits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.file;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "tags/ape.mp3" becomes "tags_ape_mp3". Two files must not
                             // end up with the same name.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The same joined bytes are fed from memory and opened from a file. Both helpers read on after
// QUAVER_NEW_FORMAT, so each result holds the PCM of both parts back to back.
TEST(Feed, FollowsAChangeOfFormat) {
    std::vector<std::uint8_t> bytes = read_file(data_path("session/l3_44k_js_128_1s.mp3"));
    const std::vector<std::uint8_t> second = read_file(data_path("session/l3_22k_mono_32_1s.mp3"));
    bytes.insert(bytes.end(), second.begin(), second.end());
    const std::string joined = scratch_dir() + "/joined.mp3";
    write_file(joined, bytes);
    const quaver_options o{};
    const std::vector<std::uint8_t> expected = decode_path(joined, o);
    for (const std::uint32_t seed : {0u, 1u, 2u}) EXPECT_TRUE(decode_fed(bytes, o, seed) == expected) << seed;
}

TEST(Feed, ALargeTagDelaysTheAudioByItsOwnBytesOnly) {
    // 200,000 bytes of tag in front: the search for the audio behind it is
    // made again as bytes come, and the first PCM follows the first frames.
    constexpr std::uint32_t kTag = 200000;
    const std::vector<std::uint8_t> audio = read_file(data_path("l3_44k_js_128_cbr.mp3"));
    std::vector<std::uint8_t> bytes(10 + kTag + audio.size(), 0);
    // An ID3v2 size is stored as four groups of 7 bits and leaves out the 10-byte header. 200000
    // gives 0, 12, 26, 64 (12 * 16384 + 26 * 128 + 64), so the audio starts at byte 200010.
    const std::uint8_t id3[10] = {'I', 'D', '3', 3, 0, 0, (kTag >> 21) & 127, (kTag >> 14) & 127,
                                  (kTag >> 7) & 127, kTag & 127};
    std::copy(std::begin(id3), std::end(id3), bytes.begin());
    std::copy(audio.begin(), audio.end(), bytes.begin() + 10 + kTag);
    const std::string tagged = scratch_dir() + "/tagged.mp3";
    write_file(tagged, bytes);
    const quaver_options o{};
    Handle h;
    ASSERT_EQ(quaver_open_feed(&h.d, &o), QUAVER_OK);
    std::mt19937 rng(7);
    std::vector<std::uint8_t> out;
    // Zero stands for no PCM yet; a real value is a count of bytes fed and so at least 1.
    std::size_t first_pcm_at = 0;
    // Feeding single bytes makes first_pcm_at exact: it is the number of bytes pushed when the
    // first PCM came out.
    for (std::size_t at = 0; at < bytes.size(); at += 1) {
        ASSERT_EQ(quaver_feed(h.d, &bytes[at], 1), QUAVER_OK);
        drain(h.d, rng, out);
        if (first_pcm_at == 0 && !out.empty()) first_pcm_at = at + 1;
    }
    ASSERT_EQ(quaver_feed_end(h.d), QUAVER_OK);
    drain(h.d, rng, out);
    EXPECT_GT(first_pcm_at, std::size_t{kTag});
    // The upper limit is 208192 bytes fed, which leaves 8182 bytes of audio after the tag for the
    // decoder to start giving PCM.
    EXPECT_LT(first_pcm_at, std::size_t{kTag} + 8 * 1024);
    EXPECT_TRUE(out == decode_path(tagged, o));
}

TEST(Feed, IsReadForwardAndSaysWhatItLacks) {
    const std::vector<std::uint8_t> bytes = read_file(data_path("l3_44k_js_128_cbr.mp3"));
    Handle h;
    ASSERT_EQ(quaver_open_feed(&h.d, nullptr), QUAVER_OK);
    quaver_format_info f{};
    EXPECT_EQ(quaver_format(h.d, &f), QUAVER_NEED_MORE);
    quaver_stream_details info{};
    EXPECT_EQ(quaver_stream_info(h.d, &info), QUAVER_NEED_MORE);
    std::uint8_t buffer[4096];
    // Starts at a value other than zero so that the check below proves the read sets it even when
    // it has nothing to give.
    std::size_t done = 99;
    EXPECT_EQ(quaver_read(h.d, buffer, sizeof buffer, &done), QUAVER_NEED_MORE);
    EXPECT_EQ(done, 0u);
    // A stream read forward is taken once a run of frames confirms its first.
    ASSERT_EQ(quaver_feed(h.d, bytes.data(), bytes.size() * 3 / 4), QUAVER_OK);
    EXPECT_EQ(quaver_read(h.d, buffer, sizeof buffer, &done), QUAVER_OK);
    EXPECT_EQ(done, sizeof buffer);
    ASSERT_EQ(quaver_format(h.d, &f), QUAVER_OK);
    EXPECT_EQ(f.sample_rate, 44100u);
    EXPECT_EQ(f.channels, 2u);
    std::int64_t length = 0;
    EXPECT_EQ(quaver_length(h.d, &length), QUAVER_OK);
    // The call succeeds, and -1 says that the length is not known.
    EXPECT_EQ(length, -1);
    EXPECT_EQ(quaver_seek(h.d, 0), QUAVER_ERR_SEEK_NOT_POSSIBLE);
    // An empty piece is accepted even with a null pointer, whereas after quaver_feed_end a real
    // byte is refused.
    EXPECT_EQ(quaver_feed(h.d, nullptr, 0), QUAVER_OK);
    EXPECT_EQ(quaver_feed_end(h.d), QUAVER_OK);
    EXPECT_EQ(quaver_feed(h.d, bytes.data(), 1), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_STRNE(quaver_strerror(QUAVER_NEED_MORE), "unknown error");
}

TEST(Feed, RefusesWhatIsNotAFeed) {
    Handle h;
    ASSERT_EQ(quaver_open_path(&h.d, data_path("l3_44k_js_128_cbr.mp3").c_str(), nullptr), QUAVER_OK);
    const std::uint8_t byte = 0;
    EXPECT_EQ(quaver_feed(h.d, &byte, 1), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_feed_end(h.d), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_feed(nullptr, &byte, 1), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_open_feed(nullptr, nullptr), QUAVER_ERR_BAD_ARGUMENT);
}

// Until the end is announced audio could still follow, so the read asks for more. After it, the
// first read names the reason, and later reads and feeds find the handle not open.
TEST(Feed, BytesWithoutAudioEndAsNoMpegAudio) {
    Handle h;
    ASSERT_EQ(quaver_open_feed(&h.d, nullptr), QUAVER_OK);
    const std::vector<std::uint8_t> text(5000, 'x');
    ASSERT_EQ(quaver_feed(h.d, text.data(), text.size()), QUAVER_OK);
    std::uint8_t buffer[64];
    std::size_t done = 0;
    EXPECT_EQ(quaver_read(h.d, buffer, sizeof buffer, &done), QUAVER_NEED_MORE);
    ASSERT_EQ(quaver_feed_end(h.d), QUAVER_OK);
    EXPECT_EQ(quaver_read(h.d, buffer, sizeof buffer, &done), QUAVER_ERR_NOT_MPEG_AUDIO);
    EXPECT_EQ(quaver_read(h.d, buffer, sizeof buffer, &done), QUAVER_ERR_NOT_OPEN);
    EXPECT_EQ(quaver_feed(h.d, text.data(), 1), QUAVER_ERR_NOT_OPEN);
}

TEST(Feed, TheDecoderClassFeedsAlike) {
    const std::string path = data_path("l3_22k_js_vbr_v5.mp3");
    const std::vector<std::uint8_t> bytes = read_file(path);
    DecoderOptions o;
    o.gapless = true;
    Decoder from_path(o);
    ASSERT_TRUE(from_path.open(path.c_str()));
    // A single read has to take in the whole decode, so the file's PCM must fit in 1 MiB; the
    // vector is then cut to the bytes received.
    std::vector<std::uint8_t> expected(1 << 20);
    expected.resize(from_path.read(expected.data(), expected.size()));
    Decoder fed(o);
    ASSERT_TRUE(fed.open_feed());
    std::vector<std::uint8_t> got;
    std::uint8_t buffer[3000];
    EXPECT_EQ(fed.read(buffer, sizeof buffer), 0u);
    // read() returns just a byte count, so error() is what tells a feed that waits for bytes
    // (need_more) from a stream that has ended (none).
    EXPECT_EQ(fed.error(), Decoder::Error::need_more);
    EXPECT_EQ(fed.format().channels, 0u);
    for (std::size_t at = 0; at < bytes.size(); at += 100) {
        ASSERT_TRUE(fed.feed(bytes.data() + at, std::min<std::size_t>(100, bytes.size() - at)));
        std::size_t n = 0;
        while ((n = fed.read(buffer, sizeof buffer)) != 0) got.insert(got.end(), buffer, buffer + n);
        EXPECT_EQ(fed.error(), Decoder::Error::need_more);
    }
    EXPECT_FALSE(fed.length_known());
    EXPECT_FALSE(fed.seek(0));
    EXPECT_EQ(fed.error(), Decoder::Error::seek_not_possible);
    ASSERT_TRUE(fed.feed_end());
    std::size_t n = 0;
    while ((n = fed.read(buffer, sizeof buffer)) != 0) got.insert(got.end(), buffer, buffer + n);
    EXPECT_EQ(fed.error(), Decoder::Error::none);
    EXPECT_FALSE(fed.feed(bytes.data(), 1));
    EXPECT_TRUE(got == expected);
    // The position counts sample frames, so multiplied by the bytes of one frame it must equal all
    // the PCM handed out.
    EXPECT_EQ(fed.position() * fed.format().block_align(), got.size());
}

TEST(FeedSource, HoldsOnlyWhatWaits) {
    // An endless stream pushed and read in turn keeps no more than a piece.
    stream::FeedSource feed;
    std::vector<std::uint8_t> piece(3000, 7);
    std::vector<std::uint8_t> out(1000);
    for (int round = 0; round < 2000; ++round) {
        feed.push(piece.data(), piece.size());
        // Three reads of 1000 take exactly the 3000 bytes just pushed, so the source is empty
        // again before the next round.
        for (int k = 0; k < 3; ++k) ASSERT_EQ(feed.read(out.data(), out.size()), 1000);
    }
    // An empty source answers kNotYet while more may be pushed, and 0 only after end().
    EXPECT_EQ(feed.read(out.data(), out.size()), platform::ByteReader::kNotYet);
    EXPECT_EQ(feed.pushed(), 2000 * 3000);
    // This bounds the memory kept, not just the bytes waiting: 6,000,000 bytes have passed
    // through, and at most 6000 may still be reserved.
    EXPECT_LE(feed.held_capacity(), 2 * piece.size());
    feed.end();
    EXPECT_EQ(feed.read(out.data(), out.size()), 0);
}

}  // namespace
}  // namespace quaver::test
