// SPDX-License-Identifier: MIT
#pragma once
// Shared pieces of the engine tests: an output that records what the worker
// does with it, a window that records the worker's messages, and a way to run
// the worker on a thread of its own while the test thread pumps that window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "output/output_buffer.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "stream/args.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

namespace quaver::test {

// Under tests/data: 41 frames (0..40), one channel, 44.1 kHz; seeks walk the frame table.
inline constexpr const char* kFile44 = "l3_44k_mono_64_cbr.mp3";
inline constexpr std::int32_t kFrames44 = 41;

// What a RecordingOutput saw; outlives the output, which the engine destroys.
struct OutputLog {
    std::vector<std::int32_t> commit_frames;  // stream frame_index at each commit
    std::uint64_t samples[2] = {0, 0};
    std::int32_t peak = 0;  // largest magnitude of a sample
    std::vector<std::uint64_t> commit_hashes;  // of the samples (and their channels) of each commit
    std::uint64_t pending_hash = 0;
    int discards = 0;
    bool stop_requested = false;
    bool destroyed = false;
    bool stop_before_destroy = false;
};

class RecordingOutput final : public COutputBuffer {
 public:
    // on_commit runs on the worker thread after each commit is logged, with the
    // number of commits so far.
    RecordingOutput(std::shared_ptr<OutputLog> log, const CIbitstream* stream, std::int32_t open_failed = 0)
        : log_(std::move(log)), stream_(stream), open_failed_(open_failed) {}
    ~RecordingOutput() override {
        log_->stop_before_destroy = log_->stop_requested;
        log_->destroyed = true;
        if (on_destroy) on_destroy();
    }
    void PutSample(std::uint32_t channel, std::int16_t sample) override {
        if (channel < 2) ++log_->samples[channel];
        log_->peak = std::max(log_->peak, std::abs(std::int32_t{sample}));
        log_->pending_hash = log_->pending_hash * 1000003u + (std::uint64_t{channel} << 16) +
                             static_cast<std::uint16_t>(sample);
    }
    void Commit(std::int32_t) override {
        log_->commit_frames.push_back(stream_ ? static_cast<std::int32_t>(stream_->frame_index) : -1);
        log_->commit_hashes.push_back(std::exchange(log_->pending_hash, 0));
        if (on_commit) on_commit(log_->commit_frames.size());
    }
    std::int32_t OpenFailed() override { return open_failed_; }
    void Discard() override { ++log_->discards; }
    void RequestStop() override { log_->stop_requested = true; }

    std::function<void(std::size_t)> on_commit;
    // Runs on the thread that destroys the output (the worker's, at its
    // teardown), where a device output plays out what it holds.
    std::function<void()> on_destroy;

 private:
    std::shared_ptr<OutputLog> log_;
    const CIbitstream* stream_;
    std::int32_t open_failed_;
};

struct Msg {
    std::uint32_t msg;
    std::uintptr_t wparam;
    bool operator==(const Msg&) const = default;
};

// A window on the test thread that keeps every message it receives.
class MessageLog {
 public:
    MessageLog() {
        window = platform::create_window(queue, "engine test", [this](std::uint32_t m, std::uintptr_t w, std::intptr_t) {
            got.push_back({m, w});
            return std::intptr_t{0};
        });
    }
    ~MessageLog() { platform::destroy_window(window); }

    std::vector<std::uint32_t> kinds() const {
        std::vector<std::uint32_t> k;
        for (const auto& m : got) k.push_back(m.msg);
        return k;
    }
    std::vector<std::uintptr_t> positions() const {
        std::vector<std::uintptr_t> p;
        for (const auto& m : got)
            if (m.msg == WM_MP3_POSITION) p.push_back(m.wparam);
        return p;
    }

    // Delivers messages as they arrive, waiting up to wait_ms for each, for as
    // long as busy() holds.
    template <typename Busy>
    void pump_while(Busy busy, std::uint32_t wait_ms = 10) {
        while (busy()) {
            platform::Message m{};
            if (queue.get(m, wait_ms)) queue.dispatch(m);
        }
    }

    platform::MessageQueue queue;
    platform::WindowHandle window = 0;
    std::vector<Msg> got;
};

// How long a test waits for a condition before it gives up.
inline constexpr auto kBound = std::chrono::seconds(10);

// Where one thread stops until the test lets it go; the test can wait until it has stopped there.
class Gate {
 public:
    void stop_here() {
        std::unique_lock lk(lock_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lk, kBound, [&] { return open_; });
    }
    bool reached() {
        std::lock_guard lk(lock_);
        return reached_;
    }
    void open() {
        std::lock_guard lk(lock_);
        open_ = true;
        changed_.notify_all();
    }

 private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

// Waits, within the bound, until `done` holds.
template <typename Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Pumps `log` until the worker thread has returned and every message it posted
// has arrived; gives back its result.
inline unsigned finish_worker(platform::Thread& thread, MessageLog& log) {
    log.pump_while([&] { return !thread.finished(); });
    thread.join(platform::kInfinite);
    log.queue.pump();
    return thread.exit_code();
}

// Runs mp3Worker on a platform thread of its own to the end.
inline unsigned run_worker(MPEG_Args& block, MessageLog& log) {
    auto thread = platform::Thread::start(engine::mp3_worker_proc, &block);
    return finish_worker(*thread, log);
}

// That nothing of an earlier run is left in the engine, as a host sees it:
// no pull stream is open (pulling gives nothing), and no output is left
// behind (a worker whose OutputMode keeps the current output finds none and
// fails at once, where a left-over output would be decoded into).
inline void expect_engine_empty() {
    char byte = 0;
    EXPECT_EQ(GetNextBuffer(&byte, 1), 0u) << "a pull stream is still open";
    MPEG_Args probe(data_path(kFile44).c_str(), "");
    probe.OutputMode = 5;
    EXPECT_EQ(mp3Worker(&probe), 1u) << "an output was left behind";
}

// The PCM bytes (the data chunk) that converting a file under tests/data to
// a WAVE file gives.
inline std::vector<std::uint8_t> convert_to_pcm(const std::string& name) {
    const std::string wav = scratch_dir() + "/converted.wav";
    MPEG_Args block(data_path(name).c_str(), wav.c_str());
    block.OutputMode = 2;
    if (mp3Worker(&block) != 0) return {};
    std::vector<std::uint8_t> bytes = read_file(wav);
    constexpr std::size_t kHeader = 46;
    if (bytes.size() < kHeader) return {};
    return std::vector<std::uint8_t>(bytes.begin() + kHeader, bytes.end());
}

}  // namespace quaver::test
