// SPDX-License-Identifier: MIT
// What surrounds the audio: junk after it (walked in pieces, and a stretch
// without frames ends the audio, even of a source that never ends), junk and
// tags between two streams, and leading ID3v2 tags whose length is false.
// Files and sources read forward give the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "quaver/decoder.h"
#include "quaver/handle.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

// Bytes in memory behind host functions that count their calls.
struct CountingSource {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    std::int64_t calls[3] = {};  // reads, seeks, tells

    static std::int64_t read(void* user, void* buffer, std::size_t n) {
        auto& s = *static_cast<CountingSource*>(user);
        ++s.calls[0];
        const std::size_t take = std::min(n, s.bytes.size() - std::min(s.at, s.bytes.size()));
        std::memcpy(buffer, s.bytes.data() + s.at, take);
        s.at += take;
        return static_cast<std::int64_t>(take);
    }
    static std::int64_t seek(void* user, std::int64_t offset, int whence) {
        auto& s = *static_cast<CountingSource*>(user);
        ++s.calls[1];
        const std::int64_t to =
            seek_target(static_cast<std::int64_t>(s.at), static_cast<std::int64_t>(s.bytes.size()), offset, whence);
        if (to < 0) return -1;
        s.at = static_cast<std::size_t>(to);
        return to;
    }
    static std::int64_t tell(void* user) {
        auto& s = *static_cast<CountingSource*>(user);
        ++s.calls[2];
        return static_cast<std::int64_t>(s.at);
    }
};

std::vector<std::uint8_t> read_rest(quaver_decoder* d, int& code) {
    std::vector<std::uint8_t> all, buffer(4608);
    for (;;) {
        std::size_t done = 0;
        code = quaver_read(d, buffer.data(), buffer.size(), &done);
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
        if (code != QUAVER_OK || done == 0) return all;
    }
}

bool starts(const std::vector<std::uint8_t>& whole, std::size_t from, const std::vector<std::uint8_t>& part) {
    return from + part.size() <= whole.size() &&
           std::equal(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(from));
}

// A Decoder over `bytes`: in memory, or through a read function alone (a
// source read forward).
bool open_over(Decoder& d, CountingSource& s, bool forward) {
    Decoder::Callbacks c;
    c.read = CountingSource::read;
    c.seek = forward ? nullptr : CountingSource::seek;
    c.user = &s;
    return d.open_callbacks(c);
}

constexpr std::size_t kFrameBytes = 4608;

// `n` random bytes, the same for every run.
std::vector<std::uint8_t> junk(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> v(n);
    for (std::uint8_t& b : v) b = static_cast<std::uint8_t>(random() >> 24);
    return v;
}

std::vector<std::uint8_t> joined(std::initializer_list<const std::vector<std::uint8_t>*> parts) {
    std::vector<std::uint8_t> all;
    for (const auto* p : parts) all.insert(all.end(), p->begin(), p->end());
    return all;
}

// Everything a Decoder delivers.
std::vector<std::uint8_t> decode_all(Decoder& d) {
    std::vector<std::uint8_t> all, buffer(1 << 16);
    for (std::size_t n; (n = d.read(buffer.data(), buffer.size())) > 0;)
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    return all;
}

// A leading ID3v2 tag of `body` bytes whose header claims `claimed`.
std::vector<std::uint8_t> id3v2(std::size_t claimed, const std::vector<std::uint8_t>& body) {
    const std::uint8_t head[10] = {'I', 'D', '3', 4, 0, 0, static_cast<std::uint8_t>(claimed >> 21 & 0x7F),
                                   static_cast<std::uint8_t>(claimed >> 14 & 0x7F),
                                   static_cast<std::uint8_t>(claimed >> 7 & 0x7F),
                                   static_cast<std::uint8_t>(claimed & 0x7F)};
    std::vector<std::uint8_t> tag(sizeof head + body.size());
    std::copy(std::begin(head), std::end(head), tag.begin());
    std::copy(body.begin(), body.end(), tag.begin() + sizeof head);
    return tag;
}

class JunkAfterAudio : public ::testing::Test {
 protected:
    void SetUp() override {
        audio = read_file(data_path("l3_44k_js_128_cbr.mp3"));
        ASSERT_FALSE(audio.empty()) << "test data missing";
        Decoder d;
        ASSERT_TRUE(d.open_memory(audio.data(), audio.size()));
        clean = decode_all(d);
        EXPECT_EQ(d.audio_end(), -1) << "a stream that ends with its file ends no stretch";
    }
    std::vector<std::uint8_t> audio, clean;
};

// The walk over 10 MiB of junk behind the audio (at open for the length, and
// while decoding) reads it in pieces and stops at the stretch limit: a few
// dozen calls of the host instead of a read and a step back per byte.
TEST_F(JunkAfterAudio, IsWalkedWithFewCallsAndEndsTheAudio) {
    const std::vector<std::uint8_t> tail = junk(10u << 20, 7);
    CountingSource s{joined({&audio, &tail})};
    quaver_io io{};
    io.read = CountingSource::read;
    io.seek = CountingSource::seek;
    io.tell = CountingSource::tell;
    io.user = &s;
    quaver_decoder* d = nullptr;
    ASSERT_EQ(quaver_open_io(&d, &io, nullptr), QUAVER_OK);
    std::int64_t length = 0;
    ASSERT_EQ(quaver_length(d, &length), QUAVER_OK);
    int code = -1;
    const std::vector<std::uint8_t> got = read_rest(d, code);
    quaver_close(d);
    EXPECT_EQ(code, QUAVER_OK);
    const std::int64_t calls = s.calls[0] + s.calls[1] + s.calls[2];
    EXPECT_LT(calls, 300) << s.calls[0] << " reads, " << s.calls[1] << " seeks, " << s.calls[2] << " tells";
    EXPECT_TRUE(starts(got, 0, clean));
    // Frames the search took for headers within the stretch are decoded, as
    // a damaged stretch's are; far fewer than the junk holds.
    EXPECT_LT(got.size(), clean.size() + 40 * kFrameBytes);
    // The length is counted by the same search: it stops there too (a frame
    // of junk may decode to nothing, as a frame without its reservoir does).
    EXPECT_GE(static_cast<std::size_t>(length) * 4, got.size());
    EXPECT_LE(static_cast<std::size_t>(length) * 4, got.size() + 4 * kFrameBytes);
}

// A source that never ends sends noise after the audio: the decoding ends
// after the stretch limit, and says where the audio ended.
TEST_F(JunkAfterAudio, EndsAnEndlessSourceReadForward) {
    struct Endless {
        const std::vector<std::uint8_t>* audio;
        std::size_t at = 0;
        std::mt19937 random{11};
        static std::int64_t read(void* user, void* buffer, std::size_t n) {
            auto& e = *static_cast<Endless*>(user);
            auto* out = static_cast<std::uint8_t*>(buffer);
            for (std::size_t i = 0; i < n; ++i, ++e.at)
                out[i] = e.at < e.audio->size() ? (*e.audio)[e.at] : static_cast<std::uint8_t>(e.random() >> 24);
            return static_cast<std::int64_t>(n);
        }
    } source{&audio};
    Decoder::Callbacks c;
    c.read = Endless::read;
    c.user = &source;
    Decoder d;
    ASSERT_TRUE(d.open_callbacks(c));
    const std::vector<std::uint8_t> got = decode_all(d);
    EXPECT_EQ(d.error(), Decoder::Error::none);
    EXPECT_TRUE(starts(got, 0, clean));
    EXPECT_LT(source.at, audio.size() + (2u << 20)) << "read on far past the stretch limit";
    EXPECT_EQ(d.audio_end(), static_cast<std::int64_t>(audio.size()));
}

// Junk between two streams: a stretch shorter than the limit is passed over
// and the second stream decoded, as is an ID3v2 tag of any length (the tag
// of a second file joined to the first); a longer stretch ends the audio
// where the first stream ends. Files and sources read forward alike.
TEST_F(JunkAfterAudio, StretchesShorterThanTheLimitAndTagsArePassedOver) {
    const std::vector<std::uint8_t> tag = id3v2((600u << 10) - 10, junk((600u << 10) - 10, 3));
    const std::vector<std::uint8_t> short_junk = junk(100u << 10, 5), long_junk = junk(300u << 10, 5);
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* between;
        bool second_decoded;
    };
    for (const Case& c : {Case{"100 KiB of junk", &short_junk, true}, Case{"600 KiB ID3v2 tag", &tag, true},
                          Case{"300 KiB of junk", &long_junk, false}}) {
        const std::vector<std::uint8_t> bytes = joined({&audio, c.between, &audio});
        for (const bool forward : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (forward ? ", read forward" : ", in memory"));
            CountingSource s{bytes};
            Decoder d;
            ASSERT_TRUE(open_over(d, s, forward));
            const std::vector<std::uint8_t> got = decode_all(d);
            EXPECT_TRUE(starts(got, 0, clean));
            if (c.second_decoded) {
                EXPECT_EQ(d.audio_end(), -1);
                // The second stream's first frames may lack their reservoir.
                EXPECT_GT(got.size(), 2 * clean.size() - 4 * kFrameBytes);
                EXPECT_TRUE(std::equal(clean.end() - kFrameBytes * 10, clean.end(), got.end() - kFrameBytes * 10));
            } else {
                EXPECT_EQ(d.audio_end(), static_cast<std::int64_t>(audio.size()));
                EXPECT_LT(got.size(), clean.size() + 40 * kFrameBytes);
            }
        }
    }
}

// An APE tag with a large picture at the end is no junk either: the audio
// ends with the file, and nothing is said.
TEST_F(JunkAfterAudio, AnApeTagAtTheEndIsNoJunk) {
    std::vector<std::uint8_t> ape = junk(600u << 10, 4);
    const std::size_t size = ape.size() - 32;
    const std::uint8_t head[32] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0,
                                   static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                   static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24),
                                   1, 0, 0, 0, 0, 0, 0, 0xA0};
    std::copy(std::begin(head), std::end(head), ape.begin());
    std::copy(std::begin(head), std::begin(head) + 8, ape.end() - 32);
    const std::vector<std::uint8_t> bytes = joined({&audio, &ape});
    CountingSource s{bytes};
    Decoder d;
    ASSERT_TRUE(open_over(d, s, false));
    EXPECT_TRUE(starts(decode_all(d), 0, clean));
    EXPECT_EQ(d.audio_end(), -1);
}

// A tag is passed over when a frame follows where it claims to end; a false
// length (beyond the file, or into the middle of the audio) sends the search
// to the tag's start, which finds the audio inside. Memory and a source
// read forward (for which the claimed end may lie far ahead) alike.
TEST_F(JunkAfterAudio, LeadingTagsAreJudgedByWhatLiesAtTheirClaimedEnd) {
    const std::vector<std::uint8_t> text = {'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 3, 'h', 'e', 'l', 'l', 'o'};
    const std::vector<std::uint8_t> picture = junk(3u << 20, 9);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> tag;
    };
    const Case cases[] = {
        {"a true length", id3v2(text.size(), text)},
        {"a true length, a 3 MiB picture", id3v2(picture.size(), picture)},
        {"200 MB claimed", id3v2(200u << 20, text)},
        {"2 MiB claimed, beyond the file", id3v2(2u << 20, text)},
        {"a length ending inside the audio", id3v2(text.size() + 1001, text)},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = joined({&c.tag, &audio});
        for (const bool forward : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (forward ? ", read forward" : ", in memory"));
            CountingSource s{bytes};
            Decoder d;
            if (!open_over(d, s, forward)) {
                ADD_FAILURE() << Decoder::error_text(d.error());
                continue;
            }
            EXPECT_TRUE(decode_all(d) == clean);
        }
    }
}

}  // namespace
}  // namespace quaver::test
