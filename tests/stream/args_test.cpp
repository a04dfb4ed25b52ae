// SPDX-License-Identifier: MIT
#include "stream/args.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "stream/stream_builder.h"
#include "support/message_boxes.h"
#include "support/wave_files.h"
#include "support/test_support.h"

namespace {

using namespace quaver::test;

// ---------------------------------------------------------------------------
// MPEG_Args

TEST(MpegArgsTest, ConstructionLoadsFrameZeroAndDefaults) {
    const std::string path = StreamBuilder().frames(kL3_48k_128_Stereo, 5).write();
    MPEG_Args a(path.c_str(), "out.wav");
    ASSERT_NE(a.Stream, nullptr);
    ASSERT_NE(a.Header, nullptr);
    // The index counts from zero and the constructor has already read one header, so 0 names the
    // frame just read, not a stream still untouched.
    EXPECT_EQ(a.Stream->frame_index, 0);
    EXPECT_TRUE(a.Header->synced);
    EXPECT_STREQ(a.Destination, "out.wav");
    EXPECT_EQ(a.Mutex, nullptr);
    EXPECT_FALSE(a.StopRequest);
    EXPECT_FALSE(a.Finished);
    EXPECT_FALSE(a.SeekRequest);
    EXPECT_EQ(a.SeekTarget, 0u);
    EXPECT_EQ(a.NotifyWindow, 0u);
    EXPECT_EQ(a.ChannelChoice, 0);
    EXPECT_FALSE(a.UseScale);
    EXPECT_EQ(a.Scale, 32768.0f);
    EXPECT_EQ(a.OutputMode, 0);
    EXPECT_FALSE(a.KeepOutput);
    // The slot has to exist from the start although it holds nothing yet. The first check must be
    // the fatal one, since the next line dereferences the pointer.
    ASSERT_NE(a.WaveOutSlot, nullptr);
    EXPECT_EQ(*a.WaveOutSlot, nullptr);
}

TEST(MpegArgsTest, DestinationNames) {
    const std::string path = StreamBuilder().frames(kL3_48k_128_Stereo, 2).write();
    // The cast gives both list elements one type; a bare nullptr beside a string literal would
    // leave the loop's element type impossible to deduce. Null and the empty name must end up the
    // same.
    for (const char* d : {static_cast<const char*>(nullptr), ""}) {
        MPEG_Args a(path.c_str(), d);
        EXPECT_STREQ(a.Destination, "");
    }
    // Stands before the block below, so that a message shown during construction would be caught
    // too.
    BoxCatcher boxes;
    // One character less than the limit leaves room for the terminating zero: this is the longest
    // name that fits, and one character more is refused further down.
    const std::string longest(quaver::platform::kMaxPath - 1, 'x');
    MPEG_Args a(path.c_str(), longest.c_str());
    EXPECT_EQ(std::strlen(a.Destination), longest.size());
    EXPECT_TRUE(boxes.texts().empty());

    const std::string too_long(quaver::platform::kMaxPath, 'y');
    // The block still holds the longest name at this point, so the empty destination afterwards
    // shows that a refused name also clears the one before it.
    EXPECT_FALSE(a.SetDestination(too_long.c_str()));
    EXPECT_STREQ(a.Destination, "") << "never a truncated name";
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_NE(boxes.texts()[0].find("longer than"), std::string::npos);
}

TEST(MpegArgsTest, UnreadableFileGivesAnInertBlock) {
    BoxCatcher boxes;
    const std::string missing = scratch_dir() + "/nothing.mp3";
    MPEG_Args a(missing.c_str(), nullptr);
    // Opening fails first and the header search then fails as well, each with its own message, in
    // that order. The fatal check on the size protects the indexing below.
    ASSERT_EQ(boxes.texts().size(), 2u);
    EXPECT_EQ(boxes.texts()[0], "Error opening file: " + missing);
    EXPECT_EQ(boxes.texts()[1], "Error getting header");
    // Without a header there is no frame length or rate to calculate with, so these queries must
    // answer 0 rather than divide by nothing.
    EXPECT_EQ(a.GetDuration(), 0u);
    EXPECT_EQ(a.GetPercentPos(), 0u);
    EXPECT_EQ(a.GetNumberOfSectors(), 0u);
    // A seek on a block without a header is dropped: no request may be left behind for a player to
    // act on.
    a.SeekToSecond(5);
    EXPECT_FALSE(a.SeekRequest);
    // Starts zeroed, so the checks below hold whether the call writes zeros or leaves the
    // structure alone; the test does not tell these apart.
    pcmwaveformat_tag f{};
    a.GetHeaderInfo(&f);
    EXPECT_EQ(f.nChannels, 0);
    EXPECT_EQ(f.nSamplesPerSec, 0u);

    // A readable file without a Layer III header: only the second message.
    const std::string junk = StreamBuilder().fill(2000, 0x5A).write("junk.mp3");
    // A fresh catcher starts empty, so its count covers the second block alone. A run of 0x5A
    // bytes cannot hold a frame sync, which needs a byte with all bits set.
    BoxCatcher again;
    MPEG_Args b(junk.c_str(), nullptr);
    ASSERT_EQ(again.texts().size(), 1u);
    EXPECT_EQ(again.texts()[0], "Error getting header");
    EXPECT_EQ(b.GetDuration(), 0u);
}

TEST(MpegArgsTest, HeaderInfoChannels) {
    struct Case {
        std::uint32_t header;
        std::int32_t choice;
        std::uint16_t channels;
        std::uint32_t rate;
    };
    // Choice 0 keeps the stream's own channel count, and each nonzero choice listed here turns a
    // stereo stream into one output channel. The sample rate stays that of the header in every
    // case.
    const Case cases[] = {
        {kL3_44k_128_Stereo, 0, 2, 44100}, {kL3_44k_128_Stereo, 2, 1, 44100},
        {kL3_44k_128_Stereo, 3, 1, 44100}, {kL3_32k_64_Mono, 0, 1, 32000},
        {kL3_22k_64_Stereo, 0, 2, 22050}, {kL3_22k_64_Stereo, 1, 1, 22050},
    };
    for (const Case& c : cases) {
        const std::string path = StreamBuilder().frames(c.header, 2).write();
        MPEG_Args a(path.c_str(), nullptr);
        // Set after construction on purpose: the choice is looked up when the format is asked for,
        // not fixed when the block is built.
        a.ChannelChoice = c.choice;
        pcmwaveformat_tag f{};
        a.GetHeaderInfo(&f);
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, c.channels) << std::hex << c.header << " choice " << c.choice;
        EXPECT_EQ(f.nSamplesPerSec, c.rate);
        // Samples are 16 bits, hence the factor 2: stereo at 44100 Hz gives 44100 * 2 * 2 = 176400
        // bytes per second, in blocks of 4 bytes.
        EXPECT_EQ(f.nAvgBytesPerSec, c.rate * c.channels * 2);
        EXPECT_EQ(f.nBlockAlign, c.channels * 2);
        EXPECT_EQ(f.wBitsPerSample, 16);
    }
}

TEST(MpegArgsTest, DurationPercentAndSeekTarget) {
    // 1000 frames of 24 ms: 24 s.
    const std::string path = StreamBuilder().frames(kL3_48k_128_Stereo, 1000).write();
    MPEG_Args a(path.c_str(), nullptr);
    EXPECT_EQ(a.GetDuration(), 24u);
    EXPECT_EQ(a.GetPercentPos(), 0u);
    // The position is moved by reading headers one at a time, from frame 0 up to 500. The
    // assertion in the loop also ends it should a read fail, as the index might then never get
    // there.
    Ccrc16* crc = nullptr;
    while (a.Stream->frame_index < 500) ASSERT_TRUE(a.Header->read_header(a.Stream.get(), &crc));
    EXPECT_EQ(a.GetPercentPos(), 50u);  // 12 s of 24

    a.SeekToSecond(10);
    EXPECT_TRUE(a.SeekRequest);
    // The target is a frame index, and the quotient 416.67 is rounded down. Frame 416 starts at
    // 9.984 s, so playback resumes slightly before the second asked for, not after it.
    EXPECT_EQ(a.SeekTarget, 416u);  // 10000 / 24
}

TEST(MpegArgsTest, SeekTargetAt44k) {
    const std::string path = StreamBuilder().frames(kL3_44k_128_Stereo, 3).write();
    MPEG_Args a(path.c_str(), nullptr);
    // The file holds just 3 frames, about 78 ms, yet second 10 still yields frame 382 (382.81
    // rounded down). The target is not limited to the file's length here, so whoever carries out
    // the seek has to cope with one past the end.
    a.SeekToSecond(10);
    EXPECT_EQ(a.SeekTarget, 382u);  // 10000 / 26.12245
    a.SeekToSecond(0);
    EXPECT_EQ(a.SeekTarget, 0u);
}

TEST(MpegArgsTest, DurationOfATaggedFileCountsOnlyTheAudio) {
    // 100 frames of 24 ms behind a 50 kB tag: 2.4 s, not the 5.5 s that the
    // whole file size would suggest.
    const std::string path =
        StreamBuilder().id3v2(50000).frames(kL3_48k_128_Stereo, 100).write();
    MPEG_Args a(path.c_str(), nullptr);
    // Whole seconds, rounded down from 2.4. At 128 kbit/s, or 16,000 bytes per second, counting
    // the tag would add about 3.1 s.
    EXPECT_EQ(a.GetDuration(), 2u);
    // Worked out from the milliseconds, 2400 * 0.075 = 180. Going through the rounded duration
    // would give only 2 * 75 = 150.
    EXPECT_EQ(a.GetNumberOfSectors(), 180u);
}

TEST(MpegArgsTest, SectorsOfAConstantBitRateFile) {
    const std::string path = StreamBuilder().frames(kL3_48k_128_Stereo, 1000).write();
    MPEG_Args a(path.c_str(), nullptr);
    EXPECT_EQ(a.GetNumberOfSectors(), 1800u);  // 24,000 ms at 75 per second
    // Counting sectors reads ahead on the block's own stream and leaves it there, so this query
    // changes the position that GetPercentPos and later reads start from.
    EXPECT_EQ(a.Stream->frame_index, 401) << "probed 400 frames after the one it read";
}

TEST(MpegArgsTest, SectorsOfAVariedBitRateFileCountFrames) {
    // Frames 0..99 at 128 kbit/s, then 100 at 160 kbit/s: 199 frames from
    // frame 1 on, 24 ms each.
    StreamBuilder b;
    // The bit rate changes at frame 100, well inside the stretch that the test above sees probed,
    // so the change is noticed and the frames are counted instead of estimated from the size.
    b.frames(kL3_48k_128_Stereo, 100).frames(0xFFFBA400u, 100);
    const std::string path = b.write();
    MPEG_Args a(path.c_str(), nullptr);
    // 199 * 24 is 4776 ms, which gives 358.2 and is rounded down. Counting the frame read at
    // construction as well would make it 4800 ms and 360 sectors.
    EXPECT_EQ(a.GetNumberOfSectors(), 358u);  // 199 * 24 ms * 0.075
    // The count ran to the end of the stream: 199 is the index of the last of the 200 frames.
    EXPECT_EQ(a.Stream->frame_index, 199);
}

// The length an Xing or Info frame states is the length: one audio encoded
// with a variable and a constant bit rate has one duration and one number
// of sectors, where the estimate from the size (the info frame's length
// taken for every frame's) said 1 s and 231 sectors against 3 s and 229.
TEST(MpegArgsTest, TheFramesAnInfoFrameStatesAreTheLength) {
    // 117 frames of 576 samples at 22.05 kHz: 3.056 s, 229 sectors.
    for (const char* name : {"info/lame_22k_js_vbr_xing.mp3", "info/lame_22k_js_64_info.mp3"}) {
        SCOPED_TRACE(name);
        MPEG_Args a(data_path(name).c_str(), nullptr);
        ASSERT_TRUE(a.Header->synced);
        EXPECT_EQ(a.Header->stated_frames, 117u);
        EXPECT_EQ(a.GetDuration(), 3u);
        EXPECT_EQ(a.GetNumberOfSectors(), 229u);
        EXPECT_EQ(a.GetDuration(), 3u) << "the sectors left the duration as it was";
    }
    // Two files joined: the first one's info frame counts only its own
    // frames, so the size gives the estimate (53 frames of 26.12 ms).
    const auto once = read_file(data_path("l3_44k_js_128_cbr.mp3"));
    std::vector<std::uint8_t> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    const std::string joined = scratch_dir() + "/joined.mp3";
    write_file(joined, twice);
    MPEG_Args j(joined.c_str(), nullptr);
    EXPECT_EQ(j.Header->stated_frames, 0u);
    EXPECT_EQ(j.GetDuration(), 1u);
    EXPECT_EQ(j.GetNumberOfSectors(), 105u);
}

// ---------------------------------------------------------------------------
// WAVE_Args

std::vector<std::uint8_t> pattern(std::size_t n) {
    // Multiples of 7 alone would repeat every 256 bytes; the slowly growing second term shifts
    // each repetition. Byte 0 is 0 while byte 256 is 1, so data read from a slightly wrong offset
    // shows up in a comparison.
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return v;
}

TEST(WaveArgsTest, OpensAWaveFileAtItsData) {
    const auto data = pattern(1000);
    const std::string path =
        WaveBuilder().fmt(1, 22050, 2).chunk("LIST", {'I', 'N', 'F', 'O'}).chunk("data", data).write("ok.wav");
    WAVE_Args w(path.c_str());
    ASSERT_NE(w.SourceFile, nullptr);
    EXPECT_EQ(w.Format.wFormatTag, 1);
    EXPECT_EQ(w.Format.nChannels, 1);
    EXPECT_EQ(w.Format.nSamplesPerSec, 22050u);
    EXPECT_EQ(w.Format.nBlockAlign, 2);
    EXPECT_EQ(w.Format.wBitsPerSample, 16);
    EXPECT_EQ(w.DataLength, 1000u);
    // RIFF header 12, fmt 8+18, LIST 8+4, data header 8.
    EXPECT_EQ(w.DataStart, 12u + 26 + 12 + 8);
    // Read without any seek in between: opening must leave the reader standing on the first data
    // byte, past the LIST chunk that was put in the way.
    std::uint8_t first[4] = {};
    ASSERT_EQ(w.SourceFile->read(first, 4), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(first, first + 4), std::vector<std::uint8_t>(data.begin(), data.begin() + 4));
    ASSERT_NE(w.WaveOutSlot, nullptr);
}

TEST(WaveArgsTest, DataLengthStopsAtTheEndOfTheFile) {
    const std::string path =
        WaveBuilder().fmt(2, 44100).chunk("data", pattern(100), 1000000).write("cut.wav");
    // The data header claims 1,000,000 bytes but only 100 follow, and the length is cut to what is
    // really there. That takes a source of known size; one read once keeps the stated figure, as
    // the last test shows.
    WAVE_Args w(path.c_str());
    ASSERT_NE(w.SourceFile, nullptr);
    EXPECT_EQ(w.DataLength, 100u);
}

TEST(WaveArgsTest, OpenWaveFileErrorCodes) {
    const std::string dir = scratch_dir();
    const std::string not_riff = dir + "/text.wav";
    std::ofstream(not_riff) << "this is not a RIFF file at all, just some text\n";
    struct Case {
        const char* what;
        std::string path;
        int code;
    };
    // 9 stands for a file that cannot be opened, 210 for a container that is not RIFF with a WAVE
    // type, and 211 for chunks that are absent, too short or out of order. The 14-byte fmt chunk
    // falls 2 short of the 16 bytes the PCM fields take, and data must come after fmt.
    const Case cases[] = {
        {"missing", dir + "/none.wav", 9},
        {"not RIFF", not_riff, 210},
        {"RIFF but not WAVE", WaveBuilder().fmt(2, 44100).chunk("data", pattern(8)).write("avi.wav", "AVI "), 210},
        {"no fmt chunk", WaveBuilder().chunk("data", pattern(8)).write("nofmt.wav"), 211},
        {"short fmt chunk", WaveBuilder().chunk("fmt ", pattern(14)).chunk("data", pattern(8)).write("short.wav"), 211},
        {"no data chunk", WaveBuilder().fmt(2, 44100).chunk("LIST", pattern(20)).write("nodata.wav"), 211},
        {"data before fmt", WaveBuilder().chunk("data", pattern(8)).fmt(2, 44100).write("order.wav"), 211},
    };
    for (const Case& c : cases) {
        WAVE_Args w(nullptr);
        pcmwaveformat_tag f{};
        // Any value but 0 will do: it proves that a failing call resets the length instead of
        // leaving the caller's old one.
        std::uint32_t length = 77;
        auto file = quaver::platform::RiffFile::open_read(not_riff.c_str());  // must be dropped
        EXPECT_EQ(w.OpenWaveFile(c.path.c_str(), &f, length, file), c.code) << c.what;
        EXPECT_EQ(length, 0u) << c.what;
        EXPECT_EQ(file, nullptr) << c.what;

        // The constructor meets the same failure but has no code to return. A null SourceFile is
        // also what a block built without a name has, so that field alone does not tell a failed
        // open from CD audio.
        WAVE_Args built(c.path.c_str());
        EXPECT_EQ(built.SourceFile, nullptr) << c.what;
        EXPECT_EQ(built.DataLength, 0u) << c.what;
    }
}

TEST(WaveArgsTest, NoNameMeansCdAudio) {
    WAVE_Args w(nullptr);
    EXPECT_EQ(w.SourceFile, nullptr);
    EXPECT_EQ(w.DataLength, 0u);
    EXPECT_EQ(w.Format.wFormatTag, 1);
    EXPECT_EQ(w.Format.nChannels, 2);
    EXPECT_EQ(w.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(w.Format.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(w.Format.nBlockAlign, 4);
    EXPECT_EQ(w.Format.wBitsPerSample, 16);
    EXPECT_NE(w.WaveOutSlot, nullptr);
    w.SeekToSecond(3);
    // Here the target is a byte offset, 3 * 176400 = 529200, unlike the frame index in MPEG_Args.
    // It is set even though there is no file to move in.
    EXPECT_EQ(w.SeekTarget, 3u * 176400);
    EXPECT_TRUE(w.SeekRequest);
}

TEST(WaveArgsTest, SeekToSecondMovesIntoTheData) {
    // Ten seconds at the CD rate are 1,764,000 bytes; the 64 extra ones leave something to read
    // after the seek.
    const auto data = pattern(1764000 + 64);
    const std::string path = WaveBuilder().fmt(1, 8000).chunk("data", data).write("long.wav");
    WAVE_Args w(path.c_str());
    ASSERT_NE(w.SourceFile, nullptr);
    w.SeekToSecond(10);  // the CD rate, whatever the file's format
    EXPECT_EQ(w.SeekTarget, 1764000u);
    EXPECT_TRUE(w.SeekRequest);
    std::uint8_t got[8] = {};
    // The seek moves the reader at once as well as recording the target, so the next read already
    // delivers bytes from the new place.
    ASSERT_EQ(w.SourceFile->read(got, 8), 8);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 8),
              std::vector<std::uint8_t>(data.begin() + 1764000, data.begin() + 1764008));
}

TEST(WaveArgsTest, CorpusWaveFiles) {
    const std::string dir = data_path("corpus");
    ASSERT_TRUE(file_exists(dir + "/manifest.tsv")) << "test data missing: " << dir;
    struct Case {
        const char* name;
        int code;
        std::uint32_t data_length;
    };
    // The lengths are plain PCM sizes: 176400 is one second of 16-bit stereo at 44.1 kHz, and
    // 66150 is 1.5 s of mono at 22.05 kHz. In the third file the LIST chunk behind the data must
    // not be counted.
    const Case cases[] = {
        {"wav_44k_stereo_s16.wav", 0, 176400}, {"wav_22k_mono_s16.wav", 0, 66150},
        {"wav_44k_stereo_list_after_data.wav", 0, 88200}, {"wav_no_data_chunk.wav", 211, 0},
        {"wav_fmt_short.wav", 211, 0}, {"not_riff.wav", 210, 0},
    };
    for (const Case& c : cases) {
        WAVE_Args w(nullptr);
        pcmwaveformat_tag f{};
        std::uint32_t length = 0;
        // The block's own SourceFile is passed as the output, so an opened file stays with the
        // block and is closed along with it.
        EXPECT_EQ(w.OpenWaveFile((dir + "/" + c.name).c_str(), &f, length, w.SourceFile), c.code)
            << c.name;
        EXPECT_EQ(length, c.data_length) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Blocks over sources read once, forward (a pipe), built from an open stream

// Bytes handed out a few at a time, without seek: a pipe as the blocks see it.
std::unique_ptr<quaver::platform::ByteReader> pipe_of(std::vector<std::uint8_t> bytes) {
    struct Pipe final : quaver::platform::ByteReader {
        std::vector<std::uint8_t> bytes;
        std::size_t at = 0;
        std::int64_t read(void* buf, std::size_t n) override {
            // Never more than 1000 bytes a call, even when more are asked for and present, so
            // callers have to put up with short reads. At the end the remainder is 0 and so is the
            // result, which signals the end of the data.
            const std::size_t take = std::min({n, bytes.size() - at, std::size_t{1000}});
            std::memcpy(buf, bytes.data() + at, take);
            at += take;
            return static_cast<std::int64_t>(take);
        }
    };
    auto p = std::make_unique<Pipe>();
    p->bytes = std::move(bytes);
    return p;
}

TEST(MpegArgsTest, BlockOverAStreamReadOnce) {
    const StreamBuilder b = StreamBuilder().id3v2(3000).frames(kL3_44k_128_Stereo, 40);
    const std::string path = b.write();
    for (const bool all_kinds : {false, true}) {
        auto stream = std::make_unique<CIbitstream>(
            quaver::platform::File::from_reader(pipe_of(b.bytes)), "piped", true);
        // Has to be set before the stream is handed over: building the block already reads the
        // first header and takes AllLayers from this flag.
        stream->all_kinds = all_kinds;
        MPEG_Args piped(std::move(stream), "out.wav");
        ASSERT_TRUE(piped.Header->synced);
        EXPECT_EQ(piped.AllLayers, all_kinds);
        EXPECT_EQ(piped.Stream->frame_index, 0);
        // The ID3v2 header is 10 bytes long and its body 3000, so the first frame begins at 3010.
        // The tag has to be passed by reading, as this source cannot seek.
        EXPECT_EQ(piped.Stream->audio_start, 3010u);
        EXPECT_STREQ(piped.Destination, "out.wav");
        EXPECT_FALSE(piped.Stream->rewindable());
        EXPECT_EQ(piped.GetDuration(), 0u);  // no size to estimate from
        // The same bytes opened by name serve as the reference for what the piped block found.
        MPEG_Args file(path.c_str(), nullptr);
        EXPECT_EQ(piped.Header->frame_size, file.Header->frame_size);
        EXPECT_EQ(piped.Stream->frame_buffer, file.Stream->frame_buffer);
        // The frames follow one by one as from the file.
        int frames = 1;
        Ccrc16* crc = nullptr;
        while (piped.Header->read_header(piped.Stream.get(), &crc)) ++frames;
        // The count began at 1 for the frame the constructor had read, so the loop must add
        // exactly 39 before the stream ends.
        EXPECT_EQ(frames, 40);
    }
    // Nothing to find: the block says so, as a block over a file does.
    BoxCatcher boxes;
    MPEG_Args junk(std::make_unique<CIbitstream>(
                       quaver::platform::File::from_reader(pipe_of(std::vector<std::uint8_t>(5000, 0x11))),
                       "junk", true),
                   nullptr);
    EXPECT_FALSE(junk.Header->synced);
    // One message, not two: the stream was already open when the block got it, so just the header
    // search can fail.
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Error getting header"});
}

TEST(WaveArgsTest, WaveFileReadOnceTakesTheStatedDataLength) {
    const auto data = pattern(3000);
    WaveBuilder exact;
    // RIFF pads chunks to an even length, so a LIST of 37 bytes checks that the pad byte is
    // skipped too. The data chunk comes last, which the patching below relies on.
    exact.fmt(2, 44100).chunk("LIST", std::vector<std::uint8_t>(37, 'x')).chunk("data", data);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int code;
        std::uint32_t data_length;
    };
    // Offset 4 holds the RIFF size. The data size is the four bytes right before the data, so it
    // is found from the end: total - 3000 - 4. This works because 3000 is even and no pad byte
    // follows.
    std::vector<std::uint8_t> unsized = read_file(exact.write("exact.wav"));
    // A writer that could not go back: both sizes 0xFFFFFFFF.
    for (std::size_t at : {std::size_t{4}, unsized.size() - data.size() - 4})
        for (int i = 0; i < 4; ++i) unsized[at + i] = 0xFF;
    const Case cases[] = {
        {"sizes stated", read_file(exact.write("exact.wav")), 0, 3000},
        {"sizes unknown", unsized, 0, 0xFFFFFFFFu},
        {"no data chunk", read_file(WaveBuilder().fmt(1, 8000).write("nodata.wav")), 211, 0},
        {"not RIFF", std::vector<std::uint8_t>(100, 'R'), 210, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WAVE_Args w(nullptr);
        pcmwaveformat_tag f{};
        // Nonzero at first, so that the 0 expected from the failing cases must come from the call.
        std::uint32_t length = 7;
        const int code = w.OpenWaveFile(
            quaver::platform::RiffFile::adopt_read(quaver::platform::File::from_reader(pipe_of(c.bytes))), &f,
            length, w.SourceFile);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(length, c.data_length);
        if (code != 0) {
            EXPECT_EQ(w.SourceFile, nullptr);
            continue;
        }
        EXPECT_EQ(f.nChannels, 2);
        EXPECT_EQ(f.nSamplesPerSec, 44100u);
        // The reader stands at the data, which ends where the pipe does.
        std::vector<std::uint8_t> got(4000);
        // Asks for more than there is. The pipe gives at most 1000 bytes at a time, so this one
        // read has to gather several short ones, and it must stop at 3000 even when the stated
        // length is 0xFFFFFFFF.
        ASSERT_EQ(w.SourceFile->read(got.data(), got.size()), 3000);
        got.resize(3000);
        EXPECT_EQ(got, data);
    }
    WAVE_Args none(nullptr);
    std::uint32_t length = 0;
    // An absent reader gets the same code as a file that cannot be opened. The null format pointer
    // shows that this is decided before any format is written.
    EXPECT_EQ(none.OpenWaveFile(std::unique_ptr<quaver::platform::RiffFile>(), nullptr, length, none.SourceFile), 9);
}

}  // namespace
