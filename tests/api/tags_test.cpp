// SPDX-License-Identifier: MIT
// quaver_tags and quaver::Decoder::tags() as a program sees them: the tags of
// tests/data/tags (tools/make_tag_fixtures.sh) from every kind of source,
// the front-cover bytes, a decoding that goes on unchanged around the call,
// and tags too large, false or random read safely.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quaver/decoder.h"
#include "quaver/handle.h"
#include "support/test_support.h"

namespace {

using quaver::test::data_path;
using quaver::test::read_file;
using Bytes = std::vector<std::uint8_t>;

// A source of bytes in memory through the callbacks, with or without seek.
struct MemoryIo {
    const Bytes* bytes;
    std::size_t at = 0;

    static int64_t read(void* user, void* buffer, size_t n) {
        auto& m = *static_cast<MemoryIo*>(user);
        const std::size_t take = std::min(n, m.bytes->size() - m.at);
        std::memcpy(buffer, m.bytes->data() + m.at, take);
        m.at += take;
        return static_cast<int64_t>(take);
    }
    static int64_t seek(void* user, int64_t offset, int whence) {
        auto& m = *static_cast<MemoryIo*>(user);
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m.at)
                                                                          : static_cast<int64_t>(m.bytes->size());
        if (base + offset < 0 || base + offset > static_cast<int64_t>(m.bytes->size())) return -1;
        m.at = static_cast<std::size_t>(base + offset);
        return base + offset;
    }
};

enum class Source { path, fd, memory, io_seek, io_forward, feed };

// One open handle on a file through one kind of source, with what it needs kept alive.
class Opened {
 public:
    Opened(Source source, const std::string& path, const quaver_options* options = nullptr)
        : bytes_(read_file(path)), io_{&bytes_} {
        switch (source) {
            case Source::path: code_ = quaver_open_path(&h_, path.c_str(), options); break;
            case Source::fd:
                fd_ = ::open(path.c_str(), O_RDONLY);
                code_ = quaver_open_fd(&h_, fd_, options);
                break;
            case Source::memory: code_ = quaver_open_memory(&h_, bytes_.data(), bytes_.size(), options); break;
            case Source::io_seek:
            case Source::io_forward: {
                quaver_io io{};
                io.read = MemoryIo::read;
                io.seek = source == Source::io_seek ? MemoryIo::seek : nullptr;
                io.user = &io_;
                code_ = quaver_open_io(&h_, &io, options);
                break;
            }
            case Source::feed: {
                // Pushed in pieces that cut through the tag, then ended.
                code_ = quaver_open_feed(&h_, options);
                for (std::size_t at = 0; code_ == QUAVER_OK && at < bytes_.size(); at += 999)
                    code_ = quaver_feed(h_, bytes_.data() + at, std::min<std::size_t>(999, bytes_.size() - at));
                if (code_ == QUAVER_OK) code_ = quaver_feed_end(h_);
                break;
            }
        }
    }
    ~Opened() {
        quaver_close(h_);
        if (fd_ >= 0) ::close(fd_);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    int code() const { return code_; }
    quaver_decoder* get() const { return h_; }

 private:
    Bytes bytes_;
    MemoryIo io_;
    quaver_decoder* h_ = nullptr;
    int fd_ = -1;
    int code_ = -1;
};

Bytes read_all(quaver_decoder* h) {
    Bytes pcm, chunk(7777);
    size_t done = 0;
    while (quaver_read(h, chunk.data(), chunk.size(), &done) == QUAVER_OK && done > 0)
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(done));
    return pcm;
}

#if QUAVER_WITH_TAGLIB

const char* source_name(Source s) {
    switch (s) {
        case Source::path: return "path";
        case Source::fd: return "fd";
        case Source::memory: return "memory";
        case Source::io_seek: return "io_seek";
        case Source::io_forward: return "io_forward";
        case Source::feed: return "feed";
    }
    return "?";
}
bool forward(Source s) { return s == Source::io_forward || s == Source::feed; }

struct Expected {
    const char* file;
    const char* kinds;          // of a source that can seek
    const char* forward_kinds;  // of one read forward: the leading ID3v2 tag only
    const char* title;
    const char* artist;
    const char* album;
    const char* date;
    const char* genre;
    const char* comment;
    unsigned track, track_total, year;
    float track_gain;  // 99: none
    const char* cover_mime;
    std::size_t cover_size;
};

const Expected kFixtures[] = {
    {"tags/id3v1.mp3", "ID3v1", "", "One Title", "One Artist", "One Album", "1999", "Rock", "One comment", 7, 0,
     1999, 99, "", 0},
    {"tags/id3v22.mp3", "ID3v2.2", "ID3v2.2", "Two Title", "Two Artist", "Two Album", "2002", "Jazz",
     "Two comment", 2, 9, 2002, -3.1f, "image/png", 69},
    {"tags/id3v23.mp3", "ID3v2.3", "ID3v2.3", "Three Title", "Three Artist", "Three Album", "2003", "Jazz",
     "Three comment", 3, 12, 2003, -6.2f, "image/png", 69},
    {"tags/id3v24_id3v1.mp3", "ID3v2.4, ID3v1", "ID3v2.4", "Vier Stücke", "Four Artist", "Four Album", "2004",
     "Ambient", "", 4, 0, 2004, 99, "image/jpeg", 62},
    {"tags/ape.mp3", "APE", "", "Ape Title", "Ape Artist", "Ape Album", "2005", "Electronic", "Ape comment", 5, 0,
     2005, -7.25f, "image/png", 69},
    {"l3_44k_mono_64_cbr.mp3", "", "", "", "", "", "", "", "", 0, 0, 0, 99, "", 0},
};

struct Case {
    Expected e;
    Source source;
};

std::vector<Case> cases() {
    std::vector<Case> v;
    for (const Expected& e : kFixtures)
        for (Source s : {Source::path, Source::fd, Source::memory, Source::io_seek, Source::io_forward, Source::feed})
            v.push_back({e, s});
    return v;
}

class TagsFrom : public ::testing::TestWithParam<Case> {};

TEST_P(TagsFrom, EverySource) {
    const Expected& e = GetParam().e;
    const Source source = GetParam().source;
    Opened h(source, data_path(e.file));
    ASSERT_EQ(h.code(), QUAVER_OK);
    quaver_tag_values t;
    ASSERT_EQ(quaver_tags(h.get(), &t), QUAVER_OK);
    const bool ahead = forward(source);
    EXPECT_STREQ(t.kinds, ahead ? e.forward_kinds : e.kinds);
    if (ahead && std::strcmp(e.forward_kinds, "") == 0) {
        // Tags at the end only: nothing is reachable, and nothing is made up.
        EXPECT_STREQ(t.title, "");
        EXPECT_EQ(t.cover, nullptr);
        EXPECT_EQ(t.cover_size, 0u);
        return;
    }
    EXPECT_STREQ(t.title, e.title);
    EXPECT_STREQ(t.artist, e.artist);
    EXPECT_STREQ(t.album, e.album);
    EXPECT_STREQ(t.date, e.date);
    EXPECT_STREQ(t.genre, e.genre);
    EXPECT_STREQ(t.comment, e.comment);
    EXPECT_EQ(t.track, e.track);
    EXPECT_EQ(t.track_total, e.track_total);
    EXPECT_EQ(t.year, e.year);
    if (e.track_gain != 99) {
        EXPECT_TRUE(t.has_track_gain);
        EXPECT_FLOAT_EQ(t.track_gain_db, e.track_gain);
    } else {
        // The stream's own LAME tag stands in for the tags.
        quaver_stream_details d;
        ASSERT_EQ(quaver_stream_info(h.get(), &d), QUAVER_OK);
        EXPECT_EQ(t.has_track_gain, d.has_track_gain);
        EXPECT_FLOAT_EQ(t.track_gain_db, d.track_gain_db);
    }
    EXPECT_STREQ(t.cover_mime, e.cover_mime);
    ASSERT_EQ(t.cover_size, e.cover_size);
    if (e.cover_size) {
        ASSERT_NE(t.cover, nullptr);
        // The picture itself: a PNG or JPEG signature at its start.
        EXPECT_TRUE(t.cover[0] == 0x89 || t.cover[0] == 0xFF);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TagsFrom, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name = std::string(info.param.e.file) + "_" + source_name(info.param.source);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// Reading tags in the middle of a decoding (the source moved about its
// ends and back) leaves the PCM exactly what a decoding without them gives.
// Tags asked of pushed bytes before the first frame has come: more bytes
// are needed (the handle once read a stream it did not have yet).
TEST(Tags, AFeedAskedBeforeItsFirstFrameNeedsMore) {
    const Bytes file = read_file(data_path("tags/id3v23.mp3"));
    quaver_decoder* h = nullptr;
    ASSERT_EQ(quaver_open_feed(&h, nullptr), QUAVER_OK);
    quaver_tag_values t;
    EXPECT_EQ(quaver_tags(h, &t), QUAVER_NEED_MORE);
    ASSERT_EQ(quaver_feed(h, file.data(), 100), QUAVER_OK);
    EXPECT_EQ(quaver_tags(h, &t), QUAVER_NEED_MORE);
    ASSERT_EQ(quaver_feed(h, file.data() + 100, file.size() - 100), QUAVER_OK);
    ASSERT_EQ(quaver_tags(h, &t), QUAVER_OK);
    EXPECT_STREQ(t.title, "Three Title");
    quaver_close(h);
}

TEST(Tags, DecodingGoesOnUnchanged) {
    for (Source s : {Source::path, Source::memory, Source::io_seek, Source::io_forward}) {
        SCOPED_TRACE(source_name(s));
        const std::string path = data_path("tags/id3v24_id3v1.mp3");
        Opened plain(s, path);
        ASSERT_EQ(plain.code(), QUAVER_OK);
        const Bytes expected = read_all(plain.get());
        Opened h(s, path);
        ASSERT_EQ(h.code(), QUAVER_OK);
        Bytes got(4096 * 3 + 10);
        size_t done = 0;
        ASSERT_EQ(quaver_read(h.get(), got.data(), got.size(), &done), QUAVER_OK);
        got.resize(done);
        quaver_tag_values t;
        ASSERT_EQ(quaver_tags(h.get(), &t), QUAVER_OK);
        EXPECT_STRNE(t.kinds, "");
        const Bytes rest = read_all(h.get());
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected);
    }
}

// The values stay the handle's until the next call or close; a second call
// gives the same.
TEST(Tags, ValuesStayTheHandles) {
    Opened h(Source::path, data_path("tags/id3v23.mp3"));
    ASSERT_EQ(h.code(), QUAVER_OK);
    quaver_tag_values a, b;
    ASSERT_EQ(quaver_tags(h.get(), &a), QUAVER_OK);
    const std::string title = a.title;
    const Bytes cover(a.cover, a.cover + a.cover_size);
    ASSERT_EQ(quaver_tags(h.get(), &b), QUAVER_OK);
    EXPECT_EQ(title, b.title);
    EXPECT_EQ(Bytes(b.cover, b.cover + b.cover_size), cover);
}

// The encoder's ReplayGain (the LAME tag) where the tags hold none: what
// quaver_stream_info gives.
TEST(Tags, ReplayGainOfTheEncodersTag) {
    Opened h(Source::path, data_path("l3_24k_js_64_replaygain.mp3"));
    ASSERT_EQ(h.code(), QUAVER_OK);
    quaver_stream_details d;
    ASSERT_EQ(quaver_stream_info(h.get(), &d), QUAVER_OK);
    ASSERT_TRUE(d.has_track_gain);
    quaver_tag_values t;
    ASSERT_EQ(quaver_tags(h.get(), &t), QUAVER_OK);
    EXPECT_STREQ(t.kinds, "");
    EXPECT_TRUE(t.has_track_gain);
    EXPECT_FLOAT_EQ(t.track_gain_db, d.track_gain_db);
    EXPECT_EQ(t.has_track_peak, d.has_peak);
    EXPECT_FLOAT_EQ(t.track_peak, d.peak);
}

void put_be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// An ID3v2.3 tag with `frames`, its header claiming `claimed` bytes (the true size when 0).
Bytes id3v23(const Bytes& frames, std::uint32_t claimed = 0) {
    const std::uint32_t size = claimed ? claimed : static_cast<std::uint32_t>(frames.size());
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    for (int s = 21; s >= 0; s -= 7) tag.push_back(static_cast<std::uint8_t>((size >> s) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

Bytes frame23(const char* id, const Bytes& body) {
    Bytes f(id, id + 4);
    put_be32(f, static_cast<std::uint32_t>(body.size()));
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes text_frame(const char* id, const std::string& text) {
    Bytes body = {0};
    body.insert(body.end(), text.begin(), text.end());
    return frame23(id, body);
}

std::string scratch_file(const char* name, const Bytes& tag) {
    Bytes file = tag;
    const Bytes audio = read_file(data_path("l3_44k_mono_64_cbr.mp3"));
    file.insert(file.end(), audio.begin(), audio.end());
    const std::string path = quaver::test::scratch_dir() + "/" + name;
    quaver::test::write_file(path, file);
    return path;
}

// A 10 MB front cover, read whole from a file and from a stream read forward.
TEST(Tags, TenMegabyteCover) {
    Bytes picture(10u << 20);
    std::mt19937 random(29);
    for (auto& b : picture) b = static_cast<std::uint8_t>(random());
    picture[0] = 0xFF, picture[1] = 0xD8, picture[2] = 0xFF;
    Bytes body = {0};
    for (char c : std::string("image/jpeg")) body.push_back(static_cast<std::uint8_t>(c));
    body.insert(body.end(), {0, 3, 0});
    body.insert(body.end(), picture.begin(), picture.end());
    Bytes frames = text_frame("TIT2", "Big");
    const Bytes apic = frame23("APIC", body);
    frames.insert(frames.end(), apic.begin(), apic.end());
    const std::string path = scratch_file("tags_big_cover.mp3", id3v23(frames));
    for (Source s : {Source::path, Source::io_forward}) {
        SCOPED_TRACE(source_name(s));
        Opened h(s, path);
        ASSERT_EQ(h.code(), QUAVER_OK);
        quaver_tag_values t;
        ASSERT_EQ(quaver_tags(h.get(), &t), QUAVER_OK);
        EXPECT_STREQ(t.title, "Big");
        EXPECT_STREQ(t.cover_type, "front cover");
        EXPECT_STREQ(t.cover_mime, "image/jpeg");
        ASSERT_EQ(t.cover_size, picture.size());
        EXPECT_EQ(std::memcmp(t.cover, picture.data(), picture.size()), 0);
        int64_t frames_left = 0;
        EXPECT_EQ(quaver_length(h.get(), &frames_left), QUAVER_OK);
        EXPECT_FALSE(read_all(h.get()).empty());
    }
}

// Tags that lie: a header claiming far more than the file, a frame claiming
// more than its tag, a tag of random bytes. Each is read safely (what can be
// read of it, or nothing), and the audio behind it still decodes.
TEST(Tags, FalseAndRandomTagsAreReadSafely) {
    std::mt19937 random(7);
    Bytes noise(3000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    Bytes frames = text_frame("TIT2", "Kept");
    const Bytes liar = frame23("TALB", Bytes(20, 'x'));
    Bytes long_frame = liar;
    long_frame[4] = 0x7F;  // claims 2 GB
    frames.insert(frames.end(), long_frame.begin(), long_frame.end());
    const struct {
        const char* name;
        Bytes tag;
    } cases[] = {
        {"tags_false_size.mp3", id3v23(text_frame("TIT2", "Short"), 100u << 20)},
        {"tags_long_frame.mp3", id3v23(frames)},
        {"tags_random.mp3", id3v23(noise)},
        {"tags_random_claimed.mp3", id3v23(noise, 0x0FFFFFFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch_file(c.name, c.tag);
        for (Source s : {Source::path, Source::io_forward}) {
            SCOPED_TRACE(source_name(s));
            Opened h(s, path);
            ASSERT_EQ(h.code(), QUAVER_OK);
            quaver_tag_values t;
            EXPECT_EQ(quaver_tags(h.get(), &t), QUAVER_OK);
            EXPECT_NE(t.title, nullptr);
            EXPECT_FALSE(read_all(h.get()).empty());
        }
    }
}

TEST(Tags, DecoderClassGivesTheSame) {
    quaver::Decoder d;
    EXPECT_EQ(d.tags(), nullptr);
    EXPECT_EQ(d.error(), quaver::Decoder::Error::not_open);
    ASSERT_TRUE(d.open(data_path("tags/id3v24_id3v1.mp3").c_str()));
    const quaver::Tags* t = d.tags();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kinds, "ID3v2.4, ID3v1");
    EXPECT_EQ(t->title, "Vier Stücke");
    EXPECT_TRUE(t->has_album_gain);
    EXPECT_FLOAT_EQ(t->album_gain_db, 1.5f);
    EXPECT_EQ(t->cover_type, "back cover");
    EXPECT_EQ(t->cover.size(), 62u);
}

#else

// Built without TagLib: the call says so with its own code.
TEST(Tags, NotBuilt) {
    Opened h(Source::path, data_path("tags/id3v23.mp3"));
    ASSERT_EQ(h.code(), QUAVER_OK);
    quaver_tag_values t;
    EXPECT_EQ(quaver_tags(h.get(), &t), QUAVER_ERR_NO_TAG_READER);
    EXPECT_STREQ(quaver_strerror(QUAVER_ERR_NO_TAG_READER), "this library reads no tags");
    quaver::Decoder d;
    ASSERT_TRUE(d.open(data_path("tags/id3v23.mp3").c_str()));
    EXPECT_EQ(d.tags(), nullptr);
    EXPECT_EQ(d.error(), quaver::Decoder::Error::no_tag_reader);
    // And the decoding is none the worse.
    EXPECT_FALSE(read_all(h.get()).empty());
}

#endif

TEST(Tags, Arguments) {
    quaver_tag_values t;
    EXPECT_EQ(quaver_tags(nullptr, &t), QUAVER_ERR_BAD_ARGUMENT);
    Opened h(Source::path, data_path("l3_44k_mono_64_cbr.mp3"));
    ASSERT_EQ(h.code(), QUAVER_OK);
    EXPECT_EQ(quaver_tags(h.get(), nullptr), QUAVER_ERR_BAD_ARGUMENT);
}

}  // namespace
