// SPDX-License-Identifier: MIT
// Playing through the sound device (the scripted one): mp3Worker in the
// device modes and wavePlay, with pause, seek and stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/run_control.h"
#include "engine_test_util.h"
#include "output/wave_out_buffer.h"
#include "platform/scripted_sound.h"
#include "platform/sound.h"
#include "stream/args.h"
#include "support/message_boxes.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

namespace script = platform::scripted_sound;

// 60 s, one channel, 22.05 kHz: 36,864 bytes per device buffer, many buffers.
constexpr const char* kLong = "corpus/l3_22k_mono_24_long60s.mp3";

class PlaybackTest : public ::testing::Test {
 protected:
    void SetUp() override {
        script::reset_log();
        platform::set_sound_device("scripted");
        saved_waits = output::wave_out_waits();
    }
    void TearDown() override {
        output::set_wave_out_waits(saved_waits);
        platform::set_reset_family_check(nullptr);
        platform::set_sound_device("default");
        IniGetNextCdChunkFunc(nullptr);
        IniEqualizeFunc(nullptr);
        mp3Worker_Exit(0);
    }
    std::unique_ptr<MPEG_Args> open_block(const char* name) {
        auto block = std::make_unique<MPEG_Args>(data_path(name).c_str(), "");
        EXPECT_TRUE(block->Header->synced) << name;
        block->Mutex = platform::create_mutex("m");
        block->NotifyWindow = messages.window;
        block->OutputMode = 0;
        return block;
    }
    MessageLog messages;
    output::WaveOutWaits saved_waits;
};

// What the device played is `expected`, byte for byte: no silence after the
// audio (the last buffer goes out with what it holds).
void expect_played(const std::vector<std::uint8_t>& played, const std::vector<std::uint8_t>& expected) {
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
}

TEST_F(PlaybackTest, DeviceModesPlayExactlyTheConvertedPcm) {
    for (const char* name : {"l3_44k_js_128_cbr.mp3", kLong}) {
        SCOPED_TRACE(name);
        script::reset_log();
        const auto pcm = convert_to_pcm(name);
        auto block = open_block(name);
        EXPECT_EQ(run_worker(*block, messages), 0u);
        expect_played(script::log().played, pcm);
        EXPECT_EQ(messages.kinds().back(), WM_MP3_FINISHED);
        EXPECT_TRUE(block->Finished);
        messages.got.clear();
    }
}

TEST_F(PlaybackTest, PausedWorkerDecodesNothingUntilResumed) {
    auto block = open_block(kLong);
    const auto pcm = convert_to_pcm(kLong);
    auto thread = platform::Thread::start(engine::mp3_worker_proc, block.get());
    messages.pump_while([&] { return block->Stream->frame_index < 300 && !thread->finished(); }, 1);
    // Pausing as a player does: the thread hold, then the device.
    thread->hold();
    messages.pump_while([&] { return !thread->waiting_at_checkpoint() && !thread->finished(); }, 1);
    ASSERT_FALSE(thread->finished());
    ASSERT_EQ(platform::wave_out_pause(*block->WaveOutSlot), platform::MMSYSERR_NOERROR);
    const std::int32_t held_at = block->Stream->frame_index;
    const std::size_t played = script::log().played.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(block->Stream->frame_index, held_at);
    EXPECT_EQ(script::log().played.size(), played);
    ASSERT_EQ(platform::wave_out_restart(*block->WaveOutSlot), platform::MMSYSERR_NOERROR);
    thread->resume();
    EXPECT_EQ(finish_worker(*thread, messages), 0u);
    expect_played(script::log().played, pcm);  // nothing lost or doubled
}

// Held while it waits for a paused device, the worker neither gives the
// buffer up when the wait runs out nor decodes on; it picks up on resume.
TEST_F(PlaybackTest, PauseLongerThanTheDeviceWaitLosesNothing) {
    output::set_wave_out_waits({100, 50, 5, 2});
    auto block = open_block(kLong);
    const auto pcm = convert_to_pcm(kLong);
    script::hold(true);  // the device keeps what it gets: the third buffer's wait cannot end
    auto thread = platform::Thread::start(engine::mp3_worker_proc, block.get());
    messages.pump_while([&] { return messages.got.empty(); }, 1);  // WM_MP3_STARTED: the device is open
    const platform::WaveOutHandle device = *block->WaveOutSlot;
    messages.pump_while([&] { return script::log().written.size() < 3 && !thread->finished(); }, 1);
    thread->hold();
    ASSERT_EQ(platform::wave_out_pause(device), platform::MMSYSERR_NOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto written = script::log().written.size();
    const std::int32_t frame = block->Stream->frame_index;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // four of the device waits
    EXPECT_EQ(script::log().written.size(), written);
    EXPECT_EQ(block->Stream->frame_index, frame);
    ASSERT_EQ(platform::wave_out_restart(device), platform::MMSYSERR_NOERROR);
    script::hold(false);
    thread->resume();
    EXPECT_EQ(finish_worker(*thread, messages), 0u);
    expect_played(script::log().played, pcm);
}

TEST_F(PlaybackTest, SeekDuringPlaybackSkipsAhead) {
    auto block = open_block(kLong);
    const auto pcm = convert_to_pcm(kLong);
    bool sought = false;
    // The frame length is read before the worker starts rewriting the header.
    const float ms_per_frame = block->Header->ms_per_frame();
    auto thread = platform::Thread::start(engine::mp3_worker_proc, block.get());
    messages.pump_while([&] {
        if (!sought && block->Stream->frame_index >= 200) {
            block->SeekTarget = static_cast<std::uint32_t>(50000.0f / ms_per_frame);
            block->SeekRequest = true;
            sought = true;
        }
        return !thread->finished();
    }, 1);
    thread->join(platform::kInfinite);
    messages.queue.pump();
    EXPECT_EQ(thread->exit_code(), 0u);
    const auto kinds = messages.kinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), WM_MP3_SEEKED), kinds.end());
    EXPECT_EQ(kinds.back(), WM_MP3_FINISHED);
    // About 10 s of the 60 after the seek, plus what came before it.
    EXPECT_LT(script::log().played.size(), pcm.size() / 2);
}

TEST_F(PlaybackTest, StopWithAFullQueueOnADeviceThatDoesNotMove) {
    output::set_wave_out_waits({100, 50, 5, 2});
    script::hold(true);
    auto block = open_block(kLong);
    auto thread = platform::Thread::start(engine::mp3_worker_proc, block.get());
    // Three buffers sent: the worker waits for the device in vain.
    messages.pump_while([&] { return script::log().written.size() < 3; }, 1);
    block->Mutex->wait(platform::kInfinite);
    block->StopRequest = true;
    block->Mutex->release();
    EXPECT_EQ(finish_worker(*thread, messages), 0u);
    EXPECT_EQ(messages.kinds().back(), WM_MP3_STOPPED);
    EXPECT_FALSE(block->Finished);
    const auto log = script::log();
    EXPECT_TRUE(log.played.empty());
    EXPECT_EQ(log.resets, 1);
    EXPECT_EQ(log.closes, 1);
    EXPECT_EQ(*block->WaveOutSlot, nullptr);
}

TEST_F(PlaybackTest, DeviceThatCannotOpenEndsWithFinishedOne) {
    script::fail_open(true);
    auto block = open_block(kFile44);
    EXPECT_EQ(run_worker(*block, messages), 1u);
    EXPECT_EQ(messages.got, (std::vector<Msg>{{WM_MP3_FINISHED, 1}}));
    expect_engine_empty();
}

// WAVE playback.
constexpr std::uint32_t kWaveBuffer = 2 * 37632;

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 253 + 1);
    return v;
}

unsigned run_wave(WAVE_Args& block, MessageLog& log) {
    auto thread = platform::Thread::start(engine::wave_play_proc, &block);
    return finish_worker(*thread, log);
}

TEST_F(PlaybackTest, WaveFilePlaysItsDataAndNothingAfterIt) {
    const auto data = counting_bytes(200000);
    const std::string path = WaveBuilder()
                                 .fmt(2, 44100)
                                 .chunk("data", data)
                                 .chunk("LIST", std::vector<std::uint8_t>(999, 0x77))
                                 .write("play.wav");
    WAVE_Args block(path.c_str());
    block.NotifyWindow = messages.window;
    EXPECT_EQ(run_wave(block, messages), 0u);
    EXPECT_EQ(messages.got, (std::vector<Msg>{{WM_MP3_STARTED, 0}, {WM_MP3_FINISHED, 0}}));
    EXPECT_TRUE(block.Finished);
    expect_played(script::log().played, data);  // and nothing of the LIST chunk
}

TEST_F(PlaybackTest, WaveSeekIsReportedAndPlaysFromTheNewPosition) {
    const auto data = counting_bytes(3 * 176400);
    const std::string path = WaveBuilder().fmt(2, 44100).chunk("data", data).write("seek.wav");
    WAVE_Args block(path.c_str());
    block.NotifyWindow = messages.window;
    block.SeekToSecond(2);
    EXPECT_EQ(run_wave(block, messages), 0u);
    EXPECT_EQ(messages.kinds(), (std::vector<std::uint32_t>{WM_MP3_STARTED, WM_MP3_SEEKED, WM_MP3_FINISHED}));
    const std::vector<std::uint8_t> tail(data.begin() + 2 * 176400, data.end());
    expect_played(script::log().played, tail);
}

TEST_F(PlaybackTest, WaveSeeksFromAnotherThreadWhilePlaying) {
    // Waiting seeks hand the device whole buffers only, so a byte out of
    // order inside one is a race of the file's position (a reset would cut
    // buffers short and hide it).
    platform::set_reset_family_check(+[] { return false; });
    const auto data = counting_bytes(20 * 176400);
    const std::string path = WaveBuilder().fmt(2, 44100).chunk("data", data).write("race.wav");
    WAVE_Args block(path.c_str());
    block.Mutex = platform::create_mutex(nullptr);
    block.NotifyWindow = messages.window;
    auto thread = platform::Thread::start(engine::wave_play_proc, &block);
    int seeks = 0;
    messages.pump_while([&] {
        if (seeks < 20) block.SeekToSecond(static_cast<std::uint32_t>(seeks++ % 19));
        return !thread->finished();
    }, 1);
    thread->join(platform::kInfinite);
    messages.queue.pump();
    EXPECT_EQ(thread->exit_code(), 0u);
    EXPECT_EQ(messages.kinds().back(), WM_MP3_FINISHED);
    // Every buffer played is a run of the file's own bytes (or silence).
    const auto played = script::log().played;
    for (std::size_t i = 0; i + 1 < played.size(); ++i) {
        if (played[i] == 0 || played[i + 1] == 0) continue;
        ASSERT_TRUE(played[i + 1] == played[i] % 253 + 1 || (i + 1) % kWaveBuffer == 0) << i;
    }
}

std::atomic<int> chunk_calls{0};
std::int32_t no_chunks(unsigned char*, unsigned) {
    ++chunk_calls;
    return 0;
}
std::int32_t three_chunks(unsigned char* buffer, unsigned size) {
    if (chunk_calls++ == 3) return 0;
    std::fill(buffer, buffer + size, static_cast<unsigned char>(chunk_calls.load()));
    return static_cast<std::int32_t>(size);
}
WAVE_Args* stop_target = nullptr;
std::int32_t stopping_chunks(unsigned char*, unsigned size) {
    if (++chunk_calls == 2) stop_target->StopRequest = true;
    return static_cast<std::int32_t>(size);
}

TEST_F(PlaybackTest, CdCallbackSources) {
    WAVE_Args block(nullptr);
    block.NotifyWindow = messages.window;
    // No callback and no file: nothing happens at all.
    EXPECT_EQ(wavePlay(&block), -1);
    messages.queue.pump();
    EXPECT_TRUE(messages.got.empty());
    EXPECT_EQ(script::log().opens, 0);

    // A callback that has nothing: finished at once, never started.
    chunk_calls = 0;
    IniGetNextCdChunkFunc(no_chunks);
    EXPECT_EQ(run_wave(block, messages), 0u);
    EXPECT_EQ(messages.got, (std::vector<Msg>{{WM_MP3_FINISHED, 0}}));
    EXPECT_EQ(chunk_calls, 1);
    EXPECT_TRUE(block.Finished);

    // Three chunks, then the end.
    script::reset_log();
    messages.got.clear();
    chunk_calls = 0;
    IniGetNextCdChunkFunc(three_chunks);
    EXPECT_EQ(run_wave(block, messages), 0u);
    const auto played = script::log().played;
    ASSERT_EQ(played.size(), 3u * kWaveBuffer);  // no silent buffer after them
    for (std::size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], i / kWaveBuffer + 1) << i;
}

std::atomic<int> hook_calls{0};
// Marks every byte it sees, so that what the device played shows the hook ran.
void marking_hook(unsigned char* pcm, unsigned bytes) {
    ++hook_calls;
    for (unsigned i = 0; i < bytes; ++i) pcm[i] = static_cast<unsigned char>(pcm[i] | 0x80);
}

// The two callbacks are kept until they are replaced, and null removes them.
TEST_F(PlaybackTest, CallbacksAreStoredAndNullRemovesThem) {
    WAVE_Args block(nullptr);
    block.NotifyWindow = messages.window;
    IniEqualizeFunc(marking_hook);
    IniGetNextCdChunkFunc(three_chunks);
    chunk_calls = 0;
    hook_calls = 0;
    EXPECT_EQ(run_wave(block, messages), 0u);
    auto played = script::log().played;
    ASSERT_GE(played.size(), 3u * kWaveBuffer);
    EXPECT_EQ(hook_calls, 3);
    for (std::size_t i = 0; i < 3 * kWaveBuffer; ++i) ASSERT_EQ(played[i], (i / kWaveBuffer + 1) | 0x80) << i;

    // Without the hook the chunks play as they came.
    IniEqualizeFunc(nullptr);
    script::reset_log();
    chunk_calls = 0;
    hook_calls = 0;
    EXPECT_EQ(run_wave(block, messages), 0u);
    played = script::log().played;
    ASSERT_GE(played.size(), 3u * kWaveBuffer);
    EXPECT_EQ(hook_calls, 0);
    for (std::size_t i = 0; i < 3 * kWaveBuffer; ++i) ASSERT_EQ(played[i], i / kWaveBuffer + 1) << i;

    // Without the source there is nothing to play at all.
    IniGetNextCdChunkFunc(nullptr);
    chunk_calls = 0;
    EXPECT_EQ(wavePlay(&block), -1);
    EXPECT_EQ(chunk_calls, 0);
}

TEST_F(PlaybackTest, WaveStopRequestEndsWithStoppedOnly) {
    WAVE_Args block(nullptr);
    block.Mutex = platform::create_mutex(nullptr);
    block.NotifyWindow = messages.window;
    stop_target = &block;
    chunk_calls = 0;
    IniGetNextCdChunkFunc(stopping_chunks);
    EXPECT_EQ(run_wave(block, messages), 0u);
    EXPECT_EQ(messages.kinds(), (std::vector<std::uint32_t>{WM_MP3_STARTED, WM_MP3_STOPPED}));
    EXPECT_FALSE(block.Finished);
    expect_engine_empty();
}

// The first buffer the hook is offered stops the playback in its commit
// until the test lets it go.
Gate* hook_gate = nullptr;
std::atomic<int> gated_calls{0};
void gated_hook(unsigned char*, unsigned) {
    if (gated_calls++ == 0 && hook_gate != nullptr) hook_gate->stop_here();
}

// waveExit from the host while a playback commits a buffer must not destroy
// the output under it: it is refused, as mp3Worker_Exit is, and the playback
// goes on to its end. So is an output installed for a later run.
TEST_F(PlaybackTest, WaveExitAndInstallDuringAPlaybackAreRefusedAndItGoesOn) {
    BoxCatcher boxes;
    WAVE_Args block(nullptr);
    block.NotifyWindow = messages.window;
    Gate in_commit;
    hook_gate = &in_commit;
    gated_calls = 0;
    chunk_calls = 0;
    IniGetNextCdChunkFunc(three_chunks);
    IniEqualizeFunc(gated_hook);
    auto thread = platform::Thread::start(engine::wave_play_proc, &block);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    messages.pump_while([&] { return !in_commit.reached() && std::chrono::steady_clock::now() < deadline; });
    ASSERT_TRUE(in_commit.reached());
    for (const int abort : {0, 1}) waveExit(abort);
    auto log = std::make_shared<OutputLog>();
    EXPECT_FALSE(engine::install_output(std::make_unique<RecordingOutput>(log, nullptr)));
    EXPECT_TRUE(log->destroyed) << "a refused output stays the caller's to lose";
    in_commit.open();

    EXPECT_EQ(finish_worker(*thread, messages), 0u);
    hook_gate = nullptr;
    EXPECT_EQ(messages.got, (std::vector<Msg>{{WM_MP3_STARTED, 0}, {WM_MP3_FINISHED, 0}}));
    EXPECT_TRUE(block.Finished);
    const auto played = script::log().played;
    ASSERT_EQ(played.size(), 3u * kWaveBuffer) << "the playback lost its output";
    for (std::size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], i / kWaveBuffer + 1) << i;
    EXPECT_EQ(boxes.texts(), std::vector<std::string>(2, engine::kEngineBusy));
    expect_engine_empty();
}

std::int32_t two_chunks_then_stop(unsigned char* buffer, unsigned size) {
    if (chunk_calls++ == 2) {
        stop_target->StopRequest = true;
        return 0;
    }
    std::fill(buffer, buffer + size, static_cast<unsigned char>(chunk_calls.load()));
    return static_cast<std::int32_t>(size);
}
std::int32_t two_chunks(unsigned char* buffer, unsigned size) {
    if (chunk_calls++ == 2) return 0;
    std::fill(buffer, buffer + size, static_cast<unsigned char>(chunk_calls.load()));
    return static_cast<std::int32_t>(size);
}

// A stop that comes once the source has ended, before the device has
// played out what it holds or while it does, ends the playback as a stop:
// WM_MP3_STOPPED, never silence, and Finished clear.
TEST_F(PlaybackTest, AStopAfterTheSourceEndedIsToldAsAStop) {
    struct Case {
        const char* name;
        GetNextCdChunkFunc source;
        bool stop_while_held;  // the test asks for the stop while the device holds the queue
    };
    for (const Case c : {Case{"the source asks as it ends", two_chunks_then_stop, false},
                         Case{"asked during the play-out", two_chunks, true}}) {
        SCOPED_TRACE(c.name);
        script::reset_log();
        messages.got.clear();
        WAVE_Args block(nullptr);
        block.Mutex = platform::create_mutex(nullptr);
        block.NotifyWindow = messages.window;
        stop_target = &block;
        chunk_calls = 0;
        IniGetNextCdChunkFunc(c.source);
        // Held, the device plays nothing: the end waits for it to play out.
        script::hold(true);
        auto thread = platform::Thread::start(engine::wave_play_proc, &block);
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        messages.pump_while([&] { return chunk_calls < 3 && std::chrono::steady_clock::now() < deadline; });
        ASSERT_EQ(chunk_calls, 3);
        if (c.stop_while_held) {
            EXPECT_TRUE(engine::request_stop(block, nullptr, nullptr, 258));
        }
        script::hold(false);
        EXPECT_EQ(finish_worker(*thread, messages), 0u);
        EXPECT_EQ(messages.kinds(), (std::vector<std::uint32_t>{WM_MP3_STARTED, WM_MP3_STOPPED}));
        EXPECT_FALSE(block.Finished);
    }
    expect_engine_empty();
}

TEST_F(PlaybackTest, WavePlayRefusedWhileAPullStreamIsOpenOrTheDeviceFails) {
    const std::string path = WaveBuilder().fmt(2, 44100).chunk("data", counting_bytes(4000)).write("short.wav");
    WAVE_Args block(path.c_str());
    block.NotifyWindow = messages.window;
    {
        BoxCatcher boxes;
        ASSERT_NE(Mp3Open(data_path(kFile44).c_str()), nullptr);
        EXPECT_EQ(wavePlay(&block), 1);
        EXPECT_EQ(boxes.texts(), (std::vector<std::string>{engine::kEngineBusy}));
        // The pull stream is untouched: it gives its first bytes.
        std::vector<char> pulled(2304);
        EXPECT_EQ(GetNextBuffer(pulled.data(), 2304), 2304u);
        EXPECT_EQ(Mp3Close(nullptr), 1);
        const auto pcm = convert_to_pcm(kFile44);
        ASSERT_GE(pcm.size(), pulled.size());
        EXPECT_TRUE(std::equal(pulled.begin(), pulled.end(), pcm.begin(),
                               [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    }
    script::fail_open(true);
    EXPECT_EQ(run_wave(block, messages), 1u);
    EXPECT_EQ(messages.got, (std::vector<Msg>{{WM_MP3_FINISHED, 1}}));
}

}  // namespace
}  // namespace quaver::test
