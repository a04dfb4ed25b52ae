// SPDX-License-Identifier: MIT
#include "output/wave_file_buffer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/message_box.h"
#include "stream/args.h"
#include "support/test_support.h"

namespace {

using quaver::output::WaveFileFormat;
using quaver::test::le16;
using quaver::test::le32;
namespace platform = quaver::platform;

struct Shown {
    std::string text;
    std::string caption;
    unsigned flags;
};

// Catches every message box for the duration of a test.
class WaveFileTest : public ::testing::Test {
 protected:
    void SetUp() override {
        previous_ = platform::set_message_box_presenter(
            [this](const char* text, const char* caption, unsigned flags) {
                shown.push_back({text, caption, flags});
                return static_cast<int>(platform::IDOK);
            });
        dir = quaver::test::scratch_dir();
    }
    void TearDown() override { platform::set_message_box_presenter(previous_); }

    std::string path(const char* name) const { return dir + "/" + name; }
    bool shown_text(const std::string& text) const {
        for (const auto& s : shown)
            if (s.text == text) return true;
        return false;
    }

    std::vector<Shown> shown;
    std::string dir;

 private:
    platform::MessageBoxPresenter previous_;
};

std::string tag(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// A recognisable sample for frame f, sample index i, channel c.
std::int16_t pattern(int f, int i, int c) {
    return static_cast<std::int16_t>((f * 7919 + i * 31 + c * 17000) % 65536 - 32768);
}

// Fills and commits `frames` whole frames.
void put_frames(CWaveFileBuffer& out, int frames, std::uint32_t channels) {
    const int per_channel = static_cast<int>(out.PcmBytes() / (2 * channels));
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < per_channel; ++i)
            for (std::uint32_t c = 0; c < channels; ++c)
                out.PutSample(c, pattern(f, i, static_cast<int>(c)));
        out.Commit(COMMIT_FRAME);
    }
}

TEST(WaveFormatRules, FrameBytesFollowVersionAndLayer) {
    struct Case { std::uint32_t channels; e_version version; std::uint32_t layer; std::uint32_t bytes; };
    const Case cases[] = {
        {2, MPEG1, 3, 4608}, {1, MPEG1, 3, 2304}, {2, MPEG2, 3, 2304},
        {1, MPEG2, 3, 1152}, {2, MPEG1, 1, 1536},
        // Layers I and II keep their 384 and 1152 samples at the lower rates.
        {1, MPEG2, 1, 768}, {2, MPEG2, 2, 4608},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quaver::output::frame_pcm_bytes(c.channels, c.version, c.layer), c.bytes)
            << c.channels << " " << c.version << " " << c.layer;
}

TEST(WaveFormatRules, RiffSizeLimit) {
    using quaver::output::frame_fits;
    // The RIFF size field holds file length - 8 = 38 + data (+1 pad if odd).
    EXPECT_TRUE(frame_fits(0, 4608));
    EXPECT_TRUE(frame_fits(0xFFFFFFFEull - 38 - 4608, 4608));
    EXPECT_FALSE(frame_fits(0xFFFFFFFEull - 38 - 4606, 4608));
    EXPECT_FALSE(frame_fits(0xFFFFFFFFull - 38 - 4608, 4608));  // odd: the pad byte no longer fits
    EXPECT_FALSE(frame_fits(0xFFFFFFFFull, 2));
}

// The header bytes of a zero-frame stereo 44.1 kHz file, written out by hand.
TEST_F(WaveFileTest, EmptyFileIsTheBare46ByteHeader) {
    const std::string name = path("empty.wav");
    { CWaveFileBuffer out(WaveFileFormat{2, 44100, 4608}, name.c_str(), false); }
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        18, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
        4, 0, 16, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    EXPECT_EQ(quaver::test::read_file(name), expected);
    EXPECT_TRUE(shown.empty());
}

TEST_F(WaveFileTest, HeaderAndPcmForFramesChannelsAndRates) {
    struct Case { std::uint32_t channels; std::uint32_t rate; std::uint32_t frame_bytes; int frames; };
    const Case cases[] = {
        {2, 44100, 4608, 1}, {2, 44100, 4608, 5}, {1, 22050, 1152, 3},
        {1, 48000, 2304, 2}, {2, 16000, 2304, 4}, {2, 32000, 4608, 20},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.rate << " Hz " << c.frames << " frames");
        const std::string name = path(("f" + std::to_string(n++) + ".wav").c_str());
        {
            CWaveFileBuffer out(WaveFileFormat{c.channels, c.rate, c.frame_bytes}, name.c_str(), false);
            ASSERT_EQ(out.OpenFailed(), 0);
            ASSERT_EQ(out.PcmBytes(), c.frame_bytes);
            put_frames(out, c.frames, c.channels);
            EXPECT_TRUE(out.Close());
        }
        const auto b = quaver::test::read_file(name);
        const std::uint32_t data = c.frame_bytes * static_cast<std::uint32_t>(c.frames);
        ASSERT_EQ(b.size(), 46u + data);
        EXPECT_EQ(tag(b, 0), "RIFF");
        EXPECT_EQ(le32(b, 4), 38u + data);
        EXPECT_EQ(tag(b, 8), "WAVE");
        EXPECT_EQ(tag(b, 12), "fmt ");
        EXPECT_EQ(le32(b, 16), 18u);
        EXPECT_EQ(le16(b, 20), 1u);
        EXPECT_EQ(le16(b, 22), c.channels);
        EXPECT_EQ(le32(b, 24), c.rate);
        EXPECT_EQ(le32(b, 28), c.rate * c.channels * 2);
        EXPECT_EQ(le16(b, 32), c.channels * 2);
        EXPECT_EQ(le16(b, 34), 16u);
        EXPECT_EQ(le16(b, 36), 0u);
        EXPECT_EQ(tag(b, 38), "data");
        EXPECT_EQ(le32(b, 42), data);
        // PCM interleaved left first, little-endian, frames in commit order.
        const int per_channel = static_cast<int>(c.frame_bytes / (2 * c.channels));
        std::size_t at = 46;
        for (int f = 0; f < c.frames; ++f)
            for (int i = 0; i < per_channel; ++i)
                for (std::uint32_t ch = 0; ch < c.channels; ++ch, at += 2)
                    ASSERT_EQ(static_cast<std::int16_t>(le16(b, at)), pattern(f, i, static_cast<int>(ch)))
                        << "frame " << f << " sample " << i << " channel " << ch;
    }
    EXPECT_TRUE(shown.empty());
}

// Stopping early (RequestStop, then the destructor) must leave a complete file
// with the frames committed so far; Discard must not lose a file frame either.
TEST_F(WaveFileTest, StoppedRunLeavesACompleteFile) {
    const std::string name = path("stopped.wav");
    {
        CWaveFileBuffer out(WaveFileFormat{2, 44100, 4608}, name.c_str(), false);
        put_frames(out, 2, 2);
        out.PutSample(0, 0x1234);
        out.PutSample(1, -2);
        out.Discard();
        out.Commit(COMMIT_FRAME);
        out.RequestStop();
    }
    const auto b = quaver::test::read_file(name);
    ASSERT_EQ(b.size(), 46u + 3 * 4608);
    EXPECT_EQ(le32(b, 4), 38u + 3 * 4608);
    EXPECT_EQ(le32(b, 42), 3u * 4608);
    const std::uint8_t third[] = {0x34, 0x12, 0xFE, 0xFF};
    EXPECT_EQ(std::memcmp(b.data() + 46 + 2 * 4608, third, 4), 0);
    EXPECT_TRUE(shown.empty());
}

TEST_F(WaveFileTest, ExistingFileIsReplaced) {
    const std::string name = path("old.wav");
    { CWaveFileBuffer big(WaveFileFormat{2, 44100, 4608}, name.c_str(), false); put_frames(big, 4, 2); }
    { CWaveFileBuffer small(WaveFileFormat{1, 22050, 1152}, name.c_str(), false); put_frames(small, 1, 1); }
    const auto b = quaver::test::read_file(name);
    ASSERT_EQ(b.size(), 46u + 1152);
    EXPECT_EQ(le32(b, 42), 1152u);
}

TEST_F(WaveFileTest, MemoryModeKeepsTheLatestFrameOnly) {
    const std::string name = path("never.wav");
    CWaveFileBuffer out(WaveFileFormat{2, 44100, 4608}, name.c_str(), true);
    EXPECT_EQ(out.OpenFailed(), 0);
    EXPECT_FALSE(out.HasFile());
    ASSERT_EQ(out.PcmBytes(), 4608u);
    out.PutSample(0, 0x1234);
    out.PutSample(1, -2);
    out.PutSample(0, 0x7FFF);
    out.PutSample(1, -32768);
    const std::uint8_t first[] = {0x34, 0x12, 0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80};
    EXPECT_EQ(std::memcmp(out.PcmData(), first, sizeof first), 0);
    out.Commit(COMMIT_FRAME);
    // The committed frame stays readable; the next one starts over at the
    // front, channel 1 at byte 2.
    EXPECT_EQ(std::memcmp(out.PcmData(), first, sizeof first), 0);
    out.PutSample(1, 0x0102);
    out.PutSample(0, 0x0304);
    const std::uint8_t second[] = {0x04, 0x03, 0x02, 0x01, 0xFF, 0x7F};
    EXPECT_EQ(std::memcmp(out.PcmData(), second, sizeof second), 0);
    put_frames(out, 3, 2);
    EXPECT_EQ(static_cast<std::int16_t>(out.PcmData()[4608 - 4] | out.PcmData()[4608 - 3] << 8),
              pattern(2, 1151, 0));
    EXPECT_TRUE(out.Close());
    EXPECT_FALSE(quaver::test::file_exists(name));
    EXPECT_TRUE(shown.empty());
}

TEST_F(WaveFileTest, OneChannelSamplesAreAdjacent) {
    CWaveFileBuffer out(WaveFileFormat{1, 22050, 1152}, nullptr, true);
    out.PutSample(0, 1);
    out.PutSample(0, -1);
    out.PutSample(0, 0x0A0B);
    const std::uint8_t expected[] = {1, 0, 0xFF, 0xFF, 0x0B, 0x0A};
    EXPECT_EQ(std::memcmp(out.PcmData(), expected, sizeof expected), 0);
}

// The producers never overfill or name a missing channel; if something does,
// nothing may land outside the frame buffer or in the other channel's place.
TEST(PcmLayout, StraySamplesAreDropped) {
    struct Case { std::uint32_t channels; std::uint32_t channel; int puts; };
    const Case cases[] = {{2, 2, 10}, {1, 1, 10}, {2, 0xFFFFFFFF, 10}, {2, 0, 40}, {2, 1, 40}, {1, 0, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, channel " << c.channel);
        constexpr std::uint32_t bytes = 32;
        std::uint8_t buffer[bytes + 8];
        std::memset(buffer, 0xAA, sizeof buffer);
        std::uint32_t pos[2];
        quaver::output::rewind_write_pos(pos, c.channels);
        for (int i = 0; i < c.puts; ++i)
            quaver::output::put_pcm_sample(buffer, bytes, c.channels, pos, c.channel, 0x1111);
        for (std::uint32_t i = bytes; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAA) << i;
        int written = 0;
        for (std::uint32_t i = 0; i < bytes; ++i) written += buffer[i] == 0x11;
        if (c.channel >= c.channels) {
            EXPECT_EQ(written, 0);
        } else {
            EXPECT_EQ(written, static_cast<int>(bytes / c.channels));  // full, and only that channel
            for (std::uint32_t s = 0; s < bytes; s += 2)
                EXPECT_EQ(buffer[s] == 0x11, (s / 2) % c.channels == c.channel) << s;
        }
    }
    // The same through the output, beyond one frame's capacity.
    CWaveFileBuffer out(WaveFileFormat{2, 44100, 16}, nullptr, true);
    for (int i = 0; i < 100; ++i) out.PutSample(1, 5);
    out.PutSample(2, 7);
    const std::uint8_t expected[16] = {0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 5, 0};
    EXPECT_EQ(std::memcmp(out.PcmData(), expected, 16), 0);
}

// A slot stored in one call leaves the buffer and both positions exactly as
// the same samples stored one by one: interleaved with the other channel,
// up to the end of the buffer and no further, nothing for a missing channel.
TEST(PcmLayout, BatchStoresMatchSampleStores) {
    struct Case { std::uint32_t channels; std::uint32_t channel; int before; std::uint32_t count; };
    const Case cases[] = {{2, 0, 0, 32}, {2, 1, 3, 32}, {1, 0, 5, 32}, {2, 1, 0, 0},
                          {2, 0, 30, 32}, {1, 0, 60, 32}, {2, 1, 40, 5}, {2, 2, 0, 32}, {1, 1, 0, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, channel " << c.channel << ", " << c.before
                                        << " before, " << c.count);
        constexpr std::uint32_t bytes = 128;
        std::uint8_t one[bytes + 8], batch[bytes + 8];
        std::memset(one, 0xAA, sizeof one);
        std::memset(batch, 0xAA, sizeof batch);
        std::uint32_t pos_one[2], pos_batch[2];
        quaver::output::rewind_write_pos(pos_one, c.channels);
        quaver::output::rewind_write_pos(pos_batch, c.channels);
        for (int i = 0; i < c.before; ++i) {
            for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
                quaver::output::put_pcm_sample(one, bytes, c.channels, pos_one, ch, static_cast<std::int16_t>(i));
                quaver::output::put_pcm_sample(batch, bytes, c.channels, pos_batch, ch, static_cast<std::int16_t>(i));
            }
        }
        std::int16_t values[32];
        for (int j = 0; j < 32; ++j) values[j] = static_cast<std::int16_t>(-300 * j + 0x123);
        for (std::uint32_t j = 0; j < c.count; ++j)
            quaver::output::put_pcm_sample(one, bytes, c.channels, pos_one, c.channel, values[j]);
        quaver::output::put_pcm_samples(batch, bytes, c.channels, pos_batch, c.channel, values, c.count);
        EXPECT_EQ(std::memcmp(one, batch, sizeof one), 0);
        EXPECT_EQ(pos_one[0], pos_batch[0]);
        EXPECT_EQ(pos_one[1], pos_batch[1]);
    }
    CWaveFileBuffer out(WaveFileFormat{2, 44100, 16}, nullptr, true);
    const std::int16_t slot[4] = {0x1234, -2, 3, 4};
    out.PutSamples(1, slot, 4);
    out.PutSamples(0, slot, 2);
    const std::uint8_t expected[16] = {0x34, 0x12, 0x34, 0x12, 0xFE, 0xFF, 0xFE, 0xFF, 0, 0, 3, 0, 0, 0, 4, 0};
    EXPECT_EQ(std::memcmp(out.PcmData(), expected, 16), 0);
}

// The output's own batch store (sixteen samples at a time where the
// processor has AVX2) leaves its frame buffer and positions as put_pcm_sample
// does, sample by sample: for granules and odd counts of either channel,
// from odd positions, up to buffer ends that cut a sample frame or a sample.
TEST(PcmLayout, OutputBatchStoresMatchSampleStores) {
    struct Case { std::uint32_t buffer_bytes; std::uint32_t channel; std::uint32_t before; std::uint32_t count; };
    const Case cases[] = {{4608, 0, 0, 576}, {4608, 1, 0, 576}, {4608, 1, 7, 575}, {4608, 0, 1100, 100},
                          {150, 0, 0, 40},   {150, 1, 3, 40},   {151, 1, 20, 40},  {4610, 0, 1, 1200},
                          {64, 1, 0, 16},    {66, 0, 0, 17},    {4608, 0, 0, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffer_bytes << " bytes, channel " << c.channel << ", " << c.before
                                        << " before, " << c.count);
        CWaveFileBuffer out(WaveFileFormat{2, 44100, c.buffer_bytes}, nullptr, true);
        std::vector<std::uint8_t> want(c.buffer_bytes);
        std::uint32_t pos[2];
        quaver::output::rewind_write_pos(pos, 2);
        for (std::uint32_t i = 0; i < c.before; ++i)
            for (std::uint32_t ch = 0; ch < 2; ++ch) {
                const auto v = static_cast<std::int16_t>(0x0101 * (i % 97) + ch);
                out.PutSample(ch, v);
                quaver::output::put_pcm_sample(want.data(), c.buffer_bytes, 2, pos, ch, v);
            }
        std::vector<std::int16_t> values(c.count);
        for (std::uint32_t j = 0; j < c.count; ++j) values[j] = static_cast<std::int16_t>(-257 * j + 0x1234);
        out.PutSamples(c.channel, values.data(), c.count);
        for (std::int16_t v : values) quaver::output::put_pcm_sample(want.data(), c.buffer_bytes, 2, pos, c.channel, v);
        EXPECT_EQ(std::memcmp(out.PcmData(), want.data(), c.buffer_bytes), 0);
        EXPECT_EQ(out.write_pos[0], pos[0]);
        EXPECT_EQ(out.write_pos[1], pos[1]);
    }
}

TEST_F(WaveFileTest, UnopenableDestinationIsAFailedOpen) {
    // A directory cannot be created as a file; nor can a path below a missing one.
    const std::string names[] = {dir, path("missing/sub.wav")};
    for (const auto& name : names) {
        shown.clear();
        CWaveFileBuffer out(WaveFileFormat{2, 44100, 4608}, name.c_str(), false);
        EXPECT_NE(out.OpenFailed(), 0) << name;
        EXPECT_FALSE(out.HasFile());
        put_frames(out, 2, 2);  // decoding may still run; nothing is written
        EXPECT_FALSE(out.Close());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Failed to open file.");
        EXPECT_EQ(shown[0].flags, static_cast<unsigned>(platform::MB_ICONWARNING));
    }
    shown.clear();
    CWaveFileBuffer none(WaveFileFormat{}, nullptr, false);
    EXPECT_NE(none.OpenFailed(), 0);
    EXPECT_TRUE(shown_text("Failed to open file."));
}

// A device that takes no data: the header cannot be written, which counts as
// a failed open, and nothing is written afterwards.
TEST_F(WaveFileTest, HeaderThatCannotBeWrittenIsAFailedOpen) {
    if (!quaver::test::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CWaveFileBuffer out(WaveFileFormat{2, 44100, 4608}, "/dev/full", false);
    EXPECT_NE(out.OpenFailed(), 0);
    EXPECT_FALSE(out.HasFile());
    put_frames(out, 1, 2);
    EXPECT_FALSE(out.Close());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Failed to write file.");
}

// Holds the process's file size limit low for one test.
class FileSizeLimit {
 public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
        rlimit low = old_;
        low.rlim_cur = bytes;
        ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &low) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    bool ok() const { return ok_; }

 private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

// A disk that fills up part way: the failure is told, later frames are still
// tried, Close reports it, and the sizes describe what the file really holds.
TEST_F(WaveFileTest, FailedWritesAreReportedAndTheFileStaysConsistent) {
    const std::string name = path("limited.wav");
    bool closed = true;
    bool write_failed = false;
    {
        FileSizeLimit limit(20000);
        if (!limit.ok()) GTEST_SKIP() << "cannot limit the file size";
        CWaveFileBuffer out(WaveFileFormat{2, 44100, 4608}, name.c_str(), false);
        ASSERT_EQ(out.OpenFailed(), 0);
        put_frames(out, 40, 2);
        write_failed = out.WriteFailed();
        closed = out.Close();
        EXPECT_FALSE(out.Close());  // asked again, the answer stays
    }
    EXPECT_TRUE(write_failed);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(shown_text("mmioAdvance() failed!"));
    for (const auto& s : shown)
        if (s.text == "mmioAdvance() failed!") {
            EXPECT_EQ(s.caption, "Wave file output error");
        }
    const auto b = quaver::test::read_file(name);
    ASSERT_GE(b.size(), 46u);
    EXPECT_LE(b.size(), 20000u);
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(le32(b, 42), b.size() - 46);
}

// An MP3 file of `frames` silent frames of one header word.
void write_mp3(const std::string& name, std::uint32_t header, int frames) {
    const auto length = quaver::stream::frame_length_of(header);
    ASSERT_GT(length.frame_size, 0);
    std::vector<std::uint8_t> frame(4 + static_cast<std::size_t>(length.frame_size), 0);
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(header >> (24 - 8 * i));
    std::vector<std::uint8_t> all;
    for (int f = 0; f < frames; ++f) all.insert(all.end(), frame.begin(), frame.end());
    quaver::test::write_file(name, all);
    ASSERT_EQ(quaver::test::read_file(name), all);
}

// The format comes from the block's first header, the channel count also from
// ChannelChoice, the destination and memory mode from the block.
TEST_F(WaveFileTest, CreateFileOutputTakesTheFormatFromTheBlock) {
    struct Case {
        const char* what; std::uint32_t header; std::int32_t choice; std::uint32_t channels;
        std::uint32_t rate; std::uint32_t frame_bytes;
    };
    const Case cases[] = {
        {"stereo 44.1k", 0xFFFB9000u, 0, 2, 44100, 4608},
        {"stereo 44.1k, left only", 0xFFFB9000u, 1, 1, 44100, 2304},
        {"stereo 48k, mix", 0xFFFB9400u, 3, 1, 48000, 2304},
        {"mono 32k", 0xFFFB98C0u, 0, 1, 32000, 2304},
        {"MPEG-2 mono 22.05k", 0xFFF380C0u, 0, 1, 22050, 1152},
        {"MPEG-2 joint stereo 24k", 0xFFF38440u, 0, 2, 24000, 2304},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mp3 = path(("in" + std::to_string(n) + ".mp3").c_str());
        const std::string wav = path(("out" + std::to_string(n++) + ".wav").c_str());
        write_mp3(mp3, c.header, 6);
        MPEG_Args block(mp3.c_str(), wav.c_str());
        ASSERT_TRUE(block.Header && block.Header->synced);
        block.ChannelChoice = c.choice;
        block.OutputMode = 2;
        {
            auto out = CreateFileOutput(block);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->OpenFailed(), 0);
            EXPECT_EQ(out->channels, c.channels);
            EXPECT_EQ(out->PcmBytes(), c.frame_bytes);
            put_frames(*out, 2, c.channels);
        }
        const auto b = quaver::test::read_file(wav);
        ASSERT_EQ(b.size(), 46u + 2 * c.frame_bytes);
        EXPECT_EQ(le16(b, 22), c.channels);
        EXPECT_EQ(le32(b, 24), c.rate);
        EXPECT_EQ(le32(b, 28), c.rate * c.channels * 2);
        EXPECT_EQ(le16(b, 32), c.channels * 2);
        EXPECT_EQ(le32(b, 42), 2 * c.frame_bytes);

        // The same block in memory mode writes nothing.
        const std::string none = path(("mem" + std::to_string(n) + ".wav").c_str());
        ASSERT_TRUE(block.SetDestination(none.c_str()));
        block.OutputMode = 3;
        auto mem = CreateFileOutput(block);
        ASSERT_NE(mem, nullptr);
        EXPECT_FALSE(mem->HasFile());
        EXPECT_EQ(mem->PcmBytes(), c.frame_bytes);
        mem.reset();
        EXPECT_FALSE(quaver::test::file_exists(none));
    }
    EXPECT_TRUE(shown.empty());
}

TEST_F(WaveFileTest, CreateFileOutputWithoutHeaderGivesNothing) {
    const std::string mp3 = path("in.mp3");
    write_mp3(mp3, 0xFFFB9000u, 3);
    MPEG_Args block(mp3.c_str(), path("out.wav").c_str());
    block.Header.reset();
    EXPECT_EQ(CreateFileOutput(block), nullptr);
}

}  // namespace

namespace {

int create_fd(const std::string& name) { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

quaver::output::WaveWriterOptions quiet_options() {
    quaver::output::WaveWriterOptions o;
    o.tell_user = false;
    o.remove_on_failure = true;
    return o;
}

}  // namespace

// The command's writer: a descriptor opened elsewhere, nothing shown. A disk
// that fills part way leaves a valid file of whole frames with true sizes and
// the system's reason; one without room for the header leaves no file.
TEST_F(WaveFileTest, WriterOnADescriptorKeepsWhatFittedAndTellsWhy) {
    const std::string name = path("fd.wav");
    {
        FileSizeLimit limit(20000);
        if (!limit.ok()) GTEST_SKIP() << "cannot limit the file size";
        CWaveFileBuffer out(WaveFileFormat{2, 44100, 4608}, platform::File::adopt_write(create_fd(name), true),
                            name.c_str(), quiet_options());
        ASSERT_EQ(out.OpenFailed(), 0);
        put_frames(out, 40, 2);
        EXPECT_TRUE(out.WriteFailed());
        EXPECT_FALSE(out.Close());
        EXPECT_EQ(out.failure(), quaver::output::WaveFailure::write);
        EXPECT_EQ(out.os_error(), EFBIG);  // what a file-size limit gives; a full disk gives ENOSPC
        EXPECT_EQ(out.samples_written() * 4, quaver::test::read_file(name).size() - 46);
    }
    EXPECT_TRUE(shown.empty()) << shown.front().text;
    const auto b = quaver::test::read_file(name);
    ASSERT_GE(b.size(), 46u);
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(le32(b, 42), b.size() - 46);
    EXPECT_EQ((b.size() - 46) % 4, 0u);

    // Not even the header fits.
    {
        FileSizeLimit limit(20);
        if (!limit.ok()) GTEST_SKIP() << "cannot limit the file size";
        CWaveFileBuffer out(WaveFileFormat{2, 44100, 4608}, platform::File::adopt_write(create_fd(name), true),
                            name.c_str(), quiet_options());
        EXPECT_EQ(out.OpenFailed(), 1);
        EXPECT_EQ(out.failure(), quaver::output::WaveFailure::header);
        EXPECT_EQ(out.os_error(), EFBIG);
    }
    EXPECT_FALSE(quaver::test::file_exists(name));
    EXPECT_TRUE(shown.empty());
}

// Into a pipe the sizes say "as long as there is"; trimming leaves out
// samples at the start and keeps a count after them, across frames.
TEST_F(WaveFileTest, WriterStreamsIntoPipesAndTrims) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::uint8_t> got;
    std::thread reader([&] {
        std::uint8_t buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    });
    quaver::output::WaveWriterOptions o = quiet_options();
    o.skip = 1000;  // inside the first frame of 1152
    o.keep = 1500;  // ends inside the third
    {
        CWaveFileBuffer out(WaveFileFormat{1, 44100, 2304}, platform::File::adopt_write(fds[1], true), "pipe", o);
        ASSERT_EQ(out.OpenFailed(), 0);
        put_frames(out, 4, 1);
        EXPECT_TRUE(out.Close());
        EXPECT_EQ(out.samples_written(), 1500u);
    }
    reader.join();
    ::close(fds[0]);
    ASSERT_EQ(got.size(), 46u + 3000u);
    EXPECT_EQ(tag(got, 0), "RIFF");
    EXPECT_EQ(le32(got, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(got, 42), 0xFFFFFFFFu);
    // Sample k of the output is sample 1000 + k of the stream.
    for (int k : {0, 151, 152, 1499}) {
        const int at = 1000 + k;
        EXPECT_EQ(static_cast<std::int16_t>(le16(got, 46 + 2 * static_cast<std::size_t>(k))), pattern(at / 1152, at % 1152, 0))
            << "sample " << k;
    }
}

namespace {

// Frames of the pattern, stereo, `per_channel` samples each, as they lie in
// the frame buffer.
std::vector<std::uint8_t> pattern_frames(int frames, int per_channel) {
    std::vector<std::uint8_t> pcm;
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < per_channel; ++i)
            for (int c = 0; c < 2; ++c) {
                const auto v = static_cast<std::uint16_t>(pattern(f, i, c));
                pcm.push_back(static_cast<std::uint8_t>(v));
                pcm.push_back(static_cast<std::uint8_t>(v >> 8));
            }
    return pcm;
}

// Writes `pcm` (frames of `frame_bytes`) as pieces of `sizes` frames,
// placed in order and written last piece first, and closes the file (its
// Close() repeats the answer).
std::unique_ptr<CWaveFileBuffer> write_placed_pieces(const std::string& name, const quaver::output::WaveWriterOptions& o,
                                                     const std::vector<std::uint8_t>& pcm, std::uint32_t frame_bytes,
                                                     const std::vector<std::size_t>& sizes) {
    auto kept = std::make_unique<CWaveFileBuffer>(WaveFileFormat{2, 44100, 4608},
                                                  platform::File::adopt_write(create_fd(name), true), name.c_str(), o);
    CWaveFileBuffer& out = *kept;
    EXPECT_TRUE(out.can_place());
    std::vector<quaver::output::WavePlace> places;
    std::vector<const std::uint8_t*> starts;
    std::size_t frame = 0;
    for (const std::size_t n : sizes) {
        const std::vector<std::uint32_t> bytes(n, frame_bytes);
        places.push_back(out.place_pcm(bytes.data(), n));
        starts.push_back(pcm.data() + frame * frame_bytes);
        frame += n;
    }
    for (std::size_t k = places.size(); k-- > 0;) out.write_placed(places[k], starts[k]);
    out.Close();
    return kept;
}

}  // namespace

// PCM placed piece by piece and written in any order makes the file that writing it in order makes: the same samples left out
// at the start and the end, the same sizes.
TEST_F(WaveFileTest, PlacedPiecesMakeTheFileOfWritesInOrder) {
    constexpr std::uint32_t kFrameBytes = 4608;
    const std::vector<std::uint8_t> pcm = pattern_frames(12, 1152);
    struct Case {
        std::uint64_t skip, keep;
    };
    for (const Case c : {Case{0, UINT64_MAX}, Case{1000, UINT64_MAX}, Case{2257, 9000}, Case{5000, 10}, Case{20000, 5}}) {
        SCOPED_TRACE(std::to_string(c.skip) + " " + std::to_string(c.keep));
        quaver::output::WaveWriterOptions o = quiet_options();
        o.skip = c.skip;
        o.keep = c.keep;
        const std::string in_order = path("in_order.wav"), placed = path("placed.wav");
        {
            CWaveFileBuffer out(WaveFileFormat{2, 44100, kFrameBytes},
                                platform::File::adopt_write(create_fd(in_order), true), in_order.c_str(), o);
            for (std::size_t f = 0; f < 12; ++f) out.write_pcm(pcm.data() + f * kFrameBytes, kFrameBytes);
            ASSERT_TRUE(out.Close());
        }
        ASSERT_TRUE(write_placed_pieces(placed, o, pcm, kFrameBytes, {1, 3, 5, 3})->Close());
        EXPECT_EQ(quaver::test::read_file(placed), quaver::test::read_file(in_order));
    }
    EXPECT_TRUE(shown.empty());

    // A pipe cannot be written by position.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CWaveFileBuffer piped(WaveFileFormat{2, 44100, kFrameBytes}, platform::File::adopt_write(fds[1], true), "pipe",
                          quiet_options());
    EXPECT_FALSE(piped.can_place());
    ::close(fds[0]);
}

// A disk that fills while pieces are written out of order: the file ends
// with the whole samples in front of the first byte that did not go in,
// whatever went in behind it, with true sizes and the system's reason.
TEST_F(WaveFileTest, PlacedPiecesOnAFullDiskLeaveTheStartOfTheAudio) {
    constexpr std::uint32_t kFrameBytes = 4608;
    const std::vector<std::uint8_t> pcm = pattern_frames(12, 1152);
    const std::string name = path("full.wav");
    std::unique_ptr<CWaveFileBuffer> out;
    {
        FileSizeLimit limit(20001);
        if (!limit.ok()) GTEST_SKIP() << "cannot limit the file size";
        out = write_placed_pieces(name, quiet_options(), pcm, kFrameBytes, {2, 2, 2, 2, 2, 2});
    }
    EXPECT_FALSE(out->Close());
    EXPECT_EQ(out->failure(), quaver::output::WaveFailure::write);
    EXPECT_EQ(out->os_error(), EFBIG);
    const auto b = quaver::test::read_file(name);
    ASSERT_GE(b.size(), 46u);
    EXPECT_EQ(b.size(), 46u + (20001u - 46u) / 4 * 4);
    EXPECT_EQ(out->samples_written() * 4, b.size() - 46);
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(le32(b, 42), b.size() - 46);
    EXPECT_TRUE(std::equal(b.begin() + 46, b.end(), pcm.begin()));
    EXPECT_TRUE(shown.empty());
}

// A one-channel source made two: every sample of channel 0 lands in both
// channels, whether it comes as 16 bits, one at a time or as floats.
TEST(PcmLayout, MonoToBothFillsBothChannels) {
    using quaver::output::SampleEncoding;
    for (const SampleEncoding e : {SampleEncoding::s16, SampleEncoding::f32, SampleEncoding::s24}) {
        SCOPED_TRACE(static_cast<int>(e));
        const WaveFileFormat f =
            quaver::output::mono_to_both(quaver::output::with_encoding(WaveFileFormat{1, 44100, 2 * 40}, e));
        ASSERT_EQ(f.channels, 2u);
        const std::uint32_t bytes = quaver::output::sample_bytes(e);
        ASSERT_EQ(f.buffer_bytes, 2 * 40 * bytes);
        CWaveFileBuffer out(f, nullptr, true);
        std::int16_t s16[40];
        float floats[40];
        for (int i = 0; i < 40; ++i) {
            s16[i] = static_cast<std::int16_t>(i * 811 - 16000);
            floats[i] = static_cast<float>(s16[i]) / 32768.0f;
        }
        out.PutSample(0, s16[0]);
        out.PutSamples(0, s16 + 1, 19);
        out.PutFloatSamples(0, floats + 20, 20);
        // Reference: the same samples put into a two-channel buffer, channel by channel.
        CWaveFileBuffer ref(quaver::output::with_encoding(WaveFileFormat{2, 44100, 2 * 2 * 40}, e), nullptr, true);
        for (std::uint32_t c = 0; c < 2; ++c) ref.PutFloatSamples(c, floats, 40);
        EXPECT_EQ(std::memcmp(out.PcmData(), ref.PcmData(), f.buffer_bytes), 0);
        EXPECT_EQ(out.write_pos[0], f.buffer_bytes);
    }
}

// Float to 24 and 32 bits: scaled by 2^23 or 2^31, rounded to the nearest
// (ties to even), clipped at full scale, NaN silent.
TEST(WideSamples, FloatsAreScaledRoundedAndClipped) {
    using quaver::output::to_pcm24;
    using quaver::output::to_pcm32;
    struct Case { float x; std::int32_t s24; std::int32_t s32; };
    constexpr float k24 = 1.0f / 8388608.0f;  // one step of 24 bits
    const Case cases[] = {
        {0.0f, 0, 0},
        {-0.0f, 0, 0},
        {0.5f, 4194304, 1073741824},
        {-0.5f, -4194304, -1073741824},
        {0.4f * k24, 0, 102},               // 0.4 of a 24-bit step rounds down
        {0.6f * k24, 1, 154},               // 0.6 up (154 = 0.6 * 256, rounded)
        {0.5f * k24, 0, 128},               // a tie goes to the even neighbour
        {1.5f * k24, 2, 384},
        {-1.5f * k24, -2, -384},
        {1.0f - k24, 8388607, 2147483392},  // the largest 24-bit value
        {1.0f, 8388607, INT32_MAX},         // full scale: clipped
        {-1.0f, -8388608, INT32_MIN},       // exactly the most negative
        {1.7f, 8388607, INT32_MAX},
        {-3.0e9f, -8388608, INT32_MIN},
        {std::numeric_limits<float>::infinity(), 8388607, INT32_MAX},
        {-std::numeric_limits<float>::infinity(), -8388608, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x);
        EXPECT_EQ(to_pcm24(c.x), c.s24);
        EXPECT_EQ(to_pcm32(c.x), c.s32);
    }
}

// 24- and 32-bit files: WAVE_FORMAT_EXTENSIBLE (40-byte "fmt ", PCM
// sub-format, the speakers of one or two channels), samples packed little-
// endian and interleaved; to a pipe, the same header with the largest sizes.
TEST_F(WaveFileTest, WideIntegerFilesHaveTheExtensibleHeader) {
    using quaver::output::SampleEncoding;
    struct Case { SampleEncoding encoding; std::uint32_t bytes; std::uint32_t channels; std::uint32_t mask; };
    const Case cases[] = {
        {SampleEncoding::s24, 3, 2, 0x3}, {SampleEncoding::s24, 3, 1, 0x4},
        {SampleEncoding::s32, 4, 2, 0x3}, {SampleEncoding::s32, 4, 1, 0x4},
    };
    const float values[3] = {0.25f, -1.0f, 2.0f};  // 2.0 is clipped
    const std::int32_t s24[3] = {0x200000, -0x800000, 0x7FFFFF};
    const std::int32_t s32[3] = {0x20000000, INT32_MIN, INT32_MAX};
    for (const Case& c : cases) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.bytes * 8 << " bits, " << c.channels << " channels"
                                            << (pipe ? ", pipe" : ""));
            const WaveFileFormat format =
                quaver::output::with_encoding(WaveFileFormat{c.channels, 48000, 2 * c.channels * 3}, c.encoding);
            ASSERT_EQ(format.buffer_bytes, c.bytes * c.channels * 3);
            const std::string name = path("wide.wav");
            std::vector<std::uint8_t> b;
            int fds[2] = {-1, -1};
            std::thread reader;
            if (pipe) {
                ASSERT_EQ(::pipe(fds), 0);
                reader = std::thread([&] {
                    std::uint8_t buf[256];
                    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) b.insert(b.end(), buf, buf + n);
                });
            }
            {
                auto out = pipe ? std::make_unique<CWaveFileBuffer>(format, platform::File::adopt_write(fds[1], true),
                                                                    "pipe", quiet_options())
                                : std::make_unique<CWaveFileBuffer>(format, name.c_str(), false);
                ASSERT_EQ(out->OpenFailed(), 0);
                ASSERT_NE(out->float_sink(), nullptr);
                for (std::uint32_t ch = 0; ch < c.channels; ++ch) out->PutFloatSamples(ch, values, 3);
                out->Commit(COMMIT_FRAME);
                EXPECT_TRUE(out->Close());
                EXPECT_EQ(out->samples_written(), 3u);
            }
            if (pipe) {
                reader.join();
                ::close(fds[0]);
            } else {
                b = quaver::test::read_file(name);
            }
            const std::uint32_t data = 3 * c.channels * c.bytes;
            // An odd data chunk is padded to an even length where the sizes are written back.
            ASSERT_EQ(b.size(), 68u + data + (pipe ? 0 : data & 1u));
            EXPECT_EQ(tag(b, 0), "RIFF");
            EXPECT_EQ(le32(b, 4), pipe ? 0xFFFFFFFFu : 60u + data + (data & 1u));
            EXPECT_EQ(tag(b, 8), "WAVE");
            EXPECT_EQ(tag(b, 12), "fmt ");
            EXPECT_EQ(le32(b, 16), 40u);
            EXPECT_EQ(le16(b, 20), 0xFFFEu);
            EXPECT_EQ(le16(b, 22), c.channels);
            EXPECT_EQ(le32(b, 24), 48000u);
            EXPECT_EQ(le32(b, 28), 48000u * c.channels * c.bytes);
            EXPECT_EQ(le16(b, 32), c.channels * c.bytes);
            EXPECT_EQ(le16(b, 34), 8 * c.bytes);
            EXPECT_EQ(le16(b, 36), 22u);
            EXPECT_EQ(le16(b, 38), 8 * c.bytes);
            EXPECT_EQ(le32(b, 40), c.mask);
            const std::vector<std::uint8_t> guid(b.begin() + 44, b.begin() + 60);
            EXPECT_EQ(guid, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B,
                                                       0x71}));
            EXPECT_EQ(tag(b, 60), "data");
            EXPECT_EQ(le32(b, 64), pipe ? 0xFFFFFFFFu : data);
            std::size_t at = 68;
            for (int i = 0; i < 3; ++i) {
                for (std::uint32_t ch = 0; ch < c.channels; ++ch, at += c.bytes) {
                    const std::int32_t want = c.bytes == 3 ? s24[i] : s32[i];
                    for (std::uint32_t k = 0; k < c.bytes; ++k)
                        EXPECT_EQ(b[at + k], static_cast<std::uint8_t>(static_cast<std::uint32_t>(want) >> (8 * k)))
                            << "sample " << i << " channel " << ch << " byte " << k;
                }
            }
        }
    }
    EXPECT_TRUE(shown.empty());
}
