// SPDX-License-Identifier: MIT
// One run at a time: pull calls on the open pull stream wait for each other,
// a worker that starts while a pull call runs waits for that call, and
// whatever comes while a run owns the engine is the one refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/engine.h"
#include "engine/run_control.h"
#include "engine/run_guard.h"
#include "engine_test_util.h"
#include "platform/message_box.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "res/strings.h"
#include "stream/args.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

constexpr const char* kLong = "corpus/l3_22k_mono_24_long60s.mp3";  // 2,648,448 bytes of PCM
constexpr unsigned kPiece = 1000;

using Piece = std::vector<char>;

std::vector<char> pull_in_one(const std::string& path) {
    MPEG_Args* block = Mp3Open(path.c_str());
    EXPECT_NE(block, nullptr);
    std::vector<char> all(8u << 20);
    all.resize(GetNextBuffer(all.data(), static_cast<unsigned>(all.size())));
    EXPECT_EQ(Mp3Close(block), 1);
    return all;
}

// Whether the pieces of the two threads, each list in the order its thread
// got them, interleave into `whole`: every byte once, in order.
bool interleave_into(const std::vector<Piece>& a, const std::vector<Piece>& b, const std::vector<char>& whole) {
    std::set<std::pair<std::size_t, std::size_t>> seen;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> todo{{0, 0, 0}};  // i, j, offset
    auto fits = [&](const Piece& p, std::size_t at) {
        return at + p.size() <= whole.size() && std::memcmp(whole.data() + at, p.data(), p.size()) == 0;
    };
    while (!todo.empty()) {
        const auto [i, j, at] = todo.back();
        todo.pop_back();
        if (!seen.insert({i, j}).second) continue;
        if (i == a.size() && j == b.size() && at == whole.size()) return true;
        if (i < a.size() && fits(a[i], at)) todo.emplace_back(i + 1, j, at + a[i].size());
        if (j < b.size() && fits(b[j], at)) todo.emplace_back(i, j + 1, at + b[j].size());
    }
    return false;
}

class RunClaimTest : public ::testing::Test {
 protected:
    void TearDown() override { Mp3Close(nullptr); }
};

// Two host threads pull one stream whose block has the host's mutex: a call
// that meets the other one waits for it instead of reading as the end.
TEST_F(RunClaimTest, TwoThreadsPullingOneStreamGetEveryByteAndNoFalseEnd) {
    const std::string path = data_path(kLong);
    const std::vector<char> whole = pull_in_one(path);
    ASSERT_EQ(whole.size(), 2'648'448u);

    MPEG_Args* block = Mp3Open(path.c_str());
    ASSERT_NE(block, nullptr);
    block->Mutex = platform::create_mutex(nullptr);
    std::atomic<bool> ended{false};
    std::vector<Piece> pieces[2];
    auto pull = [&](std::vector<Piece>& mine) {
        Piece buffer(kPiece);
        while (!ended) {
            const unsigned got = GetNextBuffer(buffer.data(), kPiece);
            if (got > 0) mine.emplace_back(buffer.begin(), buffer.begin() + got);
            // Only the end of the stream gives less than was asked for.
            if (got < kPiece) ended = true;
        }
    };
    std::thread first(pull, std::ref(pieces[0]));
    std::thread second(pull, std::ref(pieces[1]));
    first.join();
    second.join();

    std::size_t total = 0;
    for (const auto& list : pieces)
        for (const Piece& p : list) total += p.size();
    EXPECT_EQ(total, whole.size()) << "a call gave less before the end";
    EXPECT_TRUE(interleave_into(pieces[0], pieces[1], whole));
    EXPECT_EQ(Mp3Close(block), 1);
}

// A message box that stays up until the test lets it go, so that the call
// showing it is still running when the test starts a worker.
class HeldBoxes {
 public:
    HeldBoxes() {
        previous_ = platform::set_message_box_presenter([this](const char* text, const char*, unsigned) {
            std::unique_lock lk(lock_);
            texts_.emplace_back(text);
            changed_.notify_all();
            changed_.wait(lk, [&] { return released_; });
            return static_cast<int>(platform::IDOK);
        });
    }
    ~HeldBoxes() {
        release();
        platform::set_message_box_presenter(previous_);
    }
    void wait_for_one() {
        std::unique_lock lk(lock_);
        changed_.wait(lk, [&] { return !texts_.empty(); });
    }
    void release() {
        std::lock_guard lk(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> texts() {
        std::lock_guard lk(lock_);
        return texts_;
    }

 private:
    platform::MessageBoxPresenter previous_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    bool released_ = false;
};

// Whether a pull call has claimed the engine, waiting for it a while: from
// then on a worker that starts waits for the call instead of refusing it.
bool pull_call_under_way() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard lk(engine::run_state.lock);
            if (engine::run_state.pull_calls > 0) return true;
        }
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A pull call that is running when mp3Worker starts holds the worker up
// until it returns; the worker then plays its whole file. It was the pull
// call that came first, so neither is refused.
TEST_F(RunClaimTest, AWorkerStartingDuringAPullCallWaitsForItAndRuns) {
    const std::string file = data_path(kFile44);
    const std::string headerless = scratch_dir() + "/no-frames.mp3";
    write_file(headerless, std::vector<std::uint8_t>(2048, 0));

    struct Case {
        const char* name;
        // Starts a pull call on `caller` and returns once it is under way;
        // `let_go` ends it. Checks the call's own result when it returns.
        std::function<void(std::thread& caller, std::function<void()>& let_go)> start;
    };
    std::unique_ptr<HeldBoxes> boxes;
    platform::MutexHandle host_mutex;
    MPEG_Args stranger(file.c_str(), "");
    const Case cases[] = {
        {"GetNextBuffer waiting for the block's mutex",
         [&](std::thread& caller, std::function<void()>& let_go) {
             MPEG_Args* block = Mp3Open(file.c_str());
             ASSERT_NE(block, nullptr);
             host_mutex = platform::create_mutex(nullptr);
             block->Mutex = host_mutex;
             struct Hold {
                 std::atomic<bool> taken{false};
                 std::atomic<bool> release{false};
                 std::thread thread;
             };
             auto hold = std::make_shared<Hold>();
             // The host holds its mutex on a thread of its own while the call waits for it.
             hold->thread = std::thread([h = hold.get(), m = host_mutex] {
                 m->wait(platform::kInfinite);
                 h->taken = true;
                 while (!h->release) std::this_thread::yield();
                 m->release();
             });
             while (!hold->taken) std::this_thread::yield();
             caller = std::thread([] {
                 char piece[kPiece];
                 EXPECT_EQ(GetNextBuffer(piece, kPiece), kPiece);
             });
             // The call has claimed its turn and waits for the mutex.
             ASSERT_TRUE(pull_call_under_way());
             let_go = [hold] {
                 hold->release = true;
                 hold->thread.join();
             };
         }},
        {"Mp3Open showing that a file has no frame",
         [&](std::thread& caller, std::function<void()>& let_go) {
             boxes = std::make_unique<HeldBoxes>();
             caller = std::thread([&] { EXPECT_EQ(Mp3Open(headerless.c_str()), nullptr); });
             boxes->wait_for_one();
             let_go = [&] { boxes->release(); };
         }},
        {"Mp3Close refusing a block that is not open",
         [&](std::thread& caller, std::function<void()>& let_go) {
             boxes = std::make_unique<HeldBoxes>();
             caller = std::thread([&] { EXPECT_EQ(Mp3Close(&stranger), 0); });
             boxes->wait_for_one();
             let_go = [&] { boxes->release(); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog messages;
        MPEG_Args block(file.c_str(), "");
        block.Mutex = platform::create_mutex("m");
        block.NotifyWindow = messages.window;
        block.OutputMode = 3;  // into memory

        std::thread caller;
        std::function<void()> let_go;
        c.start(caller, let_go);
        ASSERT_TRUE(caller.joinable());
        auto worker = platform::Thread::start(engine::mp3_worker_proc, &block);
        // Not refused: the worker waits while the call runs.
        EXPECT_FALSE(worker->join(50));
        let_go();
        caller.join();
        EXPECT_EQ(finish_worker(*worker, messages), 0u);
        // The whole file, to its end.
        EXPECT_TRUE(block.Finished);
        EXPECT_EQ(block.Stream->frame_index, kFrames44 - 1);
        const auto kinds = messages.kinds();
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), WM_MP3_FINISHED), kinds.end());
        if (boxes) {
            for (const std::string& t : boxes->texts()) EXPECT_NE(t, engine::kEngineBusy);
            boxes.reset();
        }
        Mp3Close(nullptr);
    }
}

// The run that owns the engine is never the one refused: pull calls that come
// while a worker runs get nothing and say so, and the worker goes on.
TEST_F(RunClaimTest, PullCallsDuringARunAreTheOnesRefused) {
    const std::string file = data_path(kFile44);
    auto log = std::make_shared<OutputLog>();
    MessageLog messages;
    MPEG_Args block(file.c_str(), "");
    block.Mutex = platform::create_mutex("m");
    block.OutputMode = 7;
    block.KeepOutput = true;
    auto out = std::make_unique<RecordingOutput>(log, block.Stream.get());
    RecordingOutput& recording = *out;
    engine::install_output(std::move(out));
    std::vector<std::string> texts;
    const auto previous = platform::set_message_box_presenter([&](const char* text, const char*, unsigned) {
        texts.emplace_back(text);
        return static_cast<int>(platform::IDOK);
    });
    MPEG_Args* opened = &block;
    unsigned pulled = 1;
    int closed = -1;
    recording.on_commit = [&](std::size_t n) {
        if (n != 1) return;
        opened = Mp3Open(file.c_str());
        char byte = 0;
        pulled = GetNextBuffer(&byte, 1);
        // Nothing of the pull interface is open during a run (it closed it):
        // closing whatever is open succeeds at once, as the header promises.
        closed = Mp3Close(nullptr);
    };
    EXPECT_EQ(run_worker(block, messages), 0u);
    platform::set_message_box_presenter(previous);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(pulled, 0u);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(texts, (std::vector<std::string>{engine::kEngineBusy}));
    EXPECT_EQ(log->commit_frames.size(), static_cast<std::size_t>(kFrames44));
}

// A block on kFile44 whose run decodes into a RecordingOutput.
struct RecordedRun {
    explicit RecordedRun(MessageLog& messages) : block(data_path(kFile44).c_str(), "") {
        block.Mutex = platform::create_mutex("m");
        block.NotifyWindow = messages.window;
        block.OutputMode = 7;
        block.KeepOutput = true;
        auto out = std::make_unique<RecordingOutput>(log, block.Stream.get());
        recording = out.get();
        engine::install_output(std::move(out));
    }
    std::shared_ptr<OutputLog> log = std::make_shared<OutputLog>();
    MPEG_Args block;
    RecordingOutput* recording = nullptr;  // the engine's, until the run's teardown
};

// A worker that finds the engine owned by another run ends at once, and says
// so: the window following it gets the failure end, the user the reason.
TEST_F(RunClaimTest, AWorkerRefusedForAnotherRunPostsItsEndAndSaysWhy) {
    BoxCatcher boxes;
    MessageLog messages;
    MPEG_Args block(data_path(kFile44).c_str(), "");
    block.NotifyWindow = messages.window;
    block.OutputMode = 3;
    {
        const engine::RunClaim other;
        ASSERT_TRUE(other.owned());
        EXPECT_EQ(run_worker(block, messages), 1u);
    }
    EXPECT_EQ(messages.got, (std::vector<Msg>{{WM_MP3_FINISHED, 1}}));
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{engine::kEngineBusy}));
    EXPECT_FALSE(block.Finished);
}

// mp3Worker_Exit from the host while a worker decodes must not destroy the
// objects under it: it is refused, as Mp3Close is, and the run goes on to
// its end.
TEST_F(RunClaimTest, ExitDuringAWorkerRunIsRefusedAndTheRunGoesOn) {
    BoxCatcher boxes;
    MessageLog messages;
    RecordedRun run(messages);
    Gate in_commit;
    run.recording->on_commit = [&](std::size_t n) {
        if (n == 1) in_commit.stop_here();
    };
    auto worker = platform::Thread::start(engine::mp3_worker_proc, &run.block);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    messages.pump_while([&] { return !in_commit.reached() && std::chrono::steady_clock::now() < deadline; });
    ASSERT_TRUE(in_commit.reached());
    for (const int abort : {0, 1, 0}) mp3Worker_Exit(abort);
    EXPECT_FALSE(run.log->destroyed) << "the run's output was destroyed under it";
    in_commit.open();

    EXPECT_EQ(finish_worker(*worker, messages), 0u);
    EXPECT_EQ(run.log->commit_frames.size(), static_cast<std::size_t>(kFrames44));
    EXPECT_TRUE(run.block.Finished);
    ASSERT_FALSE(messages.got.empty());
    EXPECT_EQ(messages.got.back(), (Msg{WM_MP3_FINISHED, 0}));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>(3, engine::kEngineBusy));
}

// An output installed for the next run while a pull stream is open closes
// that stream, as the run would: its decoder must not go on writing into
// the memory output the installed one replaces.
TEST_F(RunClaimTest, InstallingAnOutputClosesAnOpenPullStream) {
    ASSERT_NE(Mp3Open(data_path(kFile44).c_str()), nullptr);
    auto log = std::make_shared<OutputLog>();
    EXPECT_TRUE(engine::install_output(std::make_unique<RecordingOutput>(log, nullptr)));
    char byte = 0;
    EXPECT_EQ(GetNextBuffer(&byte, 1), 0u) << "the pull stream is still open";
    EXPECT_TRUE(log->commit_frames.empty());
    mp3Worker_Exit(0);
    EXPECT_TRUE(log->destroyed);
    expect_engine_empty();
}

// mp3Worker_Exit while another thread's GetNextBuffer decodes waits for the
// call to return, then closes the stream: the call gets every byte. The
// stream is a pipe that the test fills, so that the call is still reading
// when the Exit comes.
TEST_F(RunClaimTest, ExitDuringAPullCallWaitsForIt) {
    BoxCatcher boxes;
    const std::string path = data_path(kLong);
    const std::vector<char> whole = pull_in_one(path);
    const std::vector<std::uint8_t> file = read_file(path);
    const std::string fifo = scratch_dir() + "/pulled.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    constexpr std::size_t kFirst = 16384;  // a few hundred frames before the pipe runs dry
    Gate rest;
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        auto put = [fd](const std::uint8_t* p, std::size_t n) {
            while (n > 0) {
                const ssize_t w = ::write(fd, p, n);
                if (w <= 0) return;
                p += w;
                n -= static_cast<std::size_t>(w);
            }
        };
        put(file.data(), kFirst);
        rest.stop_here();
        put(file.data() + kFirst, file.size() - kFirst);
        ::close(fd);
    });
    MPEG_Args* block = Mp3Open(fifo.c_str());
    ASSERT_NE(block, nullptr);

    std::vector<char> pulled(whole.size() + 4096);
    unsigned got = 0;
    std::thread puller([&] { got = GetNextBuffer(pulled.data(), static_cast<unsigned>(pulled.size())); });
    // The call holds its turn until the pipe brings the rest.
    ASSERT_TRUE(eventually([] {
        if (!engine::pull_turn.try_lock()) return true;
        engine::pull_turn.unlock();
        return false;
    }));
    std::atomic<bool> exited{false};
    std::thread exiter([&] {
        mp3Worker_Exit(0);
        exited = true;
    });
    // The Exit has taken its place among the pull calls and waits for its turn.
    EXPECT_TRUE(eventually([] {
        const std::lock_guard lk(engine::run_state.lock);
        return engine::run_state.pull_calls == 2;
    }));
    EXPECT_FALSE(exited);
    rest.open();
    puller.join();
    exiter.join();
    writer.join();

    EXPECT_TRUE(exited);
    ASSERT_EQ(got, whole.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), pulled.begin()));
    char byte = 0;
    EXPECT_EQ(GetNextBuffer(&byte, 1), 0u) << "the Exit left the stream open";
    EXPECT_TRUE(boxes.texts().empty());
    ::unlink(fifo.c_str());
}

// A stop asked for while the end of the stream plays out is a stop: the
// controller gets the lock at once, and the run ends with WM_MP3_STOPPED,
// Finished clear, as any stopped run.
TEST_F(RunClaimTest, AStopDuringThePlayOutOfTheEndIsToldAsAStop) {
    MessageLog messages;
    RecordedRun run(messages);
    Gate playing_out;
    run.recording->on_destroy = [&] { playing_out.stop_here(); };
    auto worker = platform::Thread::start(engine::mp3_worker_proc, &run.block);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    messages.pump_while([&] { return !playing_out.reached() && std::chrono::steady_clock::now() < deadline; });
    ASSERT_TRUE(playing_out.reached());
    // As the windows ask: waiting a little for the lock, then asking anyway.
    EXPECT_TRUE(engine::request_stop(run.block, nullptr, nullptr, 258));
    playing_out.open();

    EXPECT_EQ(finish_worker(*worker, messages), 0u);
    EXPECT_EQ(run.log->commit_frames.size(), static_cast<std::size_t>(kFrames44));
    EXPECT_FALSE(run.block.Finished);
    ASSERT_FALSE(messages.got.empty());
    EXPECT_EQ(messages.got.back(), (Msg{WM_MP3_STOPPED, 0}));
    const auto kinds = messages.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), WM_MP3_FINISHED), 0);
}

}  // namespace
}  // namespace quaver::test
