// SPDX-License-Identifier: MIT
// The decoding worker: how a run ends, its messages and their order, the stop
// and seek protocol, layer switches, output selection and teardown.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>

#include "engine/engine.h"
#include "engine_test_util.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "res/strings.h"
#include "stream/args.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

// 29 frames (0..28), one channel, 32 kHz: seeks only position the file.
constexpr const char* kFile32 = "l3_32k_mono_32_cbr.mp3";
constexpr std::int32_t kFrames32 = 29;
// Two channels, 44.1 kHz.
constexpr const char* kFileStereo = "l3_44k_js_128_cbr.mp3";
// Layer III frames 0..20, Layer II frames 21..30, Layer III frames 31..48. The
// first frame of the second Layer III run takes 20 bytes from the frames
// before it, so only a decoder that kept its reservoir across the Layer II
// frames could decode it. Made from the corpus file l2_l3_switch_44k_mono.mp3:
// its frames 10..40 followed by its frames 44..61 (the first ten Layer II
// frames and three Layer III frames left out).
constexpr const char* kFileSwitch = "l3_l2_l3_switch_44k_mono.mp3";

std::vector<std::int32_t> frame_range(std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(last - first + 1));
    std::iota(v.begin(), v.end(), first);
    return v;
}

std::vector<std::int32_t> concat(std::vector<std::int32_t> a, const std::vector<std::int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class WorkerTest : public ::testing::Test {
 protected:
    void TearDown() override {
        mp3Worker_Exit(0);
        engine::set_device_output_factory(sound_factory);
    }
    // The sound device's own output, installed from the start.
    engine::DeviceOutputFactory sound_factory = engine::set_device_output_factory(nullptr);

    std::unique_ptr<MPEG_Args> open_block(const char* name) {
        auto block = std::make_unique<MPEG_Args>(data_path(name).c_str(), "");
        EXPECT_TRUE(block->Header->synced) << name;
        block->Mutex = platform::create_mutex("m");
        block->NotifyWindow = messages.window;
        return block;
    }

    // Makes the next run of `block` use a recording output.
    RecordingOutput& install_output(MPEG_Args& block, std::int32_t open_failed = 0) {
        auto out = std::make_unique<RecordingOutput>(log, block.Stream.get(), open_failed);
        RecordingOutput& ref = *out;
        engine::install_output(std::move(out));
        block.KeepOutput = true;
        return ref;
    }

    static void set_stop(MPEG_Args& block) {
        block.Mutex->wait(platform::kInfinite);
        if (!block.Finished) block.StopRequest = true;
        block.Mutex->release();
    }

    std::shared_ptr<OutputLog> log = std::make_shared<OutputLog>();
    MessageLog messages;
};

TEST_F(WorkerTest, NormalEndDecodesEveryFrameAndReportsInOrder) {
    auto block = open_block(kFile44);
    install_output(*block);

    EXPECT_EQ(run_worker(*block, messages), 0u);

    EXPECT_EQ(log->commit_frames, frame_range(0, kFrames44 - 1));
    EXPECT_EQ(log->samples[0], std::uint64_t{kFrames44} * 1152);
    EXPECT_EQ(log->samples[1], 0u);
    const std::vector<Msg> want = {{WM_MP3_STARTED, 0},   {WM_MP3_POSITION, 0},  {WM_MP3_POSITION, 16},
                                   {WM_MP3_POSITION, 32}, {WM_MP3_POSITION, 40}, {WM_MP3_FINISHED, 0}};
    EXPECT_EQ(messages.got, want);
    EXPECT_TRUE(block->Finished);
    EXPECT_TRUE(log->destroyed);
    EXPECT_FALSE(log->stop_before_destroy);
    expect_engine_empty();
}

TEST_F(WorkerTest, NoNotifyWindowStillDecodes) {
    auto block = open_block(kFile44);
    block->NotifyWindow = 0;
    install_output(*block);

    EXPECT_EQ(mp3Worker(block.get()), 0u);
    messages.queue.pump();
    EXPECT_TRUE(messages.got.empty());
    EXPECT_EQ(log->commit_frames.size(), static_cast<std::size_t>(kFrames44));
    EXPECT_TRUE(block->Finished);
}

TEST_F(WorkerTest, FileOutputWritesOneFramePerDecodedFrame) {
    auto block = open_block(kFile44);
    const std::string out = scratch_dir() + "/out.wav";
    ASSERT_TRUE(block->SetDestination(out.c_str()));
    block->OutputMode = 2;

    EXPECT_EQ(run_worker(*block, messages), 0u);
    EXPECT_EQ(messages.kinds().back(), WM_MP3_FINISHED);
    EXPECT_EQ(std::filesystem::file_size(out), 46u + std::uintmax_t{kFrames44} * 2304u);
    expect_engine_empty();
}

TEST_F(WorkerTest, StopRequestedBeforeStartEndsBeforeTheFirstFrame) {
    auto block = open_block(kFile44);
    install_output(*block);
    block->StopRequest = true;

    EXPECT_EQ(run_worker(*block, messages), 0u);

    EXPECT_TRUE(log->commit_frames.empty());
    EXPECT_EQ(messages.kinds(), (std::vector<std::uint32_t>{WM_MP3_STARTED, WM_MP3_STOPPED}));
    EXPECT_TRUE(log->stop_before_destroy);
    EXPECT_FALSE(block->Finished);
    expect_engine_empty();
}

TEST_F(WorkerTest, StopDuringTheRunTakesEffectBeforeTheNextFrame) {
    auto block = open_block(kFile44);
    RecordingOutput& out = install_output(*block);
    out.on_commit = [&](std::size_t n) {
        if (n == 5) set_stop(*block);
    };

    EXPECT_EQ(run_worker(*block, messages), 0u);

    EXPECT_EQ(log->commit_frames, frame_range(0, 4));
    EXPECT_EQ(messages.kinds(),
              (std::vector<std::uint32_t>{WM_MP3_STARTED, WM_MP3_POSITION, WM_MP3_STOPPED}));
    EXPECT_TRUE(log->stop_before_destroy);
    EXPECT_FALSE(block->Finished);
    expect_engine_empty();
}

struct SeekCase {
    const char* name;
    const char* file;
    std::uint32_t target;
    std::size_t at_commit;  // 0: requested before the run starts
    unsigned result;
    std::vector<std::int32_t> commits;  // frame_index at each commit
    std::vector<Msg> messages;
    bool finished;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.file << " to frame " << c.target;
    if (c.at_commit == 0)
        *os << " before the run";
    else
        *os << " at commit " << c.at_commit;
}

class WorkerSeekTest : public WorkerTest, public ::testing::WithParamInterface<SeekCase> {};

// A seek requested during a commit is carried out at the top of the next frame.
TEST_P(WorkerSeekTest, SeekIsCarriedOutAtTheNextFrame) {
    const SeekCase& c = GetParam();
    auto block = open_block(c.file);
    RecordingOutput& out = install_output(*block);
    auto request = [&] {
        block->SeekTarget = c.target;
        block->SeekRequest = true;
    };
    if (c.at_commit == 0) request();
    out.on_commit = [&](std::size_t n) {
        if (n == c.at_commit) request();
    };

    EXPECT_EQ(run_worker(*block, messages), c.result);

    EXPECT_EQ(log->commit_frames, c.commits);
    EXPECT_EQ(messages.got, c.messages);
    EXPECT_EQ(block->Finished, c.finished);
    EXPECT_EQ(log->discards, 1);
    EXPECT_TRUE(log->destroyed);
    expect_engine_empty();

    // Every frame after the seek gives the samples it gives in a decoding
    // from the start.
    const std::shared_ptr<OutputLog> sought = log;
    log = std::make_shared<OutputLog>();
    auto whole = open_block(c.file);
    whole->NotifyWindow = 0;
    install_output(*whole);
    ASSERT_EQ(mp3Worker(whole.get()), 0u);
    std::map<std::int32_t, std::uint64_t> from_start;
    for (std::size_t i = 0; i < log->commit_frames.size(); ++i)
        from_start[log->commit_frames[i]] = log->commit_hashes[i];
    const std::size_t before = c.at_commit;
    ASSERT_EQ(sought->commit_hashes.size(), sought->commit_frames.size());
    for (std::size_t i = std::min(before, sought->commit_frames.size()); i < sought->commit_frames.size(); ++i) {
        const std::int32_t frame = sought->commit_frames[i];
        ASSERT_EQ(from_start.count(frame), 1u) << frame;
        EXPECT_EQ(sought->commit_hashes[i], from_start[frame]) << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothFamilies, WorkerSeekTest,
    ::testing::Values(
        // The target frame is the next one decoded, and positions count from
        // it. The frames before it have been decoded again into nothing, so
        // the target and every frame after it give output at once.
        SeekCase{"Inside44k", kFile44, 30, 3, 0, concat(frame_range(0, 2), frame_range(30, kFrames44 - 1)),
                 {{WM_MP3_STARTED, 0},
                  {WM_MP3_POSITION, 0},
                  {WM_MP3_SEEKED, 0},
                  {WM_MP3_POSITION, 30},
                  {WM_MP3_POSITION, 32},
                  {WM_MP3_POSITION, 40},
                  {WM_MP3_FINISHED, 0}},
                 true},
        SeekCase{"BackToTheStart44k", kFile44, 0, 3, 0, concat(frame_range(0, 2), frame_range(0, kFrames44 - 1)),
                 {{WM_MP3_STARTED, 0},
                  {WM_MP3_POSITION, 0},
                  {WM_MP3_SEEKED, 0},
                  {WM_MP3_POSITION, 0},
                  {WM_MP3_POSITION, 0},
                  {WM_MP3_POSITION, 16},
                  {WM_MP3_POSITION, 32},
                  {WM_MP3_POSITION, 40},
                  {WM_MP3_FINISHED, 0}},
                 true},
        SeekCase{"LastFrame44k", kFile44, kFrames44 - 1, 3, 0, concat(frame_range(0, 2), {kFrames44 - 1}),
                 {{WM_MP3_STARTED, 0},
                  {WM_MP3_POSITION, 0},
                  {WM_MP3_SEEKED, 0},
                  {WM_MP3_POSITION, 40},
                  {WM_MP3_POSITION, 40},
                  {WM_MP3_FINISHED, 0}},
                 true},
        // Beyond the end of a 44.1 kHz file the seek fails: result 1, and the
        // window is told the run is over, as at the end of the file.
        SeekCase{"Beyond44k", kFile44, 500, 3, 1, frame_range(0, 2),
                 {{WM_MP3_STARTED, 0}, {WM_MP3_POSITION, 0}, {WM_MP3_FINISHED, 0}}, false},
        SeekCase{"Inside32k", kFile32, 20, 3, 0, concat(frame_range(0, 2), frame_range(20, kFrames32 - 1)),
                 {{WM_MP3_STARTED, 0},
                  {WM_MP3_POSITION, 0},
                  {WM_MP3_SEEKED, 0},
                  {WM_MP3_POSITION, 20},
                  {WM_MP3_POSITION, 28},
                  {WM_MP3_FINISHED, 0}},
                 true},
        // Beyond the end of a 32 kHz file (frames of one size) the seek is
        // carried out and the run ends normally at the last frame.
        SeekCase{"Beyond32k", kFile32, 500, 3, 0, frame_range(0, 2),
                 {{WM_MP3_STARTED, 0},
                  {WM_MP3_POSITION, 0},
                  {WM_MP3_SEEKED, 0},
                  {WM_MP3_POSITION, 28},
                  {WM_MP3_POSITION, 28},
                  {WM_MP3_FINISHED, 0}},
                 true},
        // Before the first frame: decoding starts at the target.
        SeekCase{"BeforeStart32k", kFile32, 20, 0, 0, frame_range(20, kFrames32 - 1),
                 {{WM_MP3_STARTED, 0},
                  {WM_MP3_SEEKED, 0},
                  {WM_MP3_POSITION, 20},
                  {WM_MP3_POSITION, 28},
                  {WM_MP3_FINISHED, 0}},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// What a seek gives is what a decoding from the start gives from the target
// on, byte for byte: a conversion to a WAVE file asked, before its first
// frame, to go to frame `target` holds the PCM of the whole conversion from
// that frame's first byte. Both families, one and two channels, MPEG-2, a
// stream that switches layers, targets inside the priming distance and past it.
TEST_F(WorkerTest, SeekGivesTheBytesOfADecodingFromTheStart) {
    struct Case {
        const char* file;
        std::uint32_t target;
    };
    for (const Case& c : {Case{kFile44, 1}, Case{kFile44, 17}, Case{kFile44, 40}, Case{kFile32, 5},
                          Case{kFile32, 20}, Case{kFileStereo, 16}, Case{kFileStereo, 20},
                          Case{"l3_22k_js_vbr_v5.mp3", 25}, Case{"l3_24k_mono_48_crc.mp3", 12},
                          Case{kFileSwitch, 25}, Case{kFileSwitch, 40}}) {
        SCOPED_TRACE(std::string(c.file) + " frame " + std::to_string(c.target));
        // The bytes of each frame of a decoding from the start.
        log = std::make_shared<OutputLog>();
        auto whole = open_block(c.file);
        whole->NotifyWindow = 0;
        install_output(*whole);
        ASSERT_EQ(mp3Worker(whole.get()), 0u);
        const std::vector<std::uint8_t> full = convert_to_pcm(c.file);
        ASSERT_FALSE(full.empty());
        // Frames before the target that gave PCM, and the bytes of each.
        const auto before = static_cast<std::size_t>(
            std::count_if(log->commit_frames.begin(), log->commit_frames.end(),
                          [&](std::int32_t f) { return f < static_cast<std::int32_t>(c.target); }));
        const std::size_t frame_bytes = full.size() / log->commit_frames.size();
        ASSERT_EQ(full.size() % log->commit_frames.size(), 0u);

        const std::string out = scratch_dir() + "/sought.wav";
        auto block = open_block(c.file);
        ASSERT_TRUE(block->SetDestination(out.c_str()));
        block->OutputMode = 2;
        block->SeekTarget = c.target;
        block->SeekRequest = true;
        messages.got.clear();
        ASSERT_EQ(run_worker(*block, messages), 0u);
        EXPECT_EQ(messages.positions().front(), c.target);
        const std::vector<std::uint8_t> wave = read_file(out);
        ASSERT_GE(wave.size(), 46u);
        const std::vector<std::uint8_t> pcm(wave.begin() + 46, wave.end());
        ASSERT_EQ(pcm.size(), full.size() - before * frame_bytes);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), full.begin() + static_cast<std::ptrdiff_t>(before * frame_bytes)));
        messages.got.clear();
    }
}

TEST_F(WorkerTest, LayerTwoFramesGiveNoOutputAndTheNextRunStartsAFreshDecoder) {
    auto block = open_block(kFileSwitch);
    install_output(*block);

    EXPECT_EQ(run_worker(*block, messages), 0u);

    // Frame 31 refers to main data before it, which a new decoder does not have.
    EXPECT_EQ(log->commit_frames, concat(frame_range(0, 20), frame_range(32, 48)));
    EXPECT_EQ(messages.positions(), (std::vector<std::uintptr_t>{0, 16, 32, 48, 48}));
    EXPECT_EQ(messages.kinds().back(), WM_MP3_FINISHED);
    EXPECT_TRUE(block->Finished);
}

TEST_F(WorkerTest, ChannelChoiceDecidesTheFiltersAndOutputChannels) {
    struct Case {
        const char* file;
        std::int32_t choice;
        bool two_channels;
    };
    for (const Case& c : {Case{kFileStereo, 0, true}, Case{kFileStereo, 1, false}, Case{kFileStereo, 2, false},
                          Case{kFileStereo, 3, false}, Case{kFileStereo, 7, false}, Case{kFile44, 0, false}}) {
        SCOPED_TRACE(std::string(c.file) + " choice " + std::to_string(c.choice));
        log = std::make_shared<OutputLog>();
        auto block = open_block(c.file);
        block->ChannelChoice = c.choice;
        install_output(*block);

        EXPECT_EQ(mp3Worker(block.get()), 0u);

        ASSERT_FALSE(log->commit_frames.empty());
        const std::uint64_t per_channel = log->commit_frames.size() * std::uint64_t{1152};
        EXPECT_EQ(log->samples[0], per_channel);
        EXPECT_EQ(log->samples[1], c.two_channels ? per_channel : 0u);
    }
}

TEST_F(WorkerTest, ScaleReachesTheFiltersOnlyWhenUseScaleIsSet) {
    std::int32_t peaks[2] = {};
    for (const bool use : {false, true}) {
        log = std::make_shared<OutputLog>();
        auto block = open_block(kFile44);
        block->UseScale = use;
        block->Scale = 1000.0f;
        install_output(*block);
        EXPECT_EQ(mp3Worker(block.get()), 0u);
        peaks[use] = log->peak;
    }
    // The file's loudest sample, unclipped at the default scale of 32768,
    // comes out at 1000/32768 of its size with the block's own scale.
    ASSERT_GT(peaks[0], 3000);
    ASSERT_LT(peaks[0], 32767);
    EXPECT_NEAR(peaks[1], peaks[0] * 1000.0 / 32768.0, 1.5);
}

TEST_F(WorkerTest, OutputModeOutsideTheKnownRangeKeepsTheCurrentOutput) {
    for (const std::int32_t mode : {-1, 4, 5}) {
        SCOPED_TRACE(mode);
        // With none there is nothing to decode into: result 1, nothing posted.
        auto block = open_block(kFile44);
        block->OutputMode = mode;
        EXPECT_EQ(mp3Worker(block.get()), 1u);
        messages.queue.pump();
        EXPECT_TRUE(messages.got.empty());
        expect_engine_empty();

        // An output already in place is used as it is.
        log = std::make_shared<OutputLog>();
        auto again = open_block(kFile44);
        again->OutputMode = mode;
        engine::install_output(std::make_unique<RecordingOutput>(log, again->Stream.get()));
        EXPECT_EQ(mp3Worker(again.get()), 0u);
        EXPECT_EQ(log->commit_frames.size(), static_cast<std::size_t>(kFrames44));
        EXPECT_TRUE(log->destroyed);
        messages.queue.pump();
        messages.got.clear();
    }
}

TEST_F(WorkerTest, OutputThatDidNotOpenEndsWithFinishedOne) {
    auto block = open_block(kFile44);
    install_output(*block, 1);

    EXPECT_EQ(run_worker(*block, messages), 1u);
    EXPECT_EQ(messages.got, (std::vector<Msg>{{WM_MP3_FINISHED, 1}}));
    EXPECT_TRUE(log->commit_frames.empty());
    EXPECT_TRUE(log->destroyed);
    EXPECT_FALSE(block->Finished);
    expect_engine_empty();
}

TEST_F(WorkerTest, DeviceModesWithoutADeviceOutputFailLikeADeviceThatCannotOpen) {
    for (const std::int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        BoxCatcher boxes;
        auto block = open_block(kFile44);
        block->OutputMode = mode;
        EXPECT_EQ(run_worker(*block, messages), 1u);
        EXPECT_EQ(messages.got, (std::vector<Msg>{{WM_MP3_FINISHED, 1}}));
        EXPECT_EQ(boxes.texts(), (std::vector<std::string>{res::load_string(res::IDS_DEVICE_FAILED)}));
        expect_engine_empty();
        messages.got.clear();
    }
}

std::shared_ptr<OutputLog> factory_log;

std::unique_ptr<COutputBuffer> recording_factory(MPEG_Args& block) {
    return std::make_unique<RecordingOutput>(factory_log, block.Stream.get());
}

TEST_F(WorkerTest, DeviceModesUseTheInstalledDeviceOutput) {
    factory_log = log;
    EXPECT_EQ(engine::set_device_output_factory(recording_factory), nullptr);  // the fixture removed it
    auto block = open_block(kFile44);
    block->OutputMode = 1;

    EXPECT_EQ(run_worker(*block, messages), 0u);
    EXPECT_EQ(log->commit_frames.size(), static_cast<std::size_t>(kFrames44));
    EXPECT_EQ(messages.kinds().front(), WM_MP3_STARTED);
    EXPECT_EQ(engine::set_device_output_factory(nullptr), recording_factory);
    EXPECT_NE(sound_factory, nullptr);
    factory_log.reset();
}

TEST_F(WorkerTest, BlockWithoutAFirstHeaderFailsQuietly) {
    BoxCatcher boxes;  // the block's own complaints
    MPEG_Args block(data_path("no-such-file.mp3").c_str(), "");
    block.NotifyWindow = messages.window;
    block.OutputMode = 2;
    EXPECT_EQ(mp3Worker(&block), 1u);
    EXPECT_EQ(mp3Worker(nullptr), 1u);
    messages.queue.pump();
    EXPECT_TRUE(messages.got.empty());
    expect_engine_empty();
}

TEST_F(WorkerTest, HeldThreadStopsAtTheStartOfAFrame) {
    auto block = open_block(kFile44);
    RecordingOutput& out = install_output(*block);
    std::unique_ptr<platform::Thread> thread;
    std::atomic<bool> ready{false};
    out.on_commit = [&](std::size_t n) {
        if (n != 2) return;
        while (!ready) platform::sleep_ms(1);
        thread->hold();
    };
    thread = platform::Thread::start(engine::mp3_worker_proc, block.get());
    ready = true;
    messages.pump_while([&] { return !thread->waiting_at_checkpoint() && !thread->finished(); }, 1);
    ASSERT_FALSE(thread->finished());
    EXPECT_EQ(log->commit_frames.size(), 2u);
    thread->resume();
    EXPECT_EQ(finish_worker(*thread, messages), 0u);
    EXPECT_EQ(log->commit_frames.size(), static_cast<std::size_t>(kFrames44));
}

TEST_F(WorkerTest, SecondWorkerWhileOneRunsIsRefusedAndLeavesTheFirstAlone) {
    auto block = open_block(kFile44);
    RecordingOutput& out = install_output(*block);
    std::atomic<bool> may_go_on{false};
    std::atomic<bool> at_frame_two{false};
    out.on_commit = [&](std::size_t n) {
        if (n != 2) return;
        at_frame_two = true;
        while (!may_go_on) platform::sleep_ms(1);
    };
    auto thread = platform::Thread::start(engine::mp3_worker_proc, block.get());
    messages.pump_while([&] { return !at_frame_two; }, 1);

    auto other = open_block(kFile32);
    other->OutputMode = 3;
    EXPECT_EQ(mp3Worker(other.get()), 1u);
    EXPECT_FALSE(log->destroyed);  // the running worker's objects are intact

    may_go_on = true;
    EXPECT_EQ(finish_worker(*thread, messages), 0u);
    // ... and it decodes every frame to its end with them.
    EXPECT_EQ(log->commit_frames, frame_range(0, kFrames44 - 1));
    EXPECT_EQ(log->samples[0], std::uint64_t{kFrames44} * 1152);
    const auto kinds = messages.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), WM_MP3_STARTED), 1);

    // Once it has ended, the next worker runs.
    log = std::make_shared<OutputLog>();
    auto third = open_block(kFile32);
    install_output(*third);
    EXPECT_EQ(mp3Worker(third.get()), 0u);
    EXPECT_FALSE(log->commit_frames.empty());
}

}  // namespace
}  // namespace quaver::test
