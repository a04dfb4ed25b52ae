// SPDX-License-Identifier: MIT
// Every way into the library decodes a stream to the same bytes: the worker
// writing a WAVE file, the pull interface in pieces of any size,
// quaver::Decoder from each kind of source, and the command from a file and
// from a pipe. The worker and the pull interface decode Layer III only unless
// asked for every layer; their Layer III bytes are the recorded ones, and
// asked for every layer they give the bytes of Decoder and the command.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "engine/engine.h"
#include "quaver/decoder.h"
#include "stream/args.h"
#include "support/pcm_hashes.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The samples go out low byte first, as the decoder's own byte streams have them, so worker and
// WAVE output compare directly with Decoder reads. The cast keeps the bit pattern: -2 becomes
// 0xFFFE, stored as FE FF.
Bytes pcm_bytes(const std::vector<std::int16_t>& pcm) {
    Bytes b;
    for (const std::int16_t s : pcm) put_le16(b, static_cast<std::uint16_t>(s));
    return b;
}

// Inverse of pcm_bytes, for the digest check, which takes samples. The halved size drops an odd
// last byte: 5 bytes give 2 samples.
std::vector<std::int16_t> samples_of(const Bytes& b) {
    std::vector<std::int16_t> s(b.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(le16(b, 2 * i));
    return s;
}

// The library's converter: the worker with a WAVE file output.
Bytes through_worker(const std::string& path, bool all_layers) {
    // Each call reuses this name, so the result has to be read back before the next conversion.
    const std::string out = scratch_dir() + "/worker.wav";
    MPEG_Args block(path.c_str(), out.c_str(), all_layers);
    block.OutputMode = 2;
    EXPECT_EQ(mp3Worker(&block), 0u);
    return pcm_bytes(read_wave(out).pcm);
}

// GetNextBuffer takes no block: it serves the stream opened last, and the block is needed only to
// close it again.
Bytes through_pull(const std::string& path, unsigned piece, bool all_layers) {
    MPEG_Args* block = all_layers ? engine::open_pull_all_layers(path.c_str()) : Mp3Open(path.c_str());
    EXPECT_NE(block, nullptr);
    // EXPECT_NE carries on after a failure, and ASSERT_NE cannot be used in a function that
    // returns a value, hence the explicit way out.
    if (block == nullptr) return {};
    Bytes all, buffer(piece);
    for (;;) {
        const unsigned n = GetNextBuffer(reinterpret_cast<char*>(buffer.data()), piece);
        all.insert(all.end(), buffer.begin(), buffer.begin() + n);
        // Only a short count ends the stream. When the length is a multiple of the piece, one more
        // call gives 0: 14 bytes in pieces of 7 take three calls, 7, 7 and 0.
        if (n < piece) break;
    }
    EXPECT_EQ(Mp3Close(block), 1);
    return all;
}

Bytes read_all(Decoder& d) {
    EXPECT_TRUE(d.is_open()) << Decoder::error_text(d.error());
    // 3001 is 750 * 4 + 1, so reads stop inside a sample and the decoder has to carry the rest
    // over to the next call.
    Bytes all, buffer(3001);
    for (;;) {
        const std::size_t n = d.read(buffer.data(), buffer.size());
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < buffer.size()) break;
    }
    // A failed read can also come back short, so the error tells a true end from a decode that
    // broke off.
    EXPECT_EQ(d.error(), Decoder::Error::none);
    return all;
}

// A host's source: its bytes in memory, handed out in small uneven reads.
struct HostSource {
    // Borrowed: the vector must outlive the source and every read made through it.
    const Bytes* bytes;
    std::int64_t pos = 0;

    static std::int64_t read(void* user, void* buffer, std::size_t n) {
        auto* s = static_cast<HostSource*>(user);
        const std::int64_t left = static_cast<std::int64_t>(s->bytes->size()) - s->pos;
        // The cap of 777 makes reads come back short while more bytes follow, so the decoder may
        // take only 0 as the end. A 2000-byte file asked for in blocks of 4096 arrives as 777,
        // 777, 446 and 0.
        const std::int64_t take = std::min<std::int64_t>({left, static_cast<std::int64_t>(n), 777});
        if (take <= 0) return 0;
        std::memcpy(buffer, s->bytes->data() + s->pos, static_cast<std::size_t>(take));
        s->pos += take;
        return take;
    }
    static std::int64_t seek(void* user, std::int64_t offset, int whence) {
        auto* s = static_cast<HostSource*>(user);
        const std::int64_t to = seek_target(s->pos, static_cast<std::int64_t>(s->bytes->size()), offset, whence);
        // A refused target leaves pos where it was, so reading can go on from there.
        if (to < 0) return -1;
        s->pos = to;
        return to;
    }
};

// The order matters: the test turns these values into indexes of its names array, so a new source
// needs its label at the same place there.
enum class Source { path, descriptor, pipe_descriptor, memory, callbacks, callbacks_forward };

Bytes through_decoder(const std::string& path, Source source) {
    Decoder d;
    const Bytes file = read_file(path);
    HostSource host{&file};
    switch (source) {
        case Source::path: d.open(path.c_str()); return read_all(d);
        case Source::descriptor: {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            d.open_fd(fd);
            Bytes got = read_all(d);
            EXPECT_TRUE(d.length_known());
            // The descriptor stays the test's own, and the decoder lets go of it before it is
            // closed.
            d.close();
            ::close(fd);
            return got;
        }
        case Source::pipe_descriptor: {
            // The whole file goes through a pipe, written on another thread.
            int fds[2];
            EXPECT_EQ(::pipe(fds), 0);
            // A pipe holds a limited number of bytes, so writing the whole file before reading
            // would block for good. The thread uses fds and file by reference and must be joined
            // before they go out of scope.
            std::thread writer([&] {
                std::size_t at = 0;
                while (at < file.size()) {
                    const ssize_t put = ::write(fds[1], file.data() + at, file.size() - at);
                    if (put <= 0) break;
                    // A write may take fewer bytes than offered; the next one starts behind those.
                    at += static_cast<std::size_t>(put);
                }
                ::close(fds[1]);
            });
            d.open_fd(fds[0]);
            Bytes got = read_all(d);
            EXPECT_FALSE(d.length_known());
            // This comes after read_all because the refused seek sets an error, and read_all
            // expects none.
            EXPECT_FALSE(d.seek(0));
            EXPECT_EQ(d.error(), Decoder::Error::seek_not_possible);
            d.close();
            // The reading end stays open until the writer is done, since writing to a pipe without
            // a reader raises SIGPIPE, which by default ends the whole test program.
            writer.join();
            ::close(fds[0]);
            return got;
        }
        case Source::memory: d.open_memory(file.data(), file.size()); return read_all(d);
        case Source::callbacks:
            d.open_callbacks({&HostSource::read, &HostSource::seek, &host});
            return read_all(d);
        // Without a seek function the source can only be read forward, like the pipe but with no
        // descriptor behind it.
        case Source::callbacks_forward: d.open_callbacks({&HostSource::read, nullptr, &host}); return read_all(d);
    }
    return {};
}

Bytes through_command_file(const std::string& path) {
    const std::string out = scratch_dir() + "/command.wav";
    const CliResult r = run_quaver({"decode", "-q", path, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    return pcm_bytes(read_wave(out).pcm);
}

Bytes through_command_pipe(const std::string& path) {
    const std::string out = scratch_dir() + "/command.pcm";
    // The shell reports the status of the last command only, so a failing cat shows up as
    // differing bytes, not here. The paths stand in single quotes and must not contain one.
    const std::string cmd = "cat '" + path + "' | '" QUAVER_CLI_PATH "' pcm - 2>/dev/null > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return read_file(out);
}

struct Stream {
    const char* name;  // as the recorded digests name it; null: no Layer III-only decode
    const char* file;
    const char* what;
    bool other_layers;  // frames that only a decoding of every layer gives samples for
};

// A row without a recorded name needs other_layers set: its layer3 stays empty, and the equality
// check in the test would fail against the non-empty full decode.
constexpr Stream kStreams[] = {
    {"l3_44k_js_128_cbr", "corpus/l3_44k_js_128_cbr.mp3", "joint stereo, no tags", false},
    {"m1_joint_switch", "synth/m1_joint_switch.mp3", "mode switches", false},
    {"l2_l3_switch_44k_mono", "corpus/l2_l3_switch_44k_mono.mp3", "Layer II frames inside", true},
    {"l1_l3_mix_32k_mono", "corpus/l1_l3_mix_32k_mono.mp3", "Layer I frames inside", true},
    {"m1_is_mixed", "synth/m1_is_mixed.mp3", "intensity stereo", false},
    {"m2_is_long", "synth/m2_is_long.mp3", "MPEG-2 intensity stereo", false},
    {"l3_44k_js_128_id3v23_apic", "corpus/l3_44k_js_128_id3v23_apic.mp3", "ID3v2 tag with a picture", false},
    {"l3_44k_mono_64_apev2", "corpus/l3_44k_mono_64_apev2.mp3", "APEv2 tag", false},
    {"l3_32k_mono_32_id3v1", "corpus/l3_32k_mono_32_id3v1.mp3", "ID3v1 tag", false},
    {"l3_44k_js_128_truncated", "corpus/l3_44k_js_128_truncated.mp3", "cut short", false},
    {"l3_44k_js_128_corrupt", "corpus/l3_44k_js_128_corrupt.mp3", "damaged frames", false},
    {"l3_24k_stereo_64_junk_random", "corpus/l3_24k_stereo_64_junk_random.mp3", "junk in front", false},
    {"l3_22k_js_vbr_v5", "corpus/l3_22k_js_vbr_v5.mp3", "VBR at 22.05 kHz", false},
    {nullptr, "layers/l2_44k_stereo_192_ffmpeg.mp2", "Layer II only", true},
    {nullptr, "layers/l2_22k_js_56_crc_twolame.mp2", "MPEG-2 Layer II with checksums", true},
    {nullptr, "layers/l3_11k_js_mpeg25.mp3", "MPEG-2.5", true},
    {nullptr, "layers/l3_44k_free_400.mp3", "free format", true},
    {nullptr, "layers/mix_l1_l2_l1_32k_stereo.mp2", "Layer I and II taking turns", true},
};

TEST(EveryPath, GivesTheSameBytesAsTheRecordedDecode) {
    for (const Stream& s : kStreams) {
        SCOPED_TRACE(std::string(s.file) + " (" + s.what + ")");
        const std::string path = data_path(s.file);
        ASSERT_TRUE(file_exists(path)) << path;

        // Layer III only: the exported functions as documented.
        Bytes layer3;
        if (s.name != nullptr) {
            layer3 = through_worker(path, false);
            // Without this, paths that all deliver nothing would agree with each other.
            ASSERT_FALSE(layer3.empty());
            EXPECT_TRUE(pcm_matches_recorded_hash(s.name, samples_of(layer3)));
            // 1 and 7 cut through samples, 4608 is 1152 stereo frames of 4 bytes, and 1000000 asks
            // for a lot in one call.
            for (const unsigned piece : {1u, 7u, 4608u, 1000000u}) {
                SCOPED_TRACE("pull in pieces of " + std::to_string(piece));
                EXPECT_EQ(through_pull(path, piece, false), layer3);
            }
        }

        // Every layer: Decoder, the command, and the exported functions asked for it.
        const Bytes expected = through_worker(path, true);
        ASSERT_FALSE(expected.empty());
        if (s.other_layers) {
            EXPECT_GT(expected.size(), layer3.size()) << "the frames of the other layers give samples";
        } else {
            EXPECT_EQ(expected, layer3) << "a Layer III stream decodes alike either way";
        }
        {
            Decoder d(path.c_str());
            ASSERT_TRUE(d.is_open()) << Decoder::error_text(d.error());
            // length() counts sample frames, so it is scaled by the bytes of one: 1152 frames of
            // 16-bit stereo are 4608 bytes. Nothing has been read from this decoder yet, so the
            // length cannot come from a finished decode.
            EXPECT_EQ(expected.size(), d.length() * d.format().block_align()) << "the measured length";
        }
        for (const unsigned piece : {1u, 7u, 4608u, 1000000u}) {
            SCOPED_TRACE("pull of every layer in pieces of " + std::to_string(piece));
            EXPECT_EQ(through_pull(path, piece, true), expected);
        }
        const char* const names[] = {"path", "descriptor", "pipe", "memory", "callbacks", "callbacks without seek"};
        for (const Source source : {Source::path, Source::descriptor, Source::pipe_descriptor, Source::memory,
                                    Source::callbacks, Source::callbacks_forward}) {
            SCOPED_TRACE(std::string("Decoder from ") + names[static_cast<int>(source)]);
            EXPECT_EQ(through_decoder(path, source), expected);
        }
        EXPECT_EQ(through_command_file(path), expected) << "quaver decode";
        EXPECT_EQ(through_command_pipe(path), expected) << "cat | quaver pcm -";
    }
}

}  // namespace
}  // namespace quaver::test
