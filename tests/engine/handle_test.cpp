// SPDX-License-Identifier: MIT
// The handle interface: every kind of source gives the bytes of a path open,
// host functions that fail or read little at a time, sources that cannot
// seek, sample-exact seeks, every error code from a real input, and many
// handles decoding at once on threads.

#include "quaver/handle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/rate_converter.h"
#include "quaver/decoder.h"
#include "support/message_boxes.h"
#include "support/handle_owner.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

// Everything a handle delivers from where it is, in pieces of `piece` bytes;
// `code` gets the result of the last read.
std::vector<std::uint8_t> read_all(quaver_decoder* d, std::size_t piece, int* code = nullptr) {
    std::vector<std::uint8_t> all;
    // piece must be at least 1: with an empty buffer no read could come up short, and the loop
    // would not end on an OK result.
    std::vector<std::uint8_t> buffer(piece);
    int result = QUAVER_OK;
    for (;;) {
        std::size_t done = 0;
        result = quaver_read(d, buffer.data(), buffer.size(), &done);
        // Appended before the result is looked at, so bytes delivered along with an error are
        // kept; the failure test compares them with the intact stream.
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
        // A read that does not fill the buffer is taken as the end. When the stream ends exactly
        // on a full buffer, one more read giving 0 bytes ends the loop.
        if (result != QUAVER_OK || done < buffer.size()) break;
    }
    if (code != nullptr) *code = result;
    return all;
}

// A stream in memory read through the host functions, with whatever the
// case asks of them: short reads, the seek function left out, fseek-style
// results with a tell function, failures switched on at any moment.
struct HostSource {
    std::vector<std::uint8_t> bytes;
    // Stays within 0 and bytes.size(): read moves it by no more than what is left, and seek
    // refuses targets outside that range.
    std::size_t at = 0;
    // The default is no limit, so a read is then bounded by the request and the bytes left alone.
    std::size_t most = std::numeric_limits<std::size_t>::max();  // bytes per read at most
    bool varied = false;          // reads of 1, 2, ... 13 bytes in turn (at most `most`)
    bool fail_reads = false;      // every read fails from now on
    bool fail_seeks = false;      // every seek fails from now on
    std::size_t reads = 0;

    static std::int64_t read(void* user, void* buffer, std::size_t n) {
        auto& s = *static_cast<HostSource*>(user);
        // Counted before use, so with varied set the first read gives at most 2 bytes, the twelfth
        // 13 and the thirteenth 1. The limit is never 0, which would look like the end of the
        // stream.
        ++s.reads;
        if (s.fail_reads) {
            // Set as a failing system read would set it, so the tests can look for EIO in errno
            // after a failed open and in quaver_os_error after a failed read.
            errno = EIO;
            return -1;
        }
        // At the end of the bytes the third bound is 0, so the function returns 0 and not an
        // error.
        std::size_t take = std::min({n, s.most, s.bytes.size() - s.at});
        if (s.varied) take = std::min(take, 1 + s.reads % 13);
        std::memcpy(buffer, s.bytes.data() + s.at, take);
        s.at += take;
        return static_cast<std::int64_t>(take);
    }
    // lseek style: the new position.
    static std::int64_t seek(void* user, std::int64_t offset, int whence) {
        auto& s = *static_cast<HostSource*>(user);
        if (s.fail_seeks) return -1;
        const auto size = static_cast<std::int64_t>(s.bytes.size());
        // Turns the offset and whence into an absolute position, given where the source is and how
        // long it is.
        const std::int64_t to = seek_target(static_cast<std::int64_t>(s.at), size, offset, whence);
        // The size itself is a valid target, being the position just after the last byte. Anything
        // beyond would make the subtraction in read wrap.
        if (to < 0 || to > size) return -1;
        s.at = static_cast<std::size_t>(to);
        return to;
    }
    // fseek style: 0 on success, the position comes from tell.
    static std::int64_t seek_zero(void* user, std::int64_t offset, int whence) {
        // Goes through seek, so fail_seeks and the range check hold for this style too; only the
        // value returned on success differs.
        return seek(user, offset, whence) < 0 ? -1 : 0;
    }
    static std::int64_t tell(void* user) { return static_cast<std::int64_t>(static_cast<HostSource*>(user)->at); }

    // The table points back at this object, so the object must stay where it is and outlive a
    // handle opened on the table. Tests declare the source before the Handle for that reason.
    quaver_io io(bool seekable, bool with_tell = false) {
        quaver_io io{};
        io.read = read;
        // Without seekable the seek function is null whatever with_tell says; with it, with_tell
        // picks the fseek-style function, whose 0 does not give the position and so needs tell
        // beside it.
        io.seek = !seekable ? nullptr : with_tell ? seek_zero : seek;
        io.tell = with_tell ? tell : nullptr;
        io.user = this;
        return io;
    }
};

quaver_options options_of(int format, bool gapless, int channels = QUAVER_CHANNELS_BOTH) {
    // Zeroed first, so the fields not set here, scale among them, are 0 and ask for the default.
    quaver_options o{};
    o.sample_format = format;
    o.gapless = gapless ? 1 : 0;
    o.channels = channels;
    return o;
}

// A pipe fed with `bytes` by a thread of its own; the read end is the caller's.
class FedPipe {
 public:
    // The thread keeps a reference to bytes, not a copy, so the vector must outlive this object.
    // If the pipe cannot be made, read_end stays -1 and no thread starts.
    explicit FedPipe(const std::vector<std::uint8_t>& bytes) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        read_end = fds[0];
        const int write_end = fds[1];
        // The feeder owns the write end and closes it when done; until then a reader that has
        // emptied the pipe waits instead of seeing the end of the stream.
        feeder_ = std::thread([write_end, &bytes] {
            std::size_t at = 0;
            while (at < bytes.size()) {
                // A write may take fewer bytes than offered, so at moves by what was written and
                // the loop offers the rest.
                const ssize_t n = ::write(write_end, bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at));
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(write_end);
        });
    }
    ~FedPipe() {
        // Closed before the join: a feeder blocked on a full pipe would otherwise wait for a
        // reader that no longer reads, and the join would never return.
        if (read_end >= 0) ::close(read_end);
        if (feeder_.joinable()) feeder_.join();
    }
    int read_end = -1;

 private:
    std::thread feeder_;
};

// One stream with the options it is opened with; the same options go to the path open, whose bytes
// are the reference, and to the other sources.
struct SourceCase {
    const char* file;
    int format;
    bool gapless;
    int channels;
};

// MPEG-1 joint stereo with a LAME header, MPEG-2 single channel with CRCs,
// MPEG-2 VBR, a stream that switches to Layer II and back, one cut short;
// as 16-bit and float samples, whole and gapless, both channels and the mix.
const SourceCase kSourceCases[] = {
    {"l3_44k_js_128_cbr.mp3", QUAVER_S16, false, QUAVER_CHANNELS_BOTH},
    {"l3_44k_js_128_cbr.mp3", QUAVER_F32, true, QUAVER_CHANNELS_BOTH},
    {"l3_24k_mono_48_crc.mp3", QUAVER_F32, false, QUAVER_CHANNELS_BOTH},
    {"l3_22k_js_vbr_v5.mp3", QUAVER_S16, true, QUAVER_CHANNELS_MIX},
    {"l3_l2_l3_switch_44k_mono.mp3", QUAVER_S16, false, QUAVER_CHANNELS_BOTH},
    {"corpus/l3_44k_js_128_truncated.mp3", QUAVER_S16, true, QUAVER_CHANNELS_RIGHT},
};

// The path open gives the reference bytes, format and length, and the same stream is then opened
// through a descriptor, a pipe, memory and three kinds of host functions. The piece sizes differ
// on purpose, so the result must not depend on how the output is cut.
TEST(Handle, EverySourceGivesTheBytesOfAPathOpen) {
    BoxCatcher boxes;
    for (const SourceCase& c : kSourceCases) {
        SCOPED_TRACE(std::string(c.file) + (c.format == QUAVER_F32 ? " f32" : " s16") + (c.gapless ? " gapless" : "") +
                     " channels " + std::to_string(c.channels));
        const std::string path = data_path(c.file);
        const std::vector<std::uint8_t> bytes = read_file(path);
        ASSERT_FALSE(bytes.empty()) << "test data missing: " << path;
        const quaver_options o = options_of(c.format, c.gapless, c.channels);

        Handle from_path;
        ASSERT_EQ(quaver_open_path(&from_path.d, path.c_str(), &o), QUAVER_OK);
        quaver_format_info format{};
        ASSERT_EQ(quaver_format(from_path.d, &format), QUAVER_OK);
        EXPECT_EQ(format.sample_format, c.format);
        // Two float channels take 8 bytes a frame, two 16-bit ones 4, a single 16-bit one 2.
        EXPECT_EQ(format.bytes_per_frame, format.channels * (c.format == QUAVER_F32 ? 4u : 2u));
        // Two channels are expected only when both are asked for and the file name does not
        // contain "mono"; the mix and the right channel alone come out as one.
        EXPECT_EQ(format.channels, c.channels == QUAVER_CHANNELS_BOTH && std::string(c.file).find("mono") == std::string::npos ? 2u : 1u);
        std::int64_t length = 0;
        // Asked for before the first read, so the length has to be known without decoding to the
        // end.
        ASSERT_EQ(quaver_length(from_path.d, &length), QUAVER_OK);
        const std::vector<std::uint8_t> want = read_all(from_path.d, 4608);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(want.size() % format.bytes_per_frame, 0u);
        // Every frame of these streams but those after the switch gives its samples.
        if (std::string(c.file).find("switch") == std::string::npos) {
            EXPECT_EQ(static_cast<std::uint64_t>(length), want.size() / format.bytes_per_frame);
        }

        // Checks one opened source against the reference. length_known is false for sources that
        // cannot seek, whose length must then be given as -1. An ASSERT in here leaves only the
        // lambda, so the next source is still tried.
        auto same = [&](quaver_decoder* d, std::size_t piece, bool length_known) {
            std::int64_t n = 0;
            ASSERT_EQ(quaver_length(d, &n), QUAVER_OK);
            EXPECT_EQ(n, length_known ? length : -1);
            quaver_format_info f{};
            ASSERT_EQ(quaver_format(d, &f), QUAVER_OK);
            // Both structs start zeroed, so bytes the call does not write, such as padding,
            // compare equal as well.
            EXPECT_EQ(std::memcmp(&f, &format, sizeof f), 0);
            // Starts as a value that is not QUAVER_OK, so the check below passes only when
            // read_all has stored the last result.
            int code = -1;
            const std::vector<std::uint8_t> got = read_all(d, piece, &code);
            EXPECT_EQ(code, QUAVER_OK);
            EXPECT_TRUE(got == want) << got.size() << " bytes, " << want.size() << " wanted";
            std::uint64_t at = 0;
            ASSERT_EQ(quaver_tell(d, &at), QUAVER_OK);
            // After the last read the position is the number of frames delivered, whatever the
            // size of the pieces.
            EXPECT_EQ(at, want.size() / format.bytes_per_frame);
        };
        {
            SCOPED_TRACE("descriptor");
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            Handle h;
            ASSERT_EQ(quaver_open_fd(&h.d, fd, &o), QUAVER_OK);
            same(h.d, 1000, true);
            // Closed by hand, ahead of the descriptor, to show that quaver_close leaves the
            // descriptor open; h.d is then cleared so that h does not go on holding a closed
            // handle.
            quaver_close(h.d);
            h.d = nullptr;
            EXPECT_EQ(::close(fd), 0) << "the descriptor stays the caller's";
        }
        {
            SCOPED_TRACE("pipe");
            // Declared before the Handle, so that it is destroyed after it and the read end stays
            // open for as long as the handle lives.
            FedPipe pipe(bytes);
            Handle h;
            ASSERT_EQ(quaver_open_fd(&h.d, pipe.read_end, &o), QUAVER_OK);
            // 3333 is no multiple of the 4 bytes of a 16-bit stereo frame, so reads end in the
            // middle of frames and the next must go on from there.
            same(h.d, 3333, false);
        }
        {
            SCOPED_TRACE("memory");
            Handle h;
            ASSERT_EQ(quaver_open_memory(&h.d, bytes.data(), bytes.size(), &o), QUAVER_OK);
            // 7 bytes are less than one frame of two float channels (8 bytes), so no single read
            // can hold a whole frame in that case.
            same(h.d, 7, true);
        }
        {
            SCOPED_TRACE("host functions, lseek style");
            HostSource s{bytes};
            const quaver_io io = s.io(true);
            Handle h;
            ASSERT_EQ(quaver_open_io(&h.d, &io, &o), QUAVER_OK);
            same(h.d, 4608, true);
        }
        {
            SCOPED_TRACE("host functions, fseek and tell, short reads");
            HostSource s{bytes};
            // The source's reads of 1 to 13 bytes must be put together by the handle: a short read
            // from the host is not the end, only a read of 0 is.
            s.varied = true;
            const quaver_io io = s.io(true, true);
            Handle h;
            ASSERT_EQ(quaver_open_io(&h.d, &io, &o), QUAVER_OK);
            same(h.d, 4608, true);
        }
        {
            SCOPED_TRACE("host functions, forward only, one byte a read");
            HostSource s{bytes};
            // The hardest split of the input: each read hands over a single byte, and without a
            // seek nothing can be fetched a second time.
            s.most = 1;
            const quaver_io io = s.io(false);
            Handle h;
            ASSERT_EQ(quaver_open_io(&h.d, &io, &o), QUAVER_OK);
            same(h.d, 10000, false);
        }
    }
}

// The options a path open is given are those `quaver decode` has: its bytes
// with the same options.
TEST(Handle, PathOpenGivesTheSamplesOfADecodeFromTheStart) {
    const std::string path = data_path("l3_44k_js_128_cbr.mp3");
    Handle whole, gapless;
    ASSERT_EQ(quaver_open_path(&whole.d, path.c_str(), nullptr), QUAVER_OK);
    const quaver_options o = options_of(QUAVER_S16, true);
    ASSERT_EQ(quaver_open_path(&gapless.d, path.c_str(), &o), QUAVER_OK);
    // The gapless output must be one unbroken cut out of the whole one, so both are read to the
    // end and compared at an offset.
    const std::vector<std::uint8_t> all = read_all(whole.d, 4608);
    const std::vector<std::uint8_t> kept = read_all(gapless.d, 4608);
    // Info frame 1152 + delay 576 + decoder delay 529; 26 frames less 576 + 711.
    const std::size_t skip = 2257 * 4, keep = (26 * 1152 - 1287) * 4;
    // In numbers: 26 * 1152 is 29952 frames, less 1287 leaves 28665, at 4 bytes a frame 114660
    // bytes. They start 2257 * 4 = 9028 bytes into the whole output.
    ASSERT_EQ(kept.size(), keep);
    ASSERT_GE(all.size(), skip + keep);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin() + skip));
}

// One full read gives the reference, then the same handle seeks to each target and reads to the
// end; what it gives must equal the tail of the reference. Positions count frames of the output,
// so in gapless mode frame 0 is the first one kept.
TEST(Handle, SeeksAreSampleExactInTheOutputsCoordinates) {
    const std::string path = data_path("l3_44k_js_128_cbr.mp3");
    for (const bool gapless : {false, true}) {
        for (const int format : {QUAVER_S16, QUAVER_F32, QUAVER_S24, QUAVER_S32}) {
            SCOPED_TRACE(std::string(gapless ? "gapless " : "") + "format " + std::to_string(format));
            const quaver_options o = options_of(format, gapless);
            Handle h;
            ASSERT_EQ(quaver_open_path(&h.d, path.c_str(), &o), QUAVER_OK);
            quaver_format_info f{};
            ASSERT_EQ(quaver_format(h.d, &f), QUAVER_OK);
            std::int64_t length = 0;
            ASSERT_EQ(quaver_length(h.d, &length), QUAVER_OK);
            // Leaves the handle at the end of the stream, so the first seek in the loop also shows
            // that a finished handle can go back.
            const std::vector<std::uint8_t> whole = read_all(h.d, 4608);
            ASSERT_EQ(whole.size(), static_cast<std::size_t>(length) * f.bytes_per_frame);
            const auto n = static_cast<std::uint64_t>(length);
            // The first two frames, both sides of a boundary at 1152, a place further in, the last
            // frame, the end itself and a target past it.
            for (const std::uint64_t target : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1151},
                                               std::uint64_t{1152}, std::uint64_t{20000}, n - 1, n, n + 5000}) {
                SCOPED_TRACE(target);
                ASSERT_EQ(quaver_seek(h.d, target), QUAVER_OK);
                std::uint64_t at = 0;
                ASSERT_EQ(quaver_tell(h.d, &at), QUAVER_OK);
                // A target past the end is no error: the position stops at the length.
                EXPECT_EQ(at, std::min(target, n));
                const std::vector<std::uint8_t> rest = read_all(h.d, 1000);
                // Frames to bytes: with two 24-bit channels a frame has 6 bytes, so target 1151
                // starts at byte 6906. At the end from equals the whole size and the rest must be
                // empty.
                const std::size_t from = static_cast<std::size_t>(std::min(target, n)) * f.bytes_per_frame;
                ASSERT_EQ(rest.size(), whole.size() - from);
                EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + static_cast<std::ptrdiff_t>(from)));
            }
        }
    }
}

// rate is the output rate in Hz asked of the handle and of the reference Decoder alike.
struct RateCase {
    const char* file;
    int format;
    bool gapless;
    std::uint32_t rate;
};

// Down and up, two channels and one, whole and gapless, floats and 16 bits.
const RateCase kRateCases[] = {
    {"l3_44k_js_128_cbr.mp3", QUAVER_F32, false, 16000},
    {"l3_44k_js_128_cbr.mp3", QUAVER_S16, true, 48000},
    {"l3_24k_mono_48_crc.mp3", QUAVER_F32, true, 44100},
};

// The rate set on a handle just opened gives, for every source that can
// seek, the bytes and the length of a quaver::Decoder opened with the rate
// among its options; seeks count frames at that rate and continue with the
// bytes a reading from the start gives there.
TEST(Handle, RateSetAfterOpenIsTheDecodersRateOption) {
    const std::string plain_path = data_path("l3_44k_js_128_cbr.mp3");
    if (!engine::rate_conversion_available()) {
        // Built without libsoxr: refused with its own code, the handle reads on as it was.
        Handle h, ref;
        ASSERT_EQ(quaver_open_path(&h.d, plain_path.c_str(), nullptr), QUAVER_OK);
        ASSERT_EQ(quaver_open_path(&ref.d, plain_path.c_str(), nullptr), QUAVER_OK);
        EXPECT_EQ(quaver_set_rate(h.d, 48000), QUAVER_ERR_UNSUPPORTED);
        // Asking for 44100 Hz on a 44100 Hz stream is accepted even without the converter. The
        // read below then shows that neither the refused call nor this one changed the output.
        EXPECT_EQ(quaver_set_rate(h.d, 44100), QUAVER_OK) << "the stream's own rate converts nothing";
        EXPECT_TRUE(read_all(h.d, 4608) == read_all(ref.d, 4608));
        return;
    }
    for (const RateCase& c : kRateCases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.rate) + (c.gapless ? " gapless" : ""));
        const std::string path = data_path(c.file);
        const std::vector<std::uint8_t> bytes = read_file(path);
        ASSERT_FALSE(bytes.empty()) << "test data missing: " << path;
        DecoderOptions decoder_options;
        // The cast needs the QUAVER_ format constants and the SampleFormat enumerators to have the
        // same values.
        decoder_options.sample_format = static_cast<SampleFormat>(c.format);
        decoder_options.gapless = c.gapless;
        decoder_options.rate = c.rate;
        Decoder reference(decoder_options);
        ASSERT_TRUE(reference.open(path.c_str()));
        std::vector<std::uint8_t> want;
        // The buffer is declared in the loop head and so lives across the rounds; the loop ends on
        // the first read that does not fill it, the rule read_all uses.
        for (std::vector<std::uint8_t> piece(4608);;) {
            const std::size_t n = reference.read(piece.data(), piece.size());
            want.insert(want.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
            if (n < piece.size()) break;
        }
        const std::uint32_t block = reference.format().block_align();
        // length() counts frames at the converted rate, so multiplied by the frame size it must
        // give exactly the bytes read.
        ASSERT_EQ(want.size(), reference.length() * block);
        const quaver_options o = options_of(c.format, c.gapless);

        // Runs the same sequence on a handle from each source: set the rate, compare format and
        // length, read to the end, then seek. The rate has to come first, because it is refused
        // once reading has begun.
        auto check = [&](quaver_decoder* d) {
            ASSERT_EQ(quaver_set_rate(d, c.rate), QUAVER_OK);
            quaver_format_info f{};
            ASSERT_EQ(quaver_format(d, &f), QUAVER_OK);
            EXPECT_EQ(f.sample_rate, c.rate);
            EXPECT_EQ(f.bytes_per_frame, block);
            std::int64_t length = 0;
            ASSERT_EQ(quaver_length(d, &length), QUAVER_OK);
            EXPECT_EQ(static_cast<std::uint64_t>(length), reference.length());
            const std::vector<std::uint8_t> got = read_all(d, 1000);
            EXPECT_TRUE(got == want) << got.size() << " bytes, " << want.size() << " wanted";
            // Even the rate already in force is refused here, so the answer depends on the handle
            // having been read and not on the value.
            EXPECT_EQ(quaver_set_rate(d, c.rate), QUAVER_ERR_BAD_ARGUMENT) << "only before the first read";
            const auto n = static_cast<std::uint64_t>(length);
            // The handle stands at the end, so the first target goes back to the middle and the
            // next to the start. Targets beyond the length, like n + 5000, are held to it by the
            // min below.
            for (const std::uint64_t target : {n / 2, std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{20001},
                                               n - 1, n, n + 5000}) {
                SCOPED_TRACE(target);
                ASSERT_EQ(quaver_seek(d, target), QUAVER_OK);
                std::uint64_t at = 0;
                ASSERT_EQ(quaver_tell(d, &at), QUAVER_OK);
                EXPECT_EQ(at, std::min(target, n));
                // 777 bytes are no multiple of any frame size used here (2, 4 or 8 bytes), so
                // converted frames are split between reads too.
                const std::vector<std::uint8_t> rest = read_all(d, 777);
                const std::size_t from = static_cast<std::size_t>(std::min(target, n)) * block;
                ASSERT_EQ(rest.size(), want.size() - from);
                EXPECT_TRUE(std::equal(rest.begin(), rest.end(), want.begin() + static_cast<std::ptrdiff_t>(from)));
            }
        };
        // The host functions seek fseek-style with a tell and read little at a time.
        for (const char* source : {"path", "memory", "host functions"}) {
            SCOPED_TRACE(source);
            // Made afresh in each round, so the host functions start at the first byte; the path
            // and memory rounds leave it unused.
            HostSource s{bytes};
            s.varied = true;
            const quaver_io io = s.io(true, true);
            Handle h;
            // A std::string, so that the comparisons below look at the text and not at the
            // pointers.
            const std::string kind = source;
            const int opened = kind == "path"     ? quaver_open_path(&h.d, path.c_str(), &o)
                               : kind == "memory" ? quaver_open_memory(&h.d, bytes.data(), bytes.size(), &o)
                                                  : quaver_open_io(&h.d, &io, &o);
            ASSERT_EQ(opened, QUAVER_OK);
            check(h.d);
        }
    }
}

// Where the rate cannot be set the handle is left as it was: after a read or
// a seek, out of range, and on a source read forward, whose first bytes are gone.
TEST(Handle, RateRefusedLeavesTheHandleAsItWas) {
    const std::string path = data_path("l3_44k_js_128_cbr.mp3");
    const std::vector<std::uint8_t> bytes = read_file(path);
    ASSERT_FALSE(bytes.empty());
    Handle ref;
    ASSERT_EQ(quaver_open_path(&ref.d, path.c_str(), nullptr), QUAVER_OK);
    const std::vector<std::uint8_t> want = read_all(ref.d, 4608);
    // One way to have the rate refused: what is done to the handle beforehand, the rate asked for
    // and the code expected.
    struct Refusal {
        const char* what;
        std::size_t read_first;  // bytes read before the rate is asked for
        bool seek_first;
        bool forward_only;
        unsigned rate;
        int code;
    };
    // 4 bytes are one stereo frame, the least that counts as a full frame read. The two rates out
    // of range lie 1 Hz outside the limits. A forward-only source gets a different code when no
    // converter is built in.
    const Refusal kRefusals[] = {
        {"after a read", 4, false, false, 16000, QUAVER_ERR_BAD_ARGUMENT},
        {"after a seek to the start", 0, true, false, 16000, QUAVER_ERR_BAD_ARGUMENT},
        {"below 1000 Hz", 0, false, false, 999, QUAVER_ERR_BAD_ARGUMENT},
        {"above 768000 Hz", 0, false, false, 768001, QUAVER_ERR_BAD_ARGUMENT},
        {"forward only", 0, false, true, 16000,
         engine::rate_conversion_available() ? QUAVER_ERR_SEEK_NOT_POSSIBLE : QUAVER_ERR_UNSUPPORTED},
    };
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.what);
        HostSource s{bytes};
        const quaver_io io = s.io(!r.forward_only);
        Handle h;
        ASSERT_EQ(quaver_open_io(&h.d, &io, nullptr), QUAVER_OK);
        // Holds what is read before the refusal, so that with the rest appended the total can be
        // compared with an undisturbed reading.
        std::vector<std::uint8_t> got(r.read_first);
        std::size_t done = 0;
        if (r.read_first != 0) {
            ASSERT_EQ(quaver_read(h.d, got.data(), got.size(), &done), QUAVER_OK);
        }
        if (r.seek_first) {
            // The position does not change, yet the seek alone is enough for the rate to be
            // refused afterwards.
            ASSERT_EQ(quaver_seek(h.d, 0), QUAVER_OK);
        }
        EXPECT_EQ(quaver_set_rate(h.d, r.rate), r.code);
        quaver_format_info f{};
        ASSERT_EQ(quaver_format(h.d, &f), QUAVER_OK);
        EXPECT_EQ(f.sample_rate, 44100u);
        const std::vector<std::uint8_t> rest = read_all(h.d, 4608);
        got.insert(got.end(), rest.begin(), rest.end());
        // Complete from the first byte: for the forward-only source this also shows that the
        // refused call did not use up any of the input.
        EXPECT_TRUE(got == want);
    }
    EXPECT_EQ(quaver_set_rate(nullptr, 16000), QUAVER_ERR_BAD_ARGUMENT);
}

// The wider integers are the float samples times 2^23 or 2^31, rounded to
// the nearest and clipped at full scale: checked sample by sample against
// the same arithmetic in double, at full scale and at four times it (which
// drives loud passages past full scale), for two channels and one.
TEST(Handle, WideIntegersAreTheFloatsScaledRoundedAndClipped) {
    for (const char* file : {"l3_44k_js_128_cbr.mp3", "l3_24k_mono_48_crc.mp3"}) {
        // 0 leaves the default, where full scale is 1.0 in floats. The other value is four times
        // 32768, the setting that would match full scale, so the floats reach up to about 4.0.
        for (const float scale : {0.0f, 4.0f * 32768.0f}) {
            SCOPED_TRACE(std::string(file) + " scale " + std::to_string(scale));
            const std::string path = data_path(file);
            quaver_options o = options_of(QUAVER_F32, false);
            o.scale = scale;
            Handle floats;
            ASSERT_EQ(quaver_open_path(&floats.d, path.c_str(), &o), QUAVER_OK);
            const std::vector<std::uint8_t> f = read_all(floats.d, 4608);
            const std::size_t n = f.size() / 4;
            ASSERT_GT(n, 0u);
            // Counted over both integer formats together, and checked after each of them.
            std::size_t clipped = 0;
            struct Wide {
                int format;
                std::size_t bytes;
                double full_scale;
            };
            // Full scale is 2 to the power 23 for 24 bits and 2 to the power 31 for 32 bits, held
            // as doubles so that the product and the limits are exact.
            for (const Wide w : {Wide{QUAVER_S24, 3, 8388608.0}, Wide{QUAVER_S32, 4, 2147483648.0}}) {
                SCOPED_TRACE(w.format);
                o.sample_format = w.format;
                Handle h;
                ASSERT_EQ(quaver_open_path(&h.d, path.c_str(), &o), QUAVER_OK);
                quaver_format_info info{};
                ASSERT_EQ(quaver_format(h.d, &info), QUAVER_OK);
                EXPECT_EQ(info.sample_format, w.format);
                EXPECT_EQ(info.bytes_per_frame, info.channels * w.bytes);
                const std::vector<std::uint8_t> got = read_all(h.d, 1000);
                // One integer sample for each float sample; only the width differs, 3 bytes or 4
                // in place of 4.
                ASSERT_EQ(got.size(), n * w.bytes);
                std::size_t wrong = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    float x;
                    std::memcpy(&x, f.data() + 4 * i, 4);
                    // The positive side ends one step short of full scale: at 24 bits, 1.0 gives
                    // 8388608 and is clipped to 8388607, while -1.0 gives -8388608 and stays.
                    // Halves go to the even neighbour in the default rounding mode, so 2.5 becomes
                    // 2.
                    const double want = std::clamp(std::nearbyint(double{x} * w.full_scale), -w.full_scale,
                                                   w.full_scale - 1);
                    if (std::fabs(double{x}) >= 1.0) ++clipped;
                    std::uint32_t u = 0;
                    // The samples are little-endian: byte b supplies the bits from 8 * b up. For
                    // 24 bits the top byte of u stays 0.
                    for (std::size_t b = 0; b < w.bytes; ++b) u |= std::uint32_t{got[i * w.bytes + b]} << (8 * b);
                    // Sign-extended from the sample's top bit.
                    const auto shift = static_cast<int>(32 - 8 * w.bytes);
                    // For 24 bits the shift is 8: the bytes FF FF FF give 0x00FFFFFF, shifted up
                    // 0xFFFFFF00, and the arithmetic shift down gives -1. For 32 bits the shift is
                    // 0 and the value is taken as it is.
                    const std::int32_t v = static_cast<std::int32_t>(u << shift) >> shift;
                    // The int32 converts to double without loss, so the comparison is exact. The
                    // counter goes up on a mismatch only, and the first five are printed to keep a
                    // broken run readable.
                    if (v != want && wrong++ < 5) ADD_FAILURE() << "sample " << i << ": " << v << ", not " << want;
                }
                EXPECT_EQ(wrong, 0u);
            }
            // At four times full scale the clipping is exercised.
            if (scale != 0.0f) {
                // Without this the clipping limits could go untested if the stream happened to be
                // too quiet.
                EXPECT_GT(clipped, 0u);
            }
        }
    }
}

// QUAVER_CHANNELS_STEREO: a one-channel stream as two channels of its
// samples (every format, every layer, seeks exact in the two-channel
// bytes); a two-channel stream as it is.
TEST(Handle, StereoGivesTwoChannelsFromOne) {
    // Two one-channel streams, the second with a change of layer inside, and one with two
    // channels, for which the option must change nothing.
    for (const char* file : {"l3_24k_mono_48_crc.mp3", "l3_l2_l3_switch_44k_mono.mp3", "l3_44k_js_128_cbr.mp3"}) {
        for (const int format : {QUAVER_S16, QUAVER_F32, QUAVER_S24}) {
            SCOPED_TRACE(std::string(file) + " format " + std::to_string(format));
            const std::string path = data_path(file);
            const quaver_options as_is = options_of(format, false);
            const quaver_options stereo = options_of(format, false, QUAVER_CHANNELS_STEREO);
            Handle one, two;
            ASSERT_EQ(quaver_open_path(&one.d, path.c_str(), &as_is), QUAVER_OK);
            ASSERT_EQ(quaver_open_path(&two.d, path.c_str(), &stereo), QUAVER_OK);
            quaver_format_info f1{}, f2{};
            ASSERT_EQ(quaver_format(one.d, &f1), QUAVER_OK);
            ASSERT_EQ(quaver_format(two.d, &f2), QUAVER_OK);
            EXPECT_EQ(f2.channels, 2u);
            // The bytes of one sample times two: a one-channel 24-bit stream goes from 3 bytes a
            // frame to 6, a two-channel one stays at 6.
            EXPECT_EQ(f2.bytes_per_frame, f1.bytes_per_frame / f1.channels * 2);
            std::int64_t n1 = 0, n2 = 0;
            ASSERT_EQ(quaver_length(one.d, &n1), QUAVER_OK);
            ASSERT_EQ(quaver_length(two.d, &n2), QUAVER_OK);
            // Lengths count frames, so doubling the channels leaves them alone; only the byte
            // count doubles.
            EXPECT_EQ(n1, n2);
            const std::vector<std::uint8_t> a = read_all(one.d, 4608);
            const std::vector<std::uint8_t> b = read_all(two.d, 777);
            ASSERT_EQ(b.size(), a.size() / f1.channels * 2);
            if (f1.channels == 2) {
                // Nothing to duplicate with two channels, so the outputs must be identical and the
                // sample comparison below is skipped.
                EXPECT_TRUE(a == b);
                continue;
            }
            // In a one-channel stream a frame is a single sample, so the frame size serves as the
            // sample size.
            const std::size_t sample = f1.bytes_per_frame;
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < a.size() / sample; ++i)
                for (std::size_t c = 0; c < 2; ++c)
                    wrong += std::memcmp(&a[i * sample], &b[(2 * i + c) * sample], sample) != 0;
            EXPECT_EQ(wrong, 0u);
            // Near the start, further in, and three frames before the end. An offset worked out in
            // one-channel bytes would land at half the distance and be seen here.
            for (const std::uint64_t target : {std::uint64_t{1}, std::uint64_t{577}, static_cast<std::uint64_t>(n2) - 3}) {
                SCOPED_TRACE(target);
                ASSERT_EQ(quaver_seek(two.d, target), QUAVER_OK);
                const std::vector<std::uint8_t> rest = read_all(two.d, 1000);
                const std::size_t from = static_cast<std::size_t>(target) * f2.bytes_per_frame;
                ASSERT_EQ(rest.size(), b.size() - from);
                EXPECT_TRUE(std::equal(rest.begin(), rest.end(), b.begin() + static_cast<std::ptrdiff_t>(from)));
            }
        }
    }
}

// Reads some way in, has two seeks refused, then reads to the end: the joined pieces must equal a
// path open, so a refused seek neither moves the handle nor loses input.
TEST(Handle, ForwardOnlySourcesRefuseSeeksAndReadOn) {
    const std::string path = data_path("l3_44k_js_128_cbr.mp3");
    const std::vector<std::uint8_t> bytes = read_file(path);
    Handle ref;
    ASSERT_EQ(quaver_open_path(&ref.d, path.c_str(), nullptr), QUAVER_OK);
    const std::vector<std::uint8_t> want = read_all(ref.d, 4608);

    HostSource s{bytes};
    const quaver_io io = s.io(false);
    Handle h;
    ASSERT_EQ(quaver_open_io(&h.d, &io, nullptr), QUAVER_OK);
    // 10000 bytes are 2500 stereo frames of 4 bytes, the position expected from quaver_tell after
    // the refusals.
    std::vector<std::uint8_t> first(10000);
    std::size_t done = 0;
    ASSERT_EQ(quaver_read(h.d, first.data(), first.size(), &done), QUAVER_OK);
    ASSERT_EQ(done, first.size());
    EXPECT_EQ(quaver_seek(h.d, 0), QUAVER_ERR_SEEK_NOT_POSSIBLE);
    // A target ahead of the position is refused like one behind it; the handle does not get there
    // by decoding and throwing away.
    EXPECT_EQ(quaver_seek(h.d, 50000), QUAVER_ERR_SEEK_NOT_POSSIBLE);
    std::uint64_t at = 0;
    ASSERT_EQ(quaver_tell(h.d, &at), QUAVER_OK);
    EXPECT_EQ(at, 2500u);
    int code = -1;
    std::vector<std::uint8_t> rest = read_all(h.d, 4608, &code);
    EXPECT_EQ(code, QUAVER_OK);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_TRUE(first == want);
}

// Switches the host's failures on at three moments: before the open, in the middle of reading, and
// at a seek. A failed open gives no handle, a failed read leaves one that keeps reporting the
// failure, and a failed seek leaves one that answers QUAVER_ERR_NOT_OPEN.
TEST(Handle, HostFunctionsThatFailAreReportedWhereTheyFail) {
    BoxCatcher boxes;
    // Long enough that a forward-only source has not read it all ahead.
    const std::string path = data_path("corpus/l3_22k_mono_24_long60s.mp3");
    const std::vector<std::uint8_t> bytes = read_file(path);
    Handle ref;
    ASSERT_EQ(quaver_open_path(&ref.d, path.c_str(), nullptr), QUAVER_OK);
    const std::vector<std::uint8_t> want = read_all(ref.d, 4608);

    {
        SCOPED_TRACE("at open");
        HostSource s{bytes};
        s.fail_reads = true;
        const quaver_io io = s.io(true);
        quaver_decoder* d = reinterpret_cast<quaver_decoder*>(&s);  // must be overwritten
        // Cleared first, so that the EIO found afterwards comes from this open.
        errno = 0;
        EXPECT_EQ(quaver_open_io(&d, &io, nullptr), QUAVER_ERR_READ_FAILED);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(d, nullptr);
    }
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "while reading" : "while reading forward");
        HostSource s{bytes};
        const quaver_io io = s.io(seekable);
        Handle h;
        ASSERT_EQ(quaver_open_io(&h.d, &io, nullptr), QUAVER_OK);
        std::vector<std::uint8_t> got(30000);
        std::size_t done = 0;
        ASSERT_EQ(quaver_read(h.d, got.data(), got.size(), &done), QUAVER_OK);
        ASSERT_EQ(done, got.size());
        // Switched on only now, so the failure meets a handle that has already delivered 30000
        // bytes; bytes it had read ahead may still come out before the error.
        s.fail_reads = true;
        int code = QUAVER_OK;
        std::vector<std::uint8_t> rest = read_all(h.d, 100000, &code);
        EXPECT_EQ(code, QUAVER_ERR_READ_FAILED);
        EXPECT_EQ(quaver_os_error(h.d), EIO);
        // Shorter than the full output, or the failure would have come too late to test anything.
        // The prefix comparison below also needs got to be no longer than want.
        EXPECT_LT(got.size() + rest.size(), want.size());
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << "what came before the failure is intact";
        // The failure stays where it is.
        std::size_t again = 1;
        EXPECT_EQ(quaver_read(h.d, got.data(), 100, &again), QUAVER_ERR_READ_FAILED);
        EXPECT_EQ(again, 0u);
    }
    {
        SCOPED_TRACE("at a seek");
        HostSource s{bytes};
        const quaver_io io = s.io(true);
        Handle h;
        ASSERT_EQ(quaver_open_io(&h.d, &io, nullptr), QUAVER_OK);
        s.fail_seeks = true;
        EXPECT_EQ(quaver_seek(h.d, 5000), QUAVER_ERR_READ_FAILED);
        // The stream is gone; the handle still answers, and is closed as usual.
        std::vector<std::uint8_t> buffer(100);
        // Starts at 1, so the 0 found below must have been written by the call that failed.
        std::size_t done = 1;
        EXPECT_EQ(quaver_read(h.d, buffer.data(), buffer.size(), &done), QUAVER_ERR_NOT_OPEN);
        EXPECT_EQ(done, 0u);
        std::uint64_t at = 0;
        EXPECT_EQ(quaver_tell(h.d, &at), QUAVER_ERR_NOT_OPEN);
        EXPECT_EQ(quaver_seek(h.d, 0), QUAVER_ERR_NOT_OPEN);
    }
    EXPECT_TRUE(boxes.texts().empty()) << "no message box from the handle interface";
}

// Goes through the codes with inputs that cause them: files that cannot be opened or decoded, host
// functions that fail, then bad arguments. A table of the texts for the codes closes the test.
TEST(Handle, EveryErrorCodeFromARealInput) {
    BoxCatcher boxes;
    // os_error is the errno expected after the open, or 0 where errno is not looked at.
    struct PathCase {
        std::string path;
        int code;
        int os_error;
    };
    // MPEG-2.5 frames of Layer II (the extension defines Layer III only) are
    // what is still not decoded.
    std::vector<std::uint8_t> mpeg25_layer2;
    for (int frame = 0; frame < 24; ++frame) {
        const std::uint8_t header[4] = {0xFF, 0xE5, 0x80, 0xC0};  // 835 bytes a frame
        mpeg25_layer2.insert(mpeg25_layer2.end(), header, header + 4);
        // The 4 header bytes and 831 filler bytes make the 835 of one frame, so each header
        // follows directly on the frame before; 24 frames are 20040 bytes.
        mpeg25_layer2.resize(mpeg25_layer2.size() + 831, 0x11);
    }
    const std::string mpeg25_path = scratch_dir() + "/handle_mpeg25_layer2.mp2";
    {
        std::FILE* f = std::fopen(mpeg25_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(mpeg25_layer2.data(), 1, mpeg25_layer2.size(), f), mpeg25_layer2.size());
        std::fclose(f);
    }
    const PathCase cases[] = {
        {scratch_dir() + "/missing.mp3", QUAVER_ERR_CANNOT_OPEN, ENOENT},
        {data_path("corpus/random_bytes.mp3"), QUAVER_ERR_NOT_MPEG_AUDIO, 0},
        {mpeg25_path, QUAVER_ERR_MPEG_2_5, 0},
    };
    // The kinds once refused decode: free format, MPEG-2.5 Layer III, Layer II.
    for (const char* file : {"corpus/l3_44k_js_free_400.mp3", "corpus/l3_8k_mono_16_mpeg25.mp3",
                             "conformance/l2-fl10.bit"}) {
        SCOPED_TRACE(file);
        quaver_decoder* d = nullptr;
        ASSERT_EQ(quaver_open_path(&d, data_path(file).c_str(), nullptr), QUAVER_OK);
        int64_t frames = 0;
        // The open alone could succeed on a stream that is then not understood, so the length must
        // come out above 0 as well.
        EXPECT_EQ(quaver_length(d, &frames), QUAVER_OK);
        EXPECT_GT(frames, 0);
        EXPECT_EQ(quaver_close(d), QUAVER_OK);
    }
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        quaver_decoder* d = nullptr;
        // Cleared, so that a value left by an earlier call cannot pass for the error of this open.
        errno = 0;
        EXPECT_EQ(quaver_open_path(&d, c.path.c_str(), nullptr), c.code);
        if (c.os_error != 0) {
            EXPECT_EQ(errno, c.os_error);
        }
        EXPECT_EQ(d, nullptr);
        // The same from memory, where the file can be read.
        const std::vector<std::uint8_t> bytes = file_exists(c.path) ? read_file(c.path) : std::vector<std::uint8_t>{};
        // The missing file gives an empty vector and skips this step, as there are no bytes to
        // open.
        if (!bytes.empty()) {
            EXPECT_EQ(quaver_open_memory(&d, bytes.data(), bytes.size(), nullptr), c.code);
        }
    }

    const std::string good = data_path("l3_44k_js_128_cbr.mp3");
    const std::vector<std::uint8_t> bytes = read_file(good);
    {
        HostSource s{bytes};
        // The failure meets a source without a seek function here, and must give the same code as
        // it does with one.
        s.fail_reads = true;
        const quaver_io io = s.io(false);
        quaver_decoder* d = nullptr;
        EXPECT_EQ(quaver_open_io(&d, &io, nullptr), QUAVER_ERR_READ_FAILED);
    }
    {
        HostSource s{bytes};
        const quaver_io io = s.io(false);
        Handle h;
        ASSERT_EQ(quaver_open_io(&h.d, &io, nullptr), QUAVER_OK);
        EXPECT_EQ(quaver_seek(h.d, 1), QUAVER_ERR_SEEK_NOT_POSSIBLE);
    }
    {
        HostSource s{bytes};
        const quaver_io io = s.io(true);
        Handle h;
        ASSERT_EQ(quaver_open_io(&h.d, &io, nullptr), QUAVER_OK);
        s.fail_seeks = true;
        // The seek function exists but fails, so the code is a read failure and not
        // QUAVER_ERR_SEEK_NOT_POSSIBLE; afterwards the handle counts as not open.
        EXPECT_EQ(quaver_seek(h.d, 1), QUAVER_ERR_READ_FAILED);
        std::uint64_t at = 0;
        EXPECT_EQ(quaver_tell(h.d, &at), QUAVER_ERR_NOT_OPEN);
    }

    // Bad arguments, each alone.
    quaver_decoder* d = nullptr;
    EXPECT_EQ(quaver_open_path(&d, nullptr, nullptr), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_open_path(nullptr, good.c_str(), nullptr), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_open_fd(&d, -1, nullptr), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_open_memory(&d, nullptr, 100, nullptr), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_open_io(&d, nullptr, nullptr), QUAVER_ERR_BAD_ARGUMENT);
    // Zeroed, so the read function is null: the table itself is there, but without the one
    // function that cannot be left out.
    quaver_io no_read{};
    EXPECT_EQ(quaver_open_io(&d, &no_read, nullptr), QUAVER_ERR_BAD_ARGUMENT);
    // Formats and channel choices one step outside either end of their range, with the other
    // options valid, so each refusal has a single cause.
    for (quaver_options o : {options_of(QUAVER_S32 + 1, false), options_of(-1, false), options_of(QUAVER_S16, false, QUAVER_CHANNELS_STEREO + 1),
                             options_of(QUAVER_S16, false, -1)}) {
        EXPECT_EQ(quaver_open_path(&d, good.c_str(), &o), QUAVER_ERR_BAD_ARGUMENT);
    }
    quaver_options nan_scale = options_of(QUAVER_S16, false);
    nan_scale.scale = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(quaver_open_path(&d, good.c_str(), &nan_scale), QUAVER_ERR_BAD_ARGUMENT);
    nan_scale.scale = std::numeric_limits<float>::infinity();
    EXPECT_EQ(quaver_open_path(&d, good.c_str(), &nan_scale), QUAVER_ERR_BAD_ARGUMENT);
    // No refused open has left a pointer behind, checked once for the whole series.
    EXPECT_EQ(d, nullptr);
    Handle h;
    ASSERT_EQ(quaver_open_path(&h.d, good.c_str(), nullptr), QUAVER_OK);
    std::size_t done = 0;
    char buffer[16];
    EXPECT_EQ(quaver_read(h.d, nullptr, 16, &done), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_read(h.d, buffer, sizeof buffer, nullptr), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_read(nullptr, buffer, sizeof buffer, &done), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_format(h.d, nullptr), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_length(nullptr, nullptr), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_tell(nullptr, nullptr), QUAVER_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quaver_seek(nullptr, 0), QUAVER_ERR_BAD_ARGUMENT);
    // Unlike the other calls, closing takes a null handle as success, so cleanup code need not
    // test for it.
    EXPECT_EQ(quaver_close(nullptr), QUAVER_OK);
    // The handle is untouched by calls that were refused.
    EXPECT_EQ(quaver_read(h.d, buffer, sizeof buffer, &done), QUAVER_OK);
    EXPECT_EQ(done, sizeof buffer);

    // A text for each code, distinct, and one for codes that do not exist.
    std::vector<std::string> texts;
    // Counts through the codes one by one and so needs them to be consecutive from QUAVER_OK to
    // QUAVER_NEED_MORE. A code added after the last would make the check for "unknown error" below
    // fail.
    for (int code = QUAVER_OK; code <= QUAVER_NEED_MORE; ++code) {
        const char* text = quaver_strerror(code);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 3u);
        // The count compares strings by content, so two codes sharing the same words are found
        // even when the texts are stored separately.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.emplace_back(text);
    }
    EXPECT_STREQ(quaver_strerror(QUAVER_NEED_MORE + 1), "unknown error");
    EXPECT_STREQ(quaver_strerror(-1), "unknown error");
    EXPECT_TRUE(boxes.texts().empty());
}

TEST(Handle, VersionIsTheLibrarysOwn) {
    const std::string v = quaver_version();
    // Three dots, that is four parts, and the first must be 1: rfind with start 0 can only match
    // at the beginning of the string.
    ASSERT_EQ(std::count(v.begin(), v.end(), '.'), 3) << v;
    EXPECT_EQ(v.rfind("1.", 0), 0u) << v;
}

// Many handles at once, on threads of their own, over every kind of source
// and option: each gives exactly the bytes a handle alone gives.
TEST(Handle, ManyHandlesOnThreadsAtOnce) {
    BoxCatcher boxes;
    const char* files[] = {"l3_44k_js_128_cbr.mp3", "l3_24k_mono_48_crc.mp3", "l3_22k_js_vbr_v5.mp3",
                           "l3_32k_js_128_crc.mp3", "l3_l2_l3_switch_44k_mono.mp3"};
    // Everything one thread needs and produces. The threads write code and got here and make no
    // checks themselves; the main thread compares after the joins.
    struct Job {
        std::string path;
        std::vector<std::uint8_t> bytes;
        quaver_options options{};
        int kind = 0;  // 0 path, 1 memory, 2 host functions, 3 forward-only host functions
        std::vector<std::uint8_t> want, got;
        int code = -1;
    };
    std::vector<Job> jobs;
    // The remainders mix the cases. Job 7, for example, takes file 2, 16-bit samples, not gapless,
    // the mix, and forward-only host functions (7 % 4 = 3).
    for (int i = 0; i < 16; ++i) {
        Job j;
        j.path = data_path(files[i % 5]);
        j.bytes = read_file(j.path);
        j.options = options_of(i % 3 == 0 ? QUAVER_F32 : QUAVER_S16, i % 2 == 0,
                               i % 4 == 3 ? QUAVER_CHANNELS_MIX : QUAVER_CHANNELS_BOTH);
        j.kind = i % 4;
        Handle alone;
        // The references are made one after another before any thread starts, so they come from
        // handles that had no company.
        EXPECT_EQ(quaver_open_path(&alone.d, j.path.c_str(), &j.options), QUAVER_OK);
        j.want = read_all(alone.d, 4608);
        jobs.push_back(std::move(j));
    }
    std::vector<std::thread> threads;
    // The threads hold references into jobs, so the vector must be complete by now: growing it
    // later would move the elements away from under them.
    for (Job& j : jobs) {
        threads.emplace_back([&j] {
            // A source for each thread, since the read position lives in it; it is declared before
            // the handle is opened and lasts until after the close.
            HostSource s{j.bytes};
            quaver_decoder* d = nullptr;
            int opened = QUAVER_ERR_BAD_ARGUMENT;
            if (j.kind == 0) {
                opened = quaver_open_path(&d, j.path.c_str(), &j.options);
            } else if (j.kind == 1) {
                opened = quaver_open_memory(&d, j.bytes.data(), j.bytes.size(), &j.options);
            } else {
                const quaver_io io = s.io(j.kind == 2);
                opened = quaver_open_io(&d, &io, &j.options);
            }
            if (opened != QUAVER_OK) {
                j.code = opened;
                return;
            }
            // A seek back to the start after the first pieces, where the
            // source can; a forward-only one goes on where it is.
            std::vector<std::uint8_t> head(20000);
            std::size_t done = 0;
            quaver_read(d, head.data(), head.size(), &done);
            head.resize(done);
            // After a successful seek to the start the first pieces will be read again, so they
            // are dropped. Otherwise head stays and is put in front of the rest, and both ways got
            // must be the whole output.
            if (j.kind != 3 && quaver_seek(d, 0) == QUAVER_OK) head.clear();
            // 999 bytes are odd, so reads end inside samples while the other threads decode.
            j.got = read_all(d, 999, &j.code);
            j.got.insert(j.got.begin(), head.begin(), head.end());
            quaver_close(d);
        });
    }
    // The joins come before the comparisons: only then are the results of a thread complete and
    // visible here.
    for (std::thread& t : threads) t.join();
    for (const Job& j : jobs) {
        SCOPED_TRACE(j.path + " kind " + std::to_string(j.kind));
        EXPECT_EQ(j.code, QUAVER_OK);
        EXPECT_TRUE(j.got == j.want);
    }
    EXPECT_TRUE(boxes.texts().empty());
}

}  // namespace
}  // namespace quaver::test
