// SPDX-License-Identifier: MIT
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/test_waits.h"

namespace {

using quaver::platform::create_mutex;
using quaver::platform::kInfinite;
using quaver::platform::Semaphore;
using quaver::platform::WaitResult;
using quaver::test::eventually;
using quaver::test::Watchdog;

// Runs f on a fresh thread and gives back what it returned.
template <typename F>
auto on_other_thread(F f) {
  decltype(f()) result{};
  std::thread([&] { result = f(); }).join();
  return result;
}

TEST(NamedMutex, EveryCallWithTheSameNameGetsTheSameObject) {
  auto a = create_mutex("m");
  auto b = create_mutex("m");
  auto other = on_other_thread([] { return create_mutex("m"); });
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), other.get());
  EXPECT_NE(a.get(), create_mutex("m2").get());
  EXPECT_NE(create_mutex(nullptr).get(), create_mutex(nullptr).get());
  EXPECT_NE(create_mutex("").get(), create_mutex("").get());

  // Taken through one handle, it is taken for all of them.
  ASSERT_EQ(a->wait(0), WaitResult::Acquired);
  EXPECT_EQ(on_other_thread([] { return create_mutex("m")->wait(0); }), WaitResult::TimedOut);
  EXPECT_TRUE(b->release());
  EXPECT_EQ(on_other_thread([] {
              auto mine = create_mutex("m");
              const auto r = mine->wait(0);
              mine->release();
              return r;
            }),
            WaitResult::Acquired);
}

TEST(Mutex, IsRecursiveForItsOwnerAndReleasedOnlyByIt) {
  auto m = create_mutex(nullptr);
  ASSERT_EQ(m->wait(kInfinite), WaitResult::Acquired);
  ASSERT_EQ(m->wait(0), WaitResult::Acquired);
  ASSERT_EQ(m->wait(50), WaitResult::Acquired);

  EXPECT_FALSE(on_other_thread([&] { return m->release(); }));
  EXPECT_EQ(on_other_thread([&] { return m->wait(50); }), WaitResult::TimedOut);

  EXPECT_TRUE(m->release());
  EXPECT_TRUE(m->release());
  // Still held once: others must still wait.
  EXPECT_EQ(on_other_thread([&] { return m->wait(0); }), WaitResult::TimedOut);
  EXPECT_TRUE(m->release());
  EXPECT_FALSE(m->release());  // released as often as taken; no more
}

TEST(Mutex, WaiterGetsItWhenTheOwnerReleases) {
  auto m = create_mutex(nullptr);
  ASSERT_EQ(m->wait(0), WaitResult::Acquired);
  std::atomic<bool> waiting{false}, got{false};
  std::thread t([&] {
    waiting = true;
    if (m->wait(kInfinite) == WaitResult::Acquired) {
      got = true;
      m->release();
    }
  });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  EXPECT_FALSE(got.load());
  EXPECT_TRUE(m->release());
  t.join();
  EXPECT_TRUE(got.load());
}

TEST(Mutex, ThreadThatEndsOwningItGivesItUp) {
  auto m = create_mutex(nullptr);
  // Taken twice and never released: the thread's end frees it completely.
  std::thread([&] {
    m->wait(0);
    m->wait(0);
  }).join();

  // A later thread may well get the ended thread's system id; it must not be
  // taken for the owner (a release by it would otherwise succeed), and it must
  // get the lock as a fresh owner.
  EXPECT_FALSE(on_other_thread([&] { return m->release(); }));
  EXPECT_EQ(on_other_thread([&] {
              const auto r = m->wait(0);
              m->release();
              return r;
            }),
            WaitResult::Acquired);
  ASSERT_EQ(m->wait(0), WaitResult::Acquired);
  EXPECT_TRUE(m->release());
  EXPECT_FALSE(m->release());
}

TEST(Mutex, ThreadEndingOwningItWakesAnInfiniteWaiter) {
  Watchdog watchdog("waiting for a lock whose owner ended");
  auto m = create_mutex(nullptr);
  std::atomic<bool> taken{false}, finish{false};
  std::thread owner([&] {
    m->wait(0);
    taken = true;
    while (!finish) std::this_thread::yield();
  });
  ASSERT_TRUE(eventually([&] { return taken.load(); }));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    got = m->wait(kInfinite) == WaitResult::Acquired;
    m->release();
  });
  finish = true;
  owner.join();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(Mutex, OutlivingThreadRecordsAreHarmless) {
  // The lock object goes away while a thread still owns it; that thread's end
  // must not touch freed memory.
  std::thread([] {
    auto m = create_mutex(nullptr);
    m->wait(0);
    m.reset();
  }).join();
  SUCCEED();
}

TEST(Mutex, KeepsCountsRightUnderContention) {
  constexpr int kThreads = 4, kRounds = 2000;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&counter] {
      auto m = create_mutex("contended");
      for (int r = 0; r < kRounds; ++r) {
        m->wait(kInfinite);
        m->wait(kInfinite);
        ++counter;
        m->release();
        m->release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(Semaphore, CountsDownAndTimesOutWhenEmpty) {
  Semaphore s(2, 3);
  EXPECT_EQ(s.wait(0), WaitResult::Acquired);
  EXPECT_EQ(s.wait(kInfinite), WaitResult::Acquired);
  EXPECT_EQ(s.wait(0), WaitResult::TimedOut);
  EXPECT_EQ(s.wait(50), WaitResult::TimedOut);
}

TEST(Semaphore, ReleaseBeyondTheMaximumFailsAndChangesNothing) {
  Semaphore s(1, 3);
  long previous = -1;
  EXPECT_TRUE(s.release(2, &previous));
  EXPECT_EQ(previous, 1);
  previous = -1;
  EXPECT_FALSE(s.release(1, &previous));
  EXPECT_EQ(previous, -1);
  EXPECT_FALSE(s.release(0));
  EXPECT_FALSE(s.release(-1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.wait(0), WaitResult::Acquired);
  EXPECT_EQ(s.wait(0), WaitResult::TimedOut);
  EXPECT_TRUE(s.release(3, &previous));
  EXPECT_EQ(previous, 0);
}

TEST(Semaphore, OutOfRangeConstructionIsClampedToAUsableSemaphore) {
  Semaphore over(5, 2);  // starts at its maximum
  EXPECT_FALSE(over.release());
  EXPECT_EQ(over.wait(0), WaitResult::Acquired);
  EXPECT_EQ(over.wait(0), WaitResult::Acquired);
  EXPECT_EQ(over.wait(0), WaitResult::TimedOut);

  Semaphore under(-4, 0);  // empty, maximum 1
  EXPECT_EQ(under.wait(0), WaitResult::TimedOut);
  EXPECT_TRUE(under.release());
  EXPECT_FALSE(under.release());
}

TEST(Semaphore, ReleaseFromAnotherThreadWakesEveryWaiterItCounts) {
  Semaphore s(0, 8);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (s.wait(kInfinite) == WaitResult::Acquired) ++woke;
    });
  EXPECT_TRUE(s.release(2));
  ASSERT_TRUE(eventually([&] { return woke.load() == 2; }));
  EXPECT_TRUE(s.release(1));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 3);
  EXPECT_EQ(s.wait(0), WaitResult::TimedOut);
}

// The waiter destroys the object as soon as its wait returns; the releasing
// thread must be done with it by then.
TEST(Semaphore, MayBeDestroyedByTheWaiterItWoke) {
  for (int round = 0; round < 200; ++round) {
    auto s = std::make_unique<Semaphore>(0, 1);
    std::thread releaser([p = s.get()] { p->release(); });
    ASSERT_EQ(s->wait(kInfinite), WaitResult::Acquired);
    s.reset();
    releaser.join();
  }
}

TEST(Mutex, MayBeDestroyedByTheWaiterItWoke) {
  for (int round = 0; round < 200; ++round) {
    auto m = std::make_unique<quaver::platform::Mutex>();
    ASSERT_EQ(m->wait(0), WaitResult::Acquired);
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
      waiting = true;
      if (m->wait(kInfinite) == WaitResult::Acquired) {
        m->release();
        m.reset();
      }
    });
    while (!waiting) std::this_thread::yield();
    ASSERT_TRUE(m->release());
    waiter.join();
  }
}

}  // namespace
