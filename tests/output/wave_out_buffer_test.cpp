// SPDX-License-Identifier: MIT
// The sound-device output against the scripted device: what reaches the
// device and when, seeks, stops, the hook, WAVE sources, and a device that
// never hands a buffer back.

#include "output/wave_out_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/scripted_sound.h"
#include "platform/sound.h"
#include "stream/args.h"
#include "support/message_boxes.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace {

namespace platform = quaver::platform;
namespace script = platform::scripted_sound;
using quaver::test::data_path;

// One channel at 44.1 kHz: 2,304 PCM bytes per frame, 73,728 per device buffer.
constexpr const char* kMono44 = "l3_44k_mono_64_cbr.mp3";
// 1,152 samples of two bytes each, which is why the loops below run to kFrameBytes / 2.
constexpr std::uint32_t kFrameBytes = 2304;
constexpr std::uint32_t kBufferBytes = 32 * kFrameBytes;

std::atomic<int> hook_calls{0};
void counting_hook(unsigned char*, unsigned bytes) {
    EXPECT_EQ(bytes, kBufferBytes);  // only full buffers are sent by a commit
    ++hook_calls;
}

// The two answers the reset-family check can give. They choose how Discard and a stop empty the
// queue: by resetting the device at once, or by letting it run on.
bool answer_yes() { return true; }
bool answer_no() { return false; }

// Frame f holds the sample value f + 1 throughout, so the device's log shows
// which frames it played.
std::vector<std::uint8_t> frames_pcm(int first, int count) {
    // Adding one to the frame number keeps frame 0 apart from zero padding. frames_pcm(100, 31)
    // gives the values 101 to 131 in 71,424 bytes, low byte first, as the device log stores them.
    std::vector<std::uint8_t> v;
    for (int f = first; f < first + count; ++f)
        for (std::uint32_t i = 0; i < kFrameBytes / 2; ++i) quaver::test::put_le16(v, static_cast<std::uint16_t>(f + 1));
    return v;
}

class WaveOutTest : public ::testing::Test {
 protected:
    // The scripted device must be chosen before a test opens an output. The waits are saved ahead
    // of the assertion, so TearDown has valid values to put back even when the stream did not sync
    // and the test body is skipped.
    void SetUp() override {
        script::reset_log();
        platform::set_sound_device("scripted");
        hook_calls = 0;
        hook = nullptr;
        saved_waits = quaver::output::wave_out_waits();
        block = std::make_unique<MPEG_Args>(data_path(kMono44).c_str(), "");
        ASSERT_TRUE(block->Header->synced);
    }
    // Waits, check and device are process-wide settings that would leak into later tests. Outputs
    // local to a test body are already destroyed by now, so they closed while the scripted device
    // was still selected.
    void TearDown() override {
        quaver::output::set_wave_out_waits(saved_waits);
        platform::set_reset_family_check(nullptr);
        platform::set_sound_device("default");
    }
    // Short waits, for devices that are held on purpose.
    void short_waits() { quaver::output::set_wave_out_waits({100, 50, 5, 2}); }

    // For tests that expect the device to open; the open-failure test calls CreateDeviceOutput
    // itself. The hook member has to be set before this call.
    std::unique_ptr<CWaveOutBuffer> open() {
        auto out = CreateDeviceOutput(*block, hook);
        EXPECT_NE(out, nullptr);
        EXPECT_EQ(out->OpenFailed(), 0);
        return out;
    }
    // Feeds whole mono frames, one commit per frame. With writes given, entry i holds the number
    // of buffers the device had received after commit i + 1, which ties each send to the commit
    // that caused it.
    static void put_frames(CWaveOutBuffer& out, int first, int count, std::vector<std::size_t>* writes = nullptr) {
        for (int f = first; f < first + count; ++f) {
            for (std::uint32_t i = 0; i < kFrameBytes / 2; ++i) out.PutSample(0, static_cast<std::int16_t>(f + 1));
            out.Commit(COMMIT_FRAME);
            if (writes) writes->push_back(script::log().written.size());
        }
    }

    std::atomic<EqualizeFunc> hook{nullptr};
    std::unique_ptr<MPEG_Args> block;
    quaver::output::WaveOutWaits saved_waits;
};

struct ProtocolCase {
    int frames;
    int first_write_at;       // commit after which the device first got buffers (0: only at the end)
    std::size_t writes_then;  // buffers it had then
    std::vector<std::uint32_t> written;  // the length of each buffer sent
    int hooked;               // buffers offered to the hook
};

TEST_F(WaveOutTest, BuffersReachTheDeviceAtTheRightCommitsAndEndWithTheLastFrame) {
    const ProtocolCase kCases[] = {
        {31, 0, 0, {31 * kFrameBytes}, 0},                 // only the destructor sends: the 31 frames
        {40, 0, 0, {kBufferBytes, 8 * kFrameBytes}, 0},    // the held-back first, then the 8 frames after it
        {64, 64, 2, {kBufferBytes, kBufferBytes}, 2},      // both at once at the 64th; nothing more at the end
        {96, 64, 2, {kBufferBytes, kBufferBytes, kBufferBytes}, 3},  // the third at the 96th
        {97, 64, 2, {kBufferBytes, kBufferBytes, kBufferBytes, kFrameBytes}, 3},
    };
    hook = counting_hook;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.frames);
        script::reset_log();
        hook_calls = 0;
        std::vector<std::size_t> writes;
        {
            auto out = open();
            put_frames(*out, 0, c.frames, &writes);
            EXPECT_EQ(hook_calls, c.hooked);
        }
        const auto log = script::log();
        int first = 0;
        for (std::size_t i = 0; i < writes.size() && first == 0; ++i)
            if (writes[i] != 0) first = static_cast<int>(i) + 1;
        EXPECT_EQ(first, c.first_write_at);
        if (first != 0) {
            EXPECT_EQ(writes[first - 1], c.writes_then);
        }
        if (c.frames == 96) {
            EXPECT_EQ(writes[95], 3u);
        }
        EXPECT_EQ(log.written, c.written);
        EXPECT_EQ(hook_calls, c.hooked);  // the destructor's buffers never pass the hook

        // The frames and nothing after them.
        EXPECT_TRUE(log.played == frames_pcm(0, c.frames));
        EXPECT_EQ(log.format.nChannels, 1);
        EXPECT_EQ(log.format.nSamplesPerSec, 44100u);
        EXPECT_EQ(log.closes, 1);
    }
}

TEST_F(WaveOutTest, TwoChannelBufferInterleavesAndEndsWithTheLastWholeSampleFrame) {
    auto stereo = std::make_unique<MPEG_Args>(data_path("l3_44k_js_128_cbr.mp3").c_str(), "");
    for (const bool reused : {false, true}) {
        SCOPED_TRACE(reused);
        script::reset_log();
        {
            auto out = CreateDeviceOutput(*stereo, hook);
            ASSERT_EQ(out->buffer_bytes, 2 * kBufferBytes);
            if (reused) {
                // Three full buffers of 0x5555: the fill buffer is then one
                // the device played, its bytes still there.
                for (int f = 0; f < 96; ++f) {
                    for (std::uint32_t i = 0; i < kFrameBytes / 2; ++i) {
                        out->PutSample(0, 0x5555);
                        out->PutSample(1, 0x5555);
                    }
                    out->Commit(COMMIT_FRAME);
                }
            }
            out->PutSample(0, 0x1234);
            out->PutSample(1, -2);
            out->PutSample(0, 7);  // without its right-hand sample: not a sample frame
            out->Commit(COMMIT_FRAME);
        }
        const auto log = script::log();
        const std::size_t before = reused ? 3 * 2 * kBufferBytes : 0;
        ASSERT_EQ(log.played.size(), before + 4);
        const std::vector<std::uint8_t> tail(log.played.begin() + before, log.played.end());
        EXPECT_EQ(tail, (std::vector<std::uint8_t>{0x34, 0x12, 0xFE, 0xFF}));
    }
}

TEST_F(WaveOutTest, SeekOutsideTheResetFamilyWaitsForTheQueuedAudio) {
    platform::set_reset_family_check(answer_no);
    {
        auto out = open();
        put_frames(*out, 0, 64);  // two buffers queued
        out->Discard();
        // The queued audio was played out before Discard returned.
        EXPECT_EQ(script::log().played.size(), 2 * kBufferBytes);
        EXPECT_EQ(script::log().resets, 0);
        put_frames(*out, 100, 31);
    }
    auto expected = frames_pcm(0, 64);
    const auto after = frames_pcm(100, 31);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_TRUE(script::log().played == expected);
}

TEST_F(WaveOutTest, SeekInsideTheResetFamilyDropsTheQueueAtOnce) {
    platform::set_reset_family_check(answer_yes);
    script::hold(true);
    {
        auto out = open();
        put_frames(*out, 0, 64);
        out->Discard();  // returns without waiting: the reset handed both back
        EXPECT_EQ(script::log().resets, 1);
        script::hold(false);
        put_frames(*out, 100, 31);
    }
    EXPECT_TRUE(script::log().played == frames_pcm(100, 31));  // nothing from before the seek
}

TEST_F(WaveOutTest, StopWithAFullQueueSilencesItOrResetsAtOnce) {
    short_waits();
    for (const bool immediate : {false, true}) {
        SCOPED_TRACE(immediate);
        platform::set_reset_family_check(immediate ? answer_yes : answer_no);
        script::reset_log();
        script::hold(true);
        auto out = open();
        put_frames(*out, 0, 64);
        out->RequestStop();
        // The destructor runs on a second thread because it waits for the device, and this thread
        // must release the device meanwhile. The lambda captures out by reference, so out must
        // stay alive until get returns.
        auto ending = std::async(std::launch::async, [&] { out.reset(); });
        if (!immediate) {
            // Let the destructor mark the queue silent, then let the device move.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            script::hold(false);
        }
        // Joins the destructor's thread; the log is final only after this.
        ending.get();
        const auto log = script::log();
        EXPECT_EQ(log.resets, 1);
        EXPECT_EQ(log.closes, 1);
        if (immediate) {
            // The device stays held throughout this pass and the reset empties the queue, so
            // nothing at all is played.
            EXPECT_TRUE(log.played.empty());
        } else {
            // At most the piece the device had taken before the stop is heard.
            std::size_t audible = 0;
            for (std::size_t i = 0; i < log.played.size(); ++i)
                if (log.played[i] != 0) audible = i + 1;
            EXPECT_LE(audible, 882u * 2);
        }
    }
}

TEST_F(WaveOutTest, DeviceThatNeverHandsBuffersBackDoesNotHangTheEnd) {
    short_waits();
    script::hold(true);
    {
        auto out = open();
        // The 96th commit waits for the first buffer in vain; the waits end and
        // the queued buffers are kept aside instead of being refilled.
        put_frames(*out, 0, 160);
        // 160 frames make five full buffers: two go out at the 64th commit and one each at the
        // 96th, 128th and 160th. All five must arrive although none came back.
        EXPECT_EQ(script::log().written.size(), 5u);
        // Seeking while nothing is returned must also end once the waits run out, and the
        // destructor follows with the device still held.
        out->Discard();
    }
    const auto log = script::log();
    EXPECT_GE(log.resets, 1);  // after the refused closes
    EXPECT_EQ(log.closes, 1);
    EXPECT_TRUE(log.played.empty());
}

TEST_F(WaveOutTest, OpenFailureIsReportedAndTheOutputStillEndsCleanly) {
    // Set before the output is created, since the device is opened during creation. The caller
    // still gets an object and learns of the failure from OpenFailed, and the slot stays null.
    script::fail_open(true);
    auto out = CreateDeviceOutput(*block, hook);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->OpenFailed(), 1);
    EXPECT_EQ(*block->WaveOutSlot, nullptr);
    out.reset();
    EXPECT_EQ(script::log().opens, 0);
}

TEST_F(WaveOutTest, DeviceHandleLivesInTheBlocksSlotWhileOpen) {
    auto out = open();
    EXPECT_NE(*block->WaveOutSlot, nullptr);
    // Pause and restart go through the slot's handle and not through the output object, so the
    // handle there must be usable from creation until the output is destroyed, which sets it back
    // to null.
    EXPECT_EQ(platform::wave_out_pause(*block->WaveOutSlot), platform::MMSYSERR_NOERROR);
    EXPECT_EQ(platform::wave_out_restart(*block->WaveOutSlot), platform::MMSYSERR_NOERROR);
    out.reset();
    EXPECT_EQ(*block->WaveOutSlot, nullptr);
}

// WAVE playback: whole buffers from a file or the CD-chunk callback.
constexpr std::uint32_t kWaveBuffer = 2 * 37632;

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // Values run from 1 to 251 and are never 0, so silence cannot pass for data. 251 does not
    // divide the buffer size, so a repeated or swapped buffer would not match either.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251 + 1);
    return v;
}

// Reads and commits until a read delivers nothing, then destroys the output before taking the log,
// because the destructor still sends a last buffer. The file remains with args.
std::vector<std::uint8_t> play_wave(WAVE_Args& args) {
    std::atomic<EqualizeFunc> no_hook{nullptr};
    auto out = CreateWaveDeviceOutput(args, no_hook);
    EXPECT_EQ(out->OpenFailed(), 0);
    while (out->ReadFromFile(args.SourceFile.get()) > 0) out->Commit(COMMIT_BUFFER);
    out.reset();
    return script::log().played;
}

TEST_F(WaveOutTest, WaveDataIsPlayedAndNothingAfterTheDataChunk) {
    const auto data = counting_bytes(100000);
    const std::string path = quaver::test::WaveBuilder()
                                 .fmt(2, 44100)
                                 .chunk("data", data)
                                 .chunk("LIST", std::vector<std::uint8_t>(3000, 0x55))
                                 .write("trailing.wav");
    WAVE_Args args(path.c_str());
    ASSERT_NE(args.SourceFile, nullptr);
    // A full buffer, then one with the rest of the data alone: neither the
    // trailing chunk nor a silent buffer follows.
    EXPECT_TRUE(play_wave(args) == data);
    EXPECT_EQ(script::log().written, (std::vector<std::uint32_t>{kWaveBuffer, 100000 - kWaveBuffer}));
    EXPECT_EQ(script::log().format.nSamplesPerSec, 44100u);
}

TEST_F(WaveOutTest, WaveReadAfterASeekStillStopsAtTheEndOfTheData) {
    const auto data = counting_bytes(176400 + 1000);
    const std::string path = quaver::test::WaveBuilder()
                                 .fmt(2, 44100)
                                 .chunk("data", data)
                                 .chunk("LIST", std::vector<std::uint8_t>(5000, 0x55))
                                 .write("seek.wav");
    WAVE_Args args(path.c_str());
    args.SeekToSecond(1);
    EXPECT_TRUE(play_wave(args) == std::vector<std::uint8_t>(data.begin() + 176400, data.end()));
}

TEST_F(WaveOutTest, WaveFormatsTheDeviceCannotPlayAreRefusedWithAMessage) {
    struct Case {
        std::uint16_t channels, bits;
    };
    // Two cases fail on the channel count and two on the sample size, each with the other value
    // playable.
    for (const Case c : {Case{3, 16}, Case{6, 16}, Case{2, 8}, Case{1, 24}}) {
        SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.bits << "bit");
        std::vector<std::uint8_t> fmt;
        quaver::test::put_le16(fmt, 1);
        quaver::test::put_le16(fmt, c.channels);
        quaver::test::put_le32(fmt, 44100);
        // Byte rate and block size are computed to agree with the channels and bits, so that those
        // two are the only reason to refuse. Six channels at 16 bits give 529,200 bytes per second
        // and 12 per block.
        quaver::test::put_le32(fmt, 44100u * c.channels * c.bits / 8);
        quaver::test::put_le16(fmt, static_cast<std::uint16_t>(c.channels * c.bits / 8));
        quaver::test::put_le16(fmt, c.bits);
        const std::string path = quaver::test::WaveBuilder().chunk("fmt ", fmt).chunk("data", counting_bytes(600)).write("odd.wav");
        WAVE_Args args(path.c_str());
        // Must exist before the output is created, since the message appears during creation. A
        // new catcher for each case means exactly one text is expected.
        quaver::test::BoxCatcher boxes;
        std::atomic<EqualizeFunc> no_hook{nullptr};
        auto out = CreateWaveDeviceOutput(args, no_hook);
        EXPECT_EQ(out->OpenFailed(), 1);
        EXPECT_EQ(boxes.texts(), (std::vector<std::string>{quaver::output::kWaveFormatRefused}));
        out.reset();
    }
    EXPECT_EQ(script::log().opens, 0);
}

// Delivers half of what is asked and reports that count. The check for zeros matters because the
// undelivered half is played as it stands.
std::int32_t half_source(unsigned char* buffer, unsigned size) {
    for (unsigned i = 0; i < size; ++i) EXPECT_EQ(buffer[i], 0) << "the source gets a zeroed buffer";
    std::memset(buffer, 9, size / 2);
    return static_cast<std::int32_t>(size / 2);
}

// Three bytes: a sample frame and a half of two-channel audio.
std::int32_t odd_source(unsigned char* buffer, unsigned) {
    std::memset(buffer, 7, 3);
    return 3;
}

TEST_F(WaveOutTest, CdSourceBufferGoesOutWithWhatTheSourceDelivered) {
    WAVE_Args args(nullptr);
    std::atomic<EqualizeFunc> no_hook{nullptr};
    auto out = CreateWaveDeviceOutput(args, no_hook);
    EXPECT_EQ(out->ReadFromSource(nullptr), 0u);
    EXPECT_EQ(out->ReadFromSource(half_source), kWaveBuffer / 2);
    out->Commit(COMMIT_BUFFER);
    // A frame begun is completed with silence.
    EXPECT_EQ(out->ReadFromSource(odd_source), 3u);
    out->Commit(COMMIT_BUFFER);
    out.reset();
    auto expected = std::vector<std::uint8_t>(kWaveBuffer / 2, 9);
    expected.insert(expected.end(), {7, 7, 7, 0});
    EXPECT_TRUE(script::log().played == expected);  // and no silent buffer after them
    EXPECT_EQ(script::log().written, (std::vector<std::uint32_t>{kWaveBuffer / 2, 4}));
}

}  // namespace
