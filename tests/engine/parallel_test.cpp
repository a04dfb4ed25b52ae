// SPDX-License-Identifier: MIT
// A stream decoded in pieces on several threads gives the bytes of one
// decoding from its start, whatever the number of threads and pieces, on
// streams whose state reaches across frames in every way the decoder has:
// changes of mode, intensity stereo, frames of other layers, damage, a cut
// start or end, junk, low bit rates whose reservoir reaches far back.

#include "engine/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "platform/file.h"
#include "quaver/decoder.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes whole_decode(const std::string& path) {
    Decoder d(path.c_str());
    EXPECT_TRUE(d.is_open()) << path;
    Bytes all, buffer(1 << 16);
    for (;;) {
        const std::size_t n = d.read(buffer.data(), buffer.size());
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < buffer.size()) break;
    }
    return all;
}

engine::SourceOpener opener(const std::string& path) {
    return [path] { return platform::File::open_read(path.c_str()); };
}

Bytes parallel_decode(const std::string& path, unsigned threads, std::size_t pieces,
                      const engine::PieceOptions& options = {}) {
    const engine::FrameIndex index = engine::FrameIndex::walk(opener(path));
    EXPECT_GT(index.frames(), 0u);
    Bytes all;
    const engine::ParallelResult r = engine::decode_parallel(opener(path), index, threads, pieces, options,
                                                             [&](const std::uint8_t* p, std::size_t n) {
                                                                 all.insert(all.end(), p, p + n);
                                                                 return true;
                                                             });
    EXPECT_FALSE(r.read_failed);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.bytes, all.size());
    return all;
}

constexpr const char* kStreams[] = {
    "corpus/l3_44k_js_128_cbr.mp3",
    "synth/m1_joint_switch.mp3",         // mode switches
    "corpus/l2_l3_switch_44k_mono.mp3",  // Layer II frames inside
    "corpus/l1_l3_mix_32k_mono.mp3",     // Layer I frames inside
    "synth/m1_is_mixed.mp3",             // intensity stereo
    "synth/m2_is_long.mp3",              // MPEG-2 intensity stereo
    "corpus/l3_44k_js_128_truncated.mp3",
    "corpus/l3_44k_js_128_corrupt.mp3",
    "corpus/l3_24k_stereo_64_junk_random.mp3",
    "corpus/l3_22k_js_vbr_v5.mp3",
    "corpus/l3_22k_mono_24_long60s.mp3",  // 24 kbit/s: the reservoir reaches many frames back
};

// A test stream with the bytes of one decoding from its start and its frames.
struct Reference {
    std::string path;
    Bytes bytes;
    std::size_t frames = 0;
};

void load_reference(const char* file, Reference& ref) {
    ref.path = data_path(file);
    ASSERT_TRUE(file_exists(ref.path)) << ref.path;
    ref.bytes = whole_decode(ref.path);
    ASSERT_FALSE(ref.bytes.empty());
    ref.frames = engine::FrameIndex::walk(opener(ref.path)).frames();
}

TEST(ParallelDecode, AnyThreadsAndPiecesGiveTheBytesOfOneDecoding) {
    for (const char* file : kStreams) {
        SCOPED_TRACE(file);
        Reference ref;
        ASSERT_NO_FATAL_FAILURE(load_reference(file, ref));
        const std::string& path = ref.path;
        const Bytes& expected = ref.bytes;
        const std::size_t frames = ref.frames;
        for (const unsigned j : {1u, 2u, 7u, 16u}) {
            SCOPED_TRACE("-j " + std::to_string(j));
            EXPECT_EQ(parallel_decode(path, j, j), expected);
        }
        // Every frame where a piece may begin is a boundary.
        SCOPED_TRACE("a piece per frame");
        EXPECT_EQ(parallel_decode(path, 4, frames), expected);
    }
}

TEST(ParallelDecode, OneChannelChoicesToo) {
    // The second stream's channels use different blocks, which the mix
    // meets after the hybrid synthesis.
    for (const char* file : {"synth/m1_joint_switch.mp3", "l3_44k_dual_128_bursts.mp3"}) {
        const std::string path = data_path(file);
        for (const std::int32_t choice : {1, 2, 3}) {
            SCOPED_TRACE(std::string(file) + ", choice " + std::to_string(choice));
            const Bytes one = parallel_decode(path, 1, 1, {choice, 32768.0f});
            ASSERT_FALSE(one.empty());
            EXPECT_EQ(parallel_decode(path, 5, 1000, {choice, 32768.0f}), one);
        }
    }
}

TEST(ParallelDecode, BoundariesMoveOffFramesNoPrimingCanReproduce) {
    // Around the Layer II frames a priming of Layer III frames alone cannot
    // hold what the decoding from the start holds, so no piece begins
    // there, unless it is primed from the start of the stream.
    const std::string path = data_path("corpus/l2_l3_switch_44k_mono.mp3");
    const engine::FrameIndex index = engine::FrameIndex::walk(opener(path));
    std::size_t refused = 0, other_layer = 0;
    engine::Priming how;
    for (std::size_t k = 0; k < index.frames(); ++k) {
        if (index[k].layer != 3) ++other_layer;
        if (!index.priming(k, how)) {
            ++refused;
            continue;
        }
        for (std::size_t f = how.fill; how.fill > 0 && f <= k; ++f) EXPECT_EQ(index[f].layer, 3) << k;
    }
    ASSERT_GT(other_layer, 0u);
    EXPECT_GT(refused, 0u);
    for (const std::size_t b : index.plan(index.frames())) {
        if (b > 0 && b < index.frames()) {
            EXPECT_TRUE(index.priming(b, how)) << b;
        }
    }
}

TEST(ParallelDecode, TheSinkEndsTheRunInOrder) {
    const std::string path = data_path("corpus/l3_22k_mono_24_long60s.mp3");
    const Bytes expected = whole_decode(path);
    const engine::FrameIndex index = engine::FrameIndex::walk(opener(path));
    Bytes got;
    int calls = 0;
    const engine::ParallelResult r =
        engine::decode_parallel(opener(path), index, 8, 64, {}, [&](const std::uint8_t* p, std::size_t n) {
            got.insert(got.end(), p, p + n);
            return ++calls < 3;
        });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(calls, 3);
    ASSERT_LT(got.size(), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
}

// Keeps what the run writes, by position, and checks that
// every piece was placed after the one in front of it.
class MemoryWriter : public engine::PieceWriter {
 public:
    output::WavePlace place(const std::uint32_t* frame_bytes, std::size_t frames) override {
        output::WavePlace p;
        p.at = static_cast<std::int64_t>(end_);
        for (std::size_t f = 0; f < frames; ++f) p.bytes += frame_bytes[f];
        end_ += p.bytes;
        ++places;
        p.last = places == last_at;
        return p;
    }
    bool write(const output::WavePlace& place, const std::uint8_t* pcm) override {
        const std::lock_guard<std::mutex> hold(lock_);
        if (++writes == refuse_at) return false;
        written_[place.at] = Bytes(pcm + place.from, pcm + place.from + place.bytes);
        return true;
    }
    // The bytes written, which must lie end to end from 0.
    Bytes all() const {
        Bytes b;
        for (const auto& [at, bytes] : written_) {
            EXPECT_EQ(static_cast<std::size_t>(at), b.size());
            b.insert(b.end(), bytes.begin(), bytes.end());
        }
        return b;
    }
    std::size_t places = 0;
    std::size_t writes = 0;
    std::size_t last_at = 0;    // place() with this count says the file takes no more
    std::size_t refuse_at = 0;  // write() with this count fails

 private:
    std::mutex lock_;
    std::uint64_t end_ = 0;
    std::map<std::int64_t, Bytes> written_;
};

// Walking and decoding at once: the bytes of one decoding for any number of
// threads and any piece length, and with pieces that shrink towards an
// expected end that is right, too early or too late.
TEST(ParallelDecode, PiecesPlacedWhileTheWalkGoesOnGiveTheBytesOfOneDecoding) {
    for (const char* file : kStreams) {
        SCOPED_TRACE(file);
        Reference ref;
        ASSERT_NO_FATAL_FAILURE(load_reference(file, ref));
        const std::string& path = ref.path;
        const Bytes& expected = ref.bytes;
        const std::size_t frames = ref.frames;
        for (const unsigned j : {1u, 2u, 7u, 16u}) {
            struct Cut {
                std::size_t per_piece;
                std::size_t expected_frames;
            };
            for (const Cut cut : {Cut{1, 0}, Cut{5, 0}, Cut{100000, 0}, Cut{512, frames},
                                  Cut{512, frames / 3}, Cut{200, frames * 4}}) {
                SCOPED_TRACE("-j " + std::to_string(j) + ", " + std::to_string(cut.per_piece) +
                             " frames a piece, " + std::to_string(cut.expected_frames) + " expected");
                MemoryWriter out;
                std::uint64_t seen = 0;
                engine::PieceOptions options;
                options.expected_frames = cut.expected_frames;
                const engine::ParallelResult r = engine::decode_parallel_placed(
                    opener(path), j, cut.per_piece, options, out, [&](std::uint64_t bytes) {
                        EXPECT_GE(bytes, seen);
                        seen = bytes;
                        return true;
                    });
                EXPECT_FALSE(r.read_failed || r.write_failed || r.stopped);
                EXPECT_EQ(r.frames, frames);
                EXPECT_EQ(r.bytes, expected.size());
                EXPECT_EQ(out.all(), expected);
            }
        }
    }
}

// A stop, a writer that takes no more and a write that fails each end the
// run with the start of the stream, in whole pieces.
TEST(ParallelDecode, PlacedPiecesStopAtAPieceBoundary) {
    const std::string path = data_path("corpus/l3_22k_mono_24_long60s.mp3");
    const Bytes expected = whole_decode(path);
    auto is_start = [&](const Bytes& got) {
        return got.size() < expected.size() && std::equal(got.begin(), got.end(), expected.begin());
    };
    {
        SCOPED_TRACE("stopped");
        MemoryWriter out;
        int calls = 0;
        const engine::ParallelResult r = engine::decode_parallel_placed(
            opener(path), 4, 16, {}, out, [&](std::uint64_t) { return ++calls < 2; });
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(out.writes, out.places);
        const Bytes got = out.all();
        EXPECT_EQ(r.bytes, got.size());
        EXPECT_TRUE(is_start(got));
    }
    {
        SCOPED_TRACE("the writer takes no more");
        MemoryWriter out;
        out.last_at = 3;
        const engine::ParallelResult r =
            engine::decode_parallel_placed(opener(path), 8, 16, {}, out, [](std::uint64_t) { return true; });
        EXPECT_FALSE(r.stopped || r.write_failed || r.read_failed);
        EXPECT_EQ(out.places, 3u);
        EXPECT_TRUE(is_start(out.all()));
    }
    {
        SCOPED_TRACE("a write fails");
        MemoryWriter out;
        out.refuse_at = 2;
        const engine::ParallelResult r =
            engine::decode_parallel_placed(opener(path), 8, 16, {}, out, [](std::uint64_t) { return true; });
        EXPECT_TRUE(r.write_failed);
        EXPECT_LT(out.places, expected.size() / (16 * 576 * 2));
    }
}

// Pieces of 1, 3 and 40 frames, placed from 8 threads, give `expected`; the
// walk finds that the audio ends before junk when `audio_ends` says so.
void expect_placed_pieces(const std::string& path, const Bytes& expected, bool audio_ends = false) {
    for (const std::size_t per_piece : {1u, 3u, 40u}) {
        SCOPED_TRACE(std::to_string(per_piece) + " frames a piece");
        MemoryWriter out;
        const engine::ParallelResult r =
            engine::decode_parallel_placed(opener(path), 8, per_piece, {}, out, [](std::uint64_t) { return true; });
        EXPECT_FALSE(r.read_failed || r.write_failed || r.stopped);
        EXPECT_EQ(r.audio_end >= 0, audio_ends);
        EXPECT_EQ(out.all(), expected);
    }
}

// Damage makes where a decoding reads in its reservoir depend on every frame
// before: a granule that claims more bits than there are reads over the
// main data of the frames after it, which are then not decoded. Pieces
// primed anywhere still give exactly what one thread writes.
TEST(ParallelDecode, DamagedStreamsGiveTheBytesOfOneThread) {
    constexpr const char* kDamaged[] = {
        "damaged/l3_44k_js_128_4s.mp3",  // 0.1 % of its bytes changed
        "damaged/l3_22k_mono_24_6s.mp3",  // 24 kbit/s: the reservoir holds many frames
        "damaged/m2_is_blocks.mp3",       // intensity positions of right channels with other blocks
        "conformance/l3-nonstandard-compl-sideinfo-size.bit",
        "corpus/l3_44k_js_128_corrupt.mp3",
    };
    for (const char* file : kDamaged) {
        SCOPED_TRACE(file);
        const std::string path = data_path(file);
        ASSERT_TRUE(file_exists(path)) << path;
        const engine::FrameIndex index = engine::FrameIndex::walk(opener(path));
        ASSERT_GT(index.frames(), 0u);
        Bytes one;
        ASSERT_TRUE(engine::decode_piece(opener(path), index, 0, index.frames(), {}, one));
        ASSERT_FALSE(one.empty());
        // A piece may begin at every frame where priming allows one.
        EXPECT_EQ(parallel_decode(path, 4, index.frames()), one);
        expect_placed_pieces(path, one);
        // The command: -j N writes the file -j 1 writes.
        const std::string single = scratch_dir() + "/damaged-j1.wav";
        ASSERT_EQ(run_quaver({"decode", path, "-o", single, "-q", "-j", "1"}).status, 0);
        const Wave expected = read_wave(single);
        Bytes pcm;
        for (const std::int16_t v : expected.pcm) put_le16(pcm, static_cast<std::uint16_t>(v));
        EXPECT_EQ(pcm, one);
        for (const char* jobs : {"2", "8"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            const std::string several = scratch_dir() + "/damaged-j" + jobs + ".wav";
            ASSERT_EQ(run_quaver({"decode", path, "-o", several, "-q", "-j", jobs}).status, 0);
            EXPECT_EQ(read_wave(several).pcm, expected.pcm);
        }
    }
}

// Stretches of bytes that are no audio: between frames, behind the audio,
// and one longer than the junk bound, where the audio ends. The junk holds
// false frame headers of every layer whose frames are decoded; a damaged
// Layer I or II frame reads on past its body, and it finds the same there
// whichever frames were decoded before it. The file under them is a VBR
// stream, whose frames of many lengths each leave a body of their own.
TEST(ParallelDecode, StreamsWithJunkGiveTheBytesOfOneThread) {
    struct Part {
        double from = 0, to = 0;  // a stretch of the file, in fractions of its length
        std::size_t junk = 0;     // or this many bytes of noise
    };
    struct JunkCase {
        const char* name;
        std::vector<Part> parts;
        bool audio_ends;  // junk longer than the bound ends the audio
    };
    const JunkCase cases[] = {
        {"audio, junk, audio, junk, audio",
         {{0, 1.0 / 3}, {0, 0, 60 * 1024}, {1.0 / 3, 2.0 / 3}, {0, 0, 200 * 1024}, {2.0 / 3, 1}},
         false},
        {"junk at the end", {{0, 1}, {0, 0, 250 * 1024}}, false},
        {"junk longer than the bound in the middle", {{0, 0.5}, {0, 0, 300 * 1024}, {0.5, 1}}, true},
    };
    const Bytes audio = read_file(data_path("gapless/l3_44k_js_vbr_v0_30s.mp3"));
    ASSERT_GT(audio.size(), 100000u);
    unsigned n = 0;
    for (const JunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 noise(++n);
        Bytes file;
        for (const Part& part : c.parts) {
            for (std::size_t i = 0; i < part.junk; ++i) file.push_back(static_cast<std::uint8_t>(noise()));
            const auto at = [&](double f) { return audio.begin() + static_cast<std::ptrdiff_t>(f * audio.size()); };
            if (part.junk == 0) file.insert(file.end(), at(part.from), at(part.to));
        }
        const std::string path = scratch_dir() + "/junk" + std::to_string(n) + ".mp3";
        write_file(path, file);

        const std::string single = path + ".j1.wav";
        const CliResult one = run_quaver({"decode", path, "-o", single, "-q", "-j", "1"});
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.err.find("the audio ends at byte") != std::string::npos, c.audio_ends) << one.err;
        const Wave expected = read_wave(single);
        Bytes pcm;
        for (const std::int16_t v : expected.pcm) put_le16(pcm, static_cast<std::uint16_t>(v));
        ASSERT_FALSE(pcm.empty());

        for (const char* jobs : {"2", "5"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            const std::string several = path + ".j" + jobs + ".wav";
            const CliResult r = run_quaver({"decode", path, "-o", several, "-q", "-j", jobs});
            ASSERT_EQ(r.status, 0) << r.err;
            // It says where the audio ended as -j 1 does.
            EXPECT_EQ(r.err, one.err);
            EXPECT_EQ(read_wave(several).pcm, expected.pcm);
        }
        // A piece may begin at every frame where priming allows one.
        EXPECT_EQ(parallel_decode(path, 4, engine::FrameIndex::walk(opener(path)).frames()), pcm);
        expect_placed_pieces(path, pcm, c.audio_ends);
    }
}

TEST(ParallelDecode, ASourceThatCannotSeekIsNotIndexed) {
    const engine::FrameIndex index = engine::FrameIndex::walk([] { return platform::File(); });
    EXPECT_EQ(index.frames(), 0u);
}

}  // namespace
}  // namespace quaver::test
