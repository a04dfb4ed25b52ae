// SPDX-License-Identifier: MIT
// Runs of the worker meeting faults: a disk that fills, read errors and short
// reads, a source that shrinks or grows during the run, a window that goes
// away, and memory that runs out at any allocation of the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "engine/engine.h"
#include "quaver/handle.h"
#include "engine_test_util.h"
#include "platform/file.h"
#include "support/test_support.h"
#include "support/wave_files.h"

// ---------------------------------------------------------------------------
// Allocation failure on demand: when armed, the n-th allocation from then on
// throws std::bad_alloc (the nothrow forms give null). All forms are replaced
// together, so that every allocation and release of the program pairs up.

namespace {
std::atomic<long> allocations_until_failure{0};  // 0: disarmed
std::atomic<bool> allocation_failed{false};
}  // namespace

void* operator new(std::size_t n) {
    if (allocations_until_failure.load(std::memory_order_relaxed) > 0 &&
        allocations_until_failure.fetch_sub(1) == 1) {
        allocation_failed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
// GCC cannot see that the replaced operator new allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace quaver;
using namespace quaver::test;

class FaultTest : public ::testing::Test {
 protected:
    void TearDown() override {
        platform::clear_file_faults();
        allocations_until_failure = 0;
        mp3Worker_Exit(0);
    }

    std::unique_ptr<MPEG_Args> open_block(const std::string& source, const std::string& destination = "") {
        auto block = std::make_unique<MPEG_Args>(source.c_str(), destination.c_str());
        EXPECT_TRUE(block->Header->synced) << source;
        block->Mutex = platform::create_mutex("m");
        block->NotifyWindow = messages.window;
        return block;
    }

    // The PCM bytes of a conversion without faults.
    std::vector<std::uint8_t> clean_pcm() {
        const std::string out = scratch_dir() + "/clean.wav";
        auto block = open_block(data_path(kFile44), out);
        block->OutputMode = 2;
        block->NotifyWindow = 0;
        EXPECT_EQ(mp3Worker(block.get()), 0u);
        auto b = read_file(out);
        return {b.begin() + static_cast<std::ptrdiff_t>(kWaveHeaderBytes), b.end()};
    }

    BoxCatcher boxes;
    MessageLog messages;
};

// The disk has room for the header and then `room` bytes: the run ends after
// the first failed write with one message and result 1, and the file is a
// valid WAVE file whose PCM is exactly the start of the full conversion.
// The output collects 64 KiB before it writes, so a disk that fills past
// that is only noticed when the file is completed at the end of the run.
TEST_F(FaultTest, DiskFullEndsTheRunWithOneMessageAndAValidFile) {
    const std::vector<std::uint8_t> full = clean_pcm();
    ASSERT_EQ(full.size(), std::size_t{kFrames44} * 2304);
    struct Case {
        std::int64_t room;
        const char* message;
    };
    for (const auto& [room, message] : {Case{0, "mmioAdvance() failed!"}, Case{1001, "mmioAdvance() failed!"},
                                        Case{70001, "Failed to write file."}}) {
        SCOPED_TRACE(room);
        BoxCatcher boxes;
        const std::string out = scratch_dir() + "/full.wav";
        auto block = open_block(data_path(kFile44), out);
        block->OutputMode = 2;
        platform::set_file_faults({.write_budget = static_cast<std::int64_t>(kWaveHeaderBytes) + room});
        const unsigned result = run_worker(*block, messages);
        platform::clear_file_faults();

        EXPECT_EQ(result, 1u);
        EXPECT_FALSE(block->Finished);
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{message});
        EXPECT_EQ(messages.got.back(), (Msg{WM_MP3_FINISHED, 0}));  // the run is over (result 1: failed)
        const Wave w = read_wave(out);
        const auto b = read_file(out);
        const std::size_t pcm = b.size() - kWaveHeaderBytes;
        EXPECT_EQ(pcm, static_cast<std::size_t>(room) / 2 * 2);
        EXPECT_TRUE(std::equal(b.begin() + static_cast<std::ptrdiff_t>(kWaveHeaderBytes), b.end(), full.begin()));
        expect_engine_empty();
        messages.got.clear();
    }
}

TEST_F(FaultTest, HeaderThatDoesNotFitRemovesTheFile) {
    const std::string out = scratch_dir() + "/no_header.wav";
    auto block = open_block(data_path(kFile44), out);
    block->OutputMode = 2;
    platform::set_file_faults({.write_budget = 20});
    EXPECT_EQ(run_worker(*block, messages), 1u);
    platform::clear_file_faults();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Failed to write file."});
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(messages.got.back(), (Msg{WM_MP3_FINISHED, 1}));
}

// Reads that come a few bytes at a time change nothing; a read error ends the
// stream like its end, said once: the file is complete with the frames before it.
TEST_F(FaultTest, ShortReadsChangeNothingAndAReadErrorEndsTheStream) {
    const std::vector<std::uint8_t> full = clean_pcm();
    struct Case {
        const char* name;
        platform::FileFaults faults;
        bool whole;
    };
    for (const Case& c : {Case{"short reads", {.read_chunk = 3}, true},
                          Case{"read error", {.read_budget = 4000}, false}}) {
        SCOPED_TRACE(c.name);
        BoxCatcher boxes;
        const std::string out = scratch_dir() + "/read.wav";
        auto block = open_block(data_path(kFile44), out);
        block->OutputMode = 2;
        block->NotifyWindow = 0;
        platform::set_file_faults(c.faults);
        EXPECT_EQ(mp3Worker(block.get()), 0u);
        platform::clear_file_faults();
        EXPECT_TRUE(block->Finished);
        const auto b = read_file(out);
        read_wave(out);
        const std::vector<std::uint8_t> pcm(b.begin() + static_cast<std::ptrdiff_t>(kWaveHeaderBytes), b.end());
        if (c.whole) {
            EXPECT_EQ(pcm, full);
            EXPECT_TRUE(boxes.texts().empty());
        } else {
            EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Error reading file: " + data_path(kFile44)});
            EXPECT_GT(pcm.size(), 0u);
            EXPECT_LT(pcm.size(), full.size());
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), full.begin()));
        }
    }
}

// The source is cut or grows while the worker decodes it (at its fifth frame):
// the run ends normally with the frames that were there when it read them.
TEST_F(FaultTest, SourceCutOrGrowingDuringTheRun) {
    const auto original = read_file(data_path(kFile44));
    struct Case {
        const char* name;
        std::size_t keep;  // bytes left after the change (more than the file: it grows)
        std::size_t frames;
    };
    const std::size_t half = original.size() / 2;
    // The frames whole in the first half of the file.
    std::size_t frames_in_half = 0;
    {
        const std::string cut = scratch_dir() + "/half.mp3";
        write_file(cut, std::vector<std::uint8_t>(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(half)));
        MPEG_Args counted(cut.c_str(), "");
        Ccrc16* crc = nullptr;
        for (frames_in_half = 1; counted.Header->read_header(counted.Stream.get(), &crc);) ++frames_in_half;
    }
    ASSERT_GT(frames_in_half, 5u);
    for (const Case& c : {Case{"cut", half, frames_in_half}, Case{"grows", 2 * original.size(), 2 * kFrames44}}) {
        SCOPED_TRACE(c.name);
        const std::string source = scratch_dir() + "/changing.mp3";
        write_file(source, original);
        auto block = open_block(source);
        auto log = std::make_shared<OutputLog>();
        auto out = std::make_unique<RecordingOutput>(log, block->Stream.get());
        out->on_commit = [&](std::size_t commits) {
            if (commits != 5) return;
            if (c.keep < original.size()) {
                std::filesystem::resize_file(source, c.keep);
            } else {
                // Appending in place, as a recorder still writing the file would.
                std::FILE* f = std::fopen(source.c_str(), "ab");
                ASSERT_NE(f, nullptr);
                std::fwrite(original.data(), 1, original.size(), f);
                std::fclose(f);
            }
        };
        engine::install_output(std::move(out));
        block->KeepOutput = true;
        EXPECT_EQ(run_worker(*block, messages), 0u);
        EXPECT_EQ(log->commit_frames.size(), c.frames);
        EXPECT_EQ(messages.got.back(), (Msg{WM_MP3_FINISHED, 0}));
        messages.got.clear();
    }
}

// The window the worker reports to is destroyed halfway: the run goes on to
// the end without it.
TEST_F(FaultTest, NotifyWindowThatDisappearsDuringTheRun) {
    auto block = open_block(data_path(kFile44));
    auto log = std::make_shared<OutputLog>();
    auto out = std::make_unique<RecordingOutput>(log, block->Stream.get());
    const platform::WindowHandle window = messages.window;
    out->on_commit = [&](std::size_t commits) {
        if (commits == 20) platform::destroy_window(window);
    };
    engine::install_output(std::move(out));
    block->KeepOutput = true;
    EXPECT_EQ(run_worker(*block, messages), 0u);
    EXPECT_EQ(log->commit_frames.size(), std::size_t{kFrames44});
    EXPECT_TRUE(block->Finished);
    EXPECT_FALSE(platform::is_window(window));
}

// Every allocation a conversion to memory or to a file makes fails once, in
// turn: each run returns (0, or 1 when it could not go on) and leaves no
// engine object behind; the sanitizer build also sees nothing leak. The same
// for the block preparation and for opening a WAVE source.
TEST_F(FaultTest, AllocationFailureAnywhereInARunReturns) {
    for (const int mode : {3, 2}) {
        SCOPED_TRACE(mode);
        const std::string out = scratch_dir() + "/alloc.wav";
        long n = 1;
        for (;; ++n) {
            auto block = open_block(data_path(kFile44), out);
            block->OutputMode = mode;
            block->NotifyWindow = 0;
            allocation_failed = false;
            allocations_until_failure = n;
            const std::uint32_t result = mp3Worker(block.get());
            allocations_until_failure = 0;
            EXPECT_LE(result, 1u) << "allocation " << n;
            expect_engine_empty();
            if (!allocation_failed) break;
        }
        EXPECT_GT(n, 3);  // the run does allocate: the loop reached its allocations
    }
    for (long n = 1;; ++n) {
        MPEG_Args block(data_path(kFile44).c_str(), "");
        ASSERT_TRUE(engine::set_source_path(data_path(kFile44).c_str()));
        allocation_failed = false;
        allocations_until_failure = n;
        const int reinit = reinit_MPEG(&block);
        const int prepared = Prepare(&block);
        allocations_until_failure = 0;
        EXPECT_LE(reinit, 1);
        EXPECT_LE(prepared, 1);
        if (!allocation_failed) {
            EXPECT_EQ(reinit, 1);
            break;
        }
    }
    const std::string wave = data_path("corpus/wav_44k_stereo_s16.wav");
    for (long n = 1;; ++n) {
        WAVE_Args source(nullptr);
        pcmwaveformat_tag format{};
        std::uint32_t length = 0;
        allocation_failed = false;
        allocations_until_failure = n;
        const int opened = source.OpenWaveFile(wave.c_str(), &format, length, source.SourceFile);
        allocations_until_failure = 0;
        if (!allocation_failed) {
            EXPECT_EQ(opened, 0);
            break;
        }
        EXPECT_EQ(opened, 9) << "allocation " << n;
        EXPECT_EQ(source.SourceFile, nullptr);
    }
}

}  // namespace

namespace {

// Every allocation an open and a decoding through the handle interface make
// fails once, in turn: no exception escapes, the open says
// QUAVER_ERR_OUT_OF_MEMORY (and hands out no handle) or succeeds, every
// later call answers with a code, and nothing leaks.
TEST_F(FaultTest, HandleInterfaceAllocationFailuresAreErrorCodes) {
    const std::string path = data_path(kFile44);
    const std::vector<std::uint8_t> bytes = read_file(path);
    quaver_options gapless_f32{};
    gapless_f32.sample_format = QUAVER_F32;
    gapless_f32.gapless = 1;
    for (const int kind : {0, 1}) {
        SCOPED_TRACE(kind == 0 ? "path" : "memory, float, gapless");
        bool open_refused = false;
        std::vector<char> buffer(4096);  // the test's own, made before any failure is armed
        for (long n = 1;; ++n) {
            allocation_failed = false;
            allocations_until_failure = n;
            quaver_decoder* d = nullptr;
            const int opened = kind == 0 ? quaver_open_path(&d, path.c_str(), nullptr)
                                         : quaver_open_memory(&d, bytes.data(), bytes.size(), &gapless_f32);
            const bool failed_in_open = allocation_failed;
            if (opened == QUAVER_OK) {
                EXPECT_NE(d, nullptr);
                for (;;) {
                    std::size_t done = 0;
                    const int code = quaver_read(d, buffer.data(), buffer.size(), &done);
                    EXPECT_TRUE(code == QUAVER_OK || code == QUAVER_ERR_OUT_OF_MEMORY || code == QUAVER_ERR_NOT_OPEN)
                        << "allocation " << n << ": " << quaver_strerror(code);
                    if (code != QUAVER_OK || done < buffer.size()) break;
                }
                const int sought = quaver_seek(d, 5000);
                EXPECT_TRUE(sought == QUAVER_OK || sought == QUAVER_ERR_OUT_OF_MEMORY || sought == QUAVER_ERR_NOT_OPEN)
                    << "allocation " << n << ": " << quaver_strerror(sought);
            } else {
                EXPECT_EQ(opened, QUAVER_ERR_OUT_OF_MEMORY) << "allocation " << n;
                EXPECT_TRUE(failed_in_open);
                EXPECT_EQ(d, nullptr);
                open_refused = true;
            }
            allocations_until_failure = 0;
            EXPECT_EQ(quaver_close(d), QUAVER_OK);
            if (!allocation_failed) break;
        }
        EXPECT_TRUE(open_refused) << "the open does allocate";
    }
}

}  // namespace
