// SPDX-License-Identifier: MIT
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/sync.h"
#include "platform/test_waits.h"
#include "platform/window.h"

namespace {

using quaver::platform::kInfinite;
using quaver::platform::MessageQueue;
using quaver::platform::Semaphore;
using quaver::platform::Thread;
using quaver::platform::thread_checkpoint;
using quaver::platform::ThreadPriority;
using quaver::platform::WaitResult;
using quaver::test::eventually;
using quaver::test::Watchdog;

unsigned add_one(void* arg) { return *static_cast<unsigned*>(arg) + 1; }

// Waits until the test lets it go, then returns 7.
unsigned wait_for_go(void* arg) {
  static_cast<Semaphore*>(arg)->wait(kInfinite);
  return 7;
}

TEST(Thread, RunsTheProcedureWithItsArgumentAndKeepsItsResult) {
  unsigned value = 41;
  auto t = Thread::start(add_one, &value);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->join(kInfinite));
  EXPECT_TRUE(t->finished());
  EXPECT_EQ(t->exit_code(), 42u);
  EXPECT_TRUE(t->join(0));  // joining again is harmless
  EXPECT_EQ(Thread::start(nullptr, &value), nullptr);
}

TEST(Thread, JoinTimesOutWhileTheProcedureRuns) {
  Semaphore go(0, 1);
  auto t = Thread::start(wait_for_go, &go);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->join(0));
  EXPECT_FALSE(t->join(50));
  EXPECT_FALSE(t->finished());
  go.release();
  EXPECT_TRUE(t->join(kInfinite));
  EXPECT_EQ(t->exit_code(), 7u);
}

TEST(Thread, SeveralJoinersAllSeeTheEnd) {
  Semaphore go(0, 1);
  auto t = Thread::start(wait_for_go, &go);
  ASSERT_NE(t, nullptr);
  std::atomic<int> joined{0};
  std::thread a([&] { joined += t->join(kInfinite); });
  std::thread b([&] { joined += t->join(kInfinite); });
  go.release();
  a.join();
  b.join();
  EXPECT_EQ(joined.load(), 2);
}

TEST(Thread, PriorityHintsNeverStopTheThreadFromRunning) {
  for (const auto p : {ThreadPriority::Normal, ThreadPriority::AboveNormal, ThreadPriority::Highest,
                       ThreadPriority::BelowNormal}) {
    unsigned value = 1;
    auto t = Thread::start(add_one, &value, p);
    ASSERT_NE(t, nullptr);
    t->set_priority(ThreadPriority::Highest);
    t->set_priority(p);
    EXPECT_TRUE(t->join(kInfinite));
    EXPECT_EQ(t->exit_code(), 2u);
    t->set_priority(ThreadPriority::Normal);  // after the end: ignored
  }
}

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// Waits for the go, then reports its own nice value (offset to stay unsigned).
unsigned report_nice(void* arg) {
  static_cast<Semaphore*>(arg)->wait(kInfinite);
  return static_cast<unsigned>(own_nice() + 100);
}

// Lowering a priority is always allowed, so that hint must take effect, and
// on the worker only.
TEST(Thread, BelowNormalHintReachesTheWorkerOnly) {
  const int before = own_nice();
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "given at start" : "set while running");
    Semaphore go(0, 1);
    auto t = Thread::start(report_nice, &go,
                           at_start ? ThreadPriority::BelowNormal : ThreadPriority::Normal);
    ASSERT_NE(t, nullptr);
    if (!at_start) t->set_priority(ThreadPriority::BelowNormal);
    go.release();
    ASSERT_TRUE(t->join(kInfinite));
    const int worker = static_cast<int>(t->exit_code()) - 100;
    EXPECT_EQ(own_nice(), before);
    EXPECT_GE(worker, before);
    if (before <= 5) {
      EXPECT_EQ(worker, 5);
    }
  }
}

// Passes checkpoints until told to stop, counting every one it got past.
struct Looper {
  std::atomic<bool> stop{false};
  std::atomic<long> passed{0};
  std::atomic<bool> returned{false};
  static unsigned run(void* arg) {
    auto* self = static_cast<Looper*>(arg);
    while (!self->stop) {
      thread_checkpoint();
      ++self->passed;
    }
    self->returned = true;
    return 0;
  }
};

TEST(Thread, HoldStopsTheWorkerAtItsCheckpointUntilResumed) {
  Looper l;
  auto t = Thread::start(Looper::run, &l);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(eventually([&] { return l.passed > 0; }));

  t->hold();
  EXPECT_TRUE(t->held());
  ASSERT_TRUE(eventually([&] { return t->waiting_at_checkpoint(); }));
  const long at_hold = l.passed;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(l.passed, at_hold) << "the worker went past a checkpoint while held";
  EXPECT_FALSE(t->join(0));

  t->resume();
  EXPECT_FALSE(t->held());
  EXPECT_FALSE(t->waiting_at_checkpoint());  // even before the worker has woken
  ASSERT_TRUE(eventually([&] { return l.passed > at_hold; }));

  // Held and resumed again: the hold is not a one-off.
  t->hold();
  ASSERT_TRUE(eventually([&] { return t->waiting_at_checkpoint(); }));
  l.stop = true;
  t->resume();
  EXPECT_TRUE(t->join(kInfinite));
}

TEST(Thread, DestroyingAHeldThreadLetsItFinish) {
  Watchdog watchdog("destroying a held thread");
  Looper l;
  auto t = Thread::start(Looper::run, &l);
  ASSERT_NE(t, nullptr);
  t->hold();
  ASSERT_TRUE(eventually([&] { return t->waiting_at_checkpoint(); }));
  l.stop = true;
  t.reset();  // must resume and wait, not hang
  EXPECT_TRUE(l.returned.load()) << "the Thread went away before its procedure ended";
}

TEST(Thread, CheckpointOutsideAStartedThreadDoesNothing) {
  Watchdog watchdog("a checkpoint on a thread that was not started as a Thread");
  thread_checkpoint();
  std::thread([] { thread_checkpoint(); }).join();
  SUCCEED();
}

// A worker that drops its own Thread object and tries to join itself.
struct SelfOwned {
  std::unique_ptr<Thread> self;
  Semaphore stored{0, 1};
  Semaphore done{0, 1};
  std::atomic<bool> self_join_refused{false};
  static unsigned run(void* arg) {
    auto* s = static_cast<SelfOwned*>(arg);
    s->stored.wait(kInfinite);
    s->self_join_refused = !s->self->join(10);
    s->self.reset();
    s->done.release();
    return 0;
  }
};

TEST(Thread, CanBeDestroyedFromItsOwnProcedure) {
  auto s = std::make_shared<SelfOwned>();
  s->self = Thread::start(SelfOwned::run, s.get());
  ASSERT_NE(s->self, nullptr);
  s->stored.release();
  EXPECT_EQ(s->done.wait(kInfinite), WaitResult::Acquired);
  EXPECT_TRUE(s->self_join_refused.load());
}

// Sends one message to a window of the test's thread, then ends.
struct Sender {
  quaver::platform::WindowHandle window = 0;
  std::atomic<std::intptr_t> answer{0};
  static unsigned run(void* arg) {
    auto* s = static_cast<Sender*>(arg);
    s->answer = quaver::platform::send_message(s->window, 1032, 0, 0);
    return 0;
  }
};

// The owner of a queue waiting for a worker that is sending to it must answer
// the message meanwhile, both when joining and when destroying the Thread.
TEST(Thread, WaitingForAWorkerAnswersWhatItSends) {
  Watchdog watchdog("joining or destroying a worker that sends to the joiner");
  MessageQueue queue;
  Sender s;
  s.window = quaver::platform::create_window(queue, "thread-test sink",
                                             [](std::uint32_t msg, std::uintptr_t, std::intptr_t) {
                                               return static_cast<std::intptr_t>(msg) + 1;
                                             });
  ASSERT_NE(s.window, 0u);

  auto joined = Thread::start(Sender::run, &s);
  ASSERT_NE(joined, nullptr);
  EXPECT_TRUE(joined->join(kInfinite));
  EXPECT_EQ(s.answer.load(), 1033);

  s.answer = 0;
  auto destroyed = Thread::start(Sender::run, &s);
  ASSERT_NE(destroyed, nullptr);
  destroyed.reset();
  EXPECT_EQ(s.answer.load(), 1033);
  quaver::platform::destroy_window(s.window);
}

}  // namespace
