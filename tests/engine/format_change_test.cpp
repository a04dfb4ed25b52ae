// SPDX-License-Identifier: MIT
// A stream that goes on in another format (a 44.1 kHz stereo file with a
// 22.05 kHz mono one joined behind, as `cat` joins them): the handle
// interface and quaver::Decoder give the first part, then QUAVER_NEW_FORMAT
// (Error::new_format) once, then the second part in its own format; the
// command, whose output holds one format, writes the first part, says where
// and to what the format changes, and fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "quaver/decoder.h"
#include "quaver/handle.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The one %s takes the name of the input: a path, or "standard input" for a pipe. The time follows
// from the first part's length: 40 frames of 1152 samples are 46080, and 46080 / 44100 Hz is
// 1.0449 s, printed as 1.045.
const char* const kChange =
    "quaver: %s: changes to 22050 Hz, 1 channel at 0:01.045: the rest is not written\n";

// The paths are member initializers, so they are set before the constructor's body reads and joins
// the files. The joined stream is kept twice: on disk at path for the opens by name, and in bytes
// for the callbacks and the pipe.
struct Joined {
    std::string first = data_path("session/l3_44k_js_128_1s.mp3");
    std::string second = data_path("session/l3_22k_mono_32_1s.mp3");
    std::string path = scratch_dir() + "/joined_formats.mp3";
    Bytes bytes;
    Joined() {
        bytes = read_file(first);
        const Bytes more = read_file(second);
        bytes.insert(bytes.end(), more.begin(), more.end());
        write_file(path, bytes);
    }
};

// Decodes one file with a single read into 1 MiB and cuts the buffer to what came back. A part
// must therefore fit: the first is 184320 bytes, well below 1048576.
Bytes decode_alone(const std::string& path) {
    Decoder d(path.c_str());
    EXPECT_TRUE(d.is_open()) << path;
    Bytes all(1 << 20);
    all.resize(d.read(all.data(), all.size()));
    return all;
}

// The host's functions over bytes in memory, without a seek function.
struct ForwardBytes {
    const Bytes* bytes;
    std::size_t at = 0;
    static std::int64_t read(void* user, void* buffer, std::size_t n) {
        auto& s = *static_cast<ForwardBytes*>(user);
        // at never passes the size, so the subtraction cannot wrap; at the end take is 0, and the
        // returned 0 tells the reader that the stream is over.
        const std::size_t take = std::min(n, s.bytes->size() - s.at);
        std::memcpy(buffer, s.bytes->data() + s.at, take);
        s.at += take;
        return static_cast<std::int64_t>(take);
    }
};

// Reads a handle to its end: the bytes before the change, the formats seen.
struct Parts {
    Bytes first, second;
    int changes = 0;
    quaver_format_info second_format{};
};

// Reads until an OK read gives no bytes or a code other than QUAVER_NEW_FORMAT comes. A short read
// does not end the loop, since the last one before the change is short: 184320 bytes in pieces of
// 5000 leave 4320.
Parts read_parts(quaver_decoder* d) {
    Parts p;
    std::vector<std::uint8_t> buffer(5000);
    for (;;) {
        std::size_t done = 0;
        const int code = quaver_read(d, buffer.data(), buffer.size(), &done);
        Bytes& into = p.changes == 0 ? p.first : p.second;
        into.insert(into.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
        if (code == QUAVER_NEW_FORMAT) {
            EXPECT_EQ(done, 0u);
            ++p.changes;
            EXPECT_EQ(quaver_format(d, &p.second_format), QUAVER_OK);
            continue;
        }
        EXPECT_EQ(code, QUAVER_OK) << quaver_strerror(code);
        if (code != QUAVER_OK || done == 0) break;
    }
    return p;
}

TEST(FormatChange, TheHandleAndTheDecoderGoOnInTheNewFormat) {
    const Joined j;
    const Bytes first = decode_alone(j.first);
    const Bytes second = decode_alone(j.second);
    // 40 frames of 1152 samples, two channels of 16 bits: 184320 bytes. The time in kChange rests
    // on this count.
    ASSERT_EQ(first.size(), 40u * 1152 * 4);
    ASSERT_FALSE(second.empty());
    EXPECT_STRNE(quaver_strerror(QUAVER_NEW_FORMAT), quaver_strerror(-1));

    auto check = [&](quaver_decoder* d, const char* what) {
        SCOPED_TRACE(what);
        const Parts p = read_parts(d);
        EXPECT_EQ(p.first, first);
        EXPECT_EQ(p.changes, 1);
        EXPECT_EQ(p.second_format.sample_rate, 22050u);
        EXPECT_EQ(p.second_format.channels, 1u);
        EXPECT_EQ(p.second_format.bytes_per_frame, 2u);
        EXPECT_EQ(p.second, second);
        std::uint64_t at = 0;
        EXPECT_EQ(quaver_tell(d, &at), QUAVER_OK);
        // Positions count sample frames, not bytes or time: the first part has 4 bytes a frame and
        // the second 2, so each size is divided by its own.
        EXPECT_EQ(at, (first.size() / 4 + second.size() / 2)) << "positions go on across the change";
    };
    quaver_decoder* d = nullptr;
    ASSERT_EQ(quaver_open_path(&d, j.path.c_str(), nullptr), QUAVER_OK);
    std::int64_t length = 0;
    EXPECT_EQ(quaver_length(d, &length), QUAVER_OK);
    EXPECT_EQ(length, static_cast<std::int64_t>(first.size() / 4)) << "the length keeps to the first format";
    check(d, "handle from a path");
    // A seek goes back into the first format.
    ASSERT_EQ(quaver_seek(d, 1000), QUAVER_OK);
    quaver_format_info f{};
    EXPECT_EQ(quaver_format(d, &f), QUAVER_OK);
    EXPECT_EQ(f.sample_rate, 44100u);
    EXPECT_EQ(f.channels, 2u);
    // 4000 bytes are 1000 stereo frames of 4 bytes, and frame 1000, where the seek went, starts at
    // byte 4000 of the first part.
    Bytes after(4000);
    std::size_t done = 0;
    EXPECT_EQ(quaver_read(d, after.data(), after.size(), &done), QUAVER_OK);
    ASSERT_EQ(done, after.size());
    EXPECT_TRUE(std::equal(after.begin(), after.end(), first.begin() + 4000));
    quaver_close(d);

    // source holds the read position and is reached through the user pointer, so it must outlive
    // the handle opened on it.
    ForwardBytes source{&j.bytes};
    const quaver_io io{&ForwardBytes::read, nullptr, nullptr, &source};
    ASSERT_EQ(quaver_open_io(&d, &io, nullptr), QUAVER_OK);
    check(d, "handle from callbacks without seek");
    quaver_close(d);

    Decoder decoder(j.path.c_str());
    ASSERT_TRUE(decoder.is_open());
    // Room for 1000 bytes more than the first part, so the first read comes up short with no
    // error; the change is reported by the next read, which gives nothing, and the one after it
    // delivers the second part.
    Bytes got(first.size() + 1000);
    EXPECT_EQ(decoder.read(got.data(), got.size()), first.size());
    EXPECT_EQ(decoder.error(), Decoder::Error::none);
    EXPECT_EQ(decoder.read(got.data(), got.size()), 0u);
    EXPECT_EQ(decoder.error(), Decoder::Error::new_format);
    EXPECT_EQ(decoder.format().sample_rate, 22050u);
    EXPECT_EQ(decoder.format().channels, 1u);
    EXPECT_EQ(decoder.read(got.data(), got.size()), second.size());
    EXPECT_EQ(decoder.error(), Decoder::Error::none);
}

TEST(FormatChange, TheCommandWritesTheFirstPartAndFails) {
    const Joined j;
    const Bytes first = decode_alone(j.first);
    char line[1024];
    std::snprintf(line, sizeof line, kChange, j.path.c_str());
    const std::string named = line;
    std::snprintf(line, sizeof line, kChange, "standard input");
    const std::string piped = line;
    auto feed = [&](int fd) { write_all(fd, j.bytes.data(), j.bytes.size()); };

    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("quaver decode -j ") + jobs);
        const std::string out = scratch_dir() + "/joined_formats_" + jobs + ".wav";
        const CliResult r = run_quaver({"decode", "-q", "-j", jobs, j.path, "-o", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, named);
        const Wave w = read_wave(out);
        EXPECT_EQ(w.rate, 44100u);
        Bytes pcm;
        // The samples go back to little-endian bytes, the form in which decode_alone gave the
        // first part.
        for (const std::int16_t v : w.pcm) put_le16(pcm, static_cast<std::uint16_t>(v));
        EXPECT_EQ(pcm, first);
    }
    {
        SCOPED_TRACE("quaver decode from a pipe");
        const std::string out = scratch_dir() + "/joined_formats_pipe.wav";
        const CliResult r = run_quaver_fed({"decode", "-q", "-", "-o", out}, feed);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, piped);
        EXPECT_EQ(read_wave(out).pcm.size() * 2, first.size());
    }
    {
        SCOPED_TRACE("quaver pcm");
        const CliResult r = run_quaver({"pcm", j.path});
        EXPECT_EQ(r.status, 1);
        // pcm names the first format on stderr ahead of the message about the change, so both are
        // compared as one text.
        EXPECT_EQ(r.err, "44100 Hz, 2 channels, s16le\n" + named);
        EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), first);
    }
    {
        SCOPED_TRACE("quaver pcm --format f32 from a pipe");
        const CliResult r = run_quaver_fed({"pcm", "--format", "f32", "-"}, feed);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "44100 Hz, 2 channels, f32le\n" + piped);
        // A float sample takes 4 bytes where a 16-bit one takes 2, so 184320 bytes become 368640.
        EXPECT_EQ(r.out.size(), first.size() * 2);
    }
}

}  // namespace
}  // namespace quaver::test
