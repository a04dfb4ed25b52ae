// SPDX-License-Identifier: MIT
#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/test_waits.h"

namespace {

using namespace quaver::platform;
using quaver::test::eventually;
using quaver::test::Watchdog;

// A window that records what reaches its procedure and on which thread.
struct Recorder {
  // Needs no lock: the procedure is expected to run on the queue's owner thread, which is also the
  // thread that reads this in the tests.
  std::vector<Message> seen;
  std::thread::id ran_on{};
  WindowHandle handle = 0;

  WindowHandle create(MessageQueue& q, const char* title, std::intptr_t answer = 0) {
    // The procedure keeps a pointer to this Recorder and reads handle when a message arrives, so
    // the Recorder must stay where it is while its window can still be called.
    handle = create_window(q, title, [this, answer](std::uint32_t msg, std::uintptr_t w,
                                                    std::intptr_t l) {
      seen.push_back(Message{handle, msg, w, l});
      ran_on = std::this_thread::get_id();
      // An answer of 0 stands for no fixed answer; the reply is then twice wparam, so each test
      // can tell from the result which message was handled. A send with wparam 21 returns 42.
      return answer != 0 ? answer : static_cast<std::intptr_t>(w) * 2;
    });
    return handle;
  }
};

TEST(Window, StaleUnknownAndNullHandlesAreRefused) {
  MessageQueue q;
  Recorder r;
  const WindowHandle w = r.create(q, "window-test stale");
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(is_window(w));
  EXPECT_TRUE(destroy_window(w));

  // Three kinds of bad handle take the same path: null, one whose window was just destroyed, and a
  // high value that create_window did not return here.
  for (const WindowHandle h : {WindowHandle{0}, w, WindowHandle{0xFFFFFFF0u}}) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(is_window(h));
    EXPECT_FALSE(post_message(h, 1025, 1, 2));
    EXPECT_EQ(send_message(h, 1025, 1, 2), 0);
    EXPECT_FALSE(destroy_window(h));
    EXPECT_FALSE(set_window_title(h, "x"));
  }
  // A new window never gets the old id, so the stale handle stays stale.
  Recorder again;
  EXPECT_NE(again.create(q, "window-test stale"), w);
  // The refused posts must not have left anything behind in the queue, and the refused sends must
  // not have reached the old procedure.
  EXPECT_EQ(q.pump(), 0u);
  EXPECT_TRUE(r.seen.empty());
}

TEST(Window, PostedMessagesArriveInOrderWithTheirParameters) {
  MessageQueue q;
  Recorder r;
  const WindowHandle w = r.create(q, "window-test post");
  // The join guarantees that both posts are queued before the first get, so a timeout of 0 is
  // enough to fetch one.
  std::thread([w] {
    EXPECT_TRUE(post_message(w, 1025, 10, -1));
    // The extreme values would show any narrowing or sign change of the parameters on their way
    // through the queue.
    EXPECT_TRUE(post_message(w, 1027, UINTPTR_MAX, INTPTR_MIN));
  }).join();

  Message m{};
  ASSERT_TRUE(q.get(m, 0));
  EXPECT_EQ(m.window, w);
  EXPECT_EQ(m.msg, 1025u);
  EXPECT_EQ(m.wparam, 10u);
  EXPECT_EQ(m.lparam, -1);
  EXPECT_TRUE(r.seen.empty());  // get() only fetches
  q.dispatch(m);
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].msg, 1025u);

  ASSERT_TRUE(q.get(m, kInfinite));
  EXPECT_EQ(m.msg, 1027u);
  EXPECT_EQ(m.wparam, UINTPTR_MAX);
  EXPECT_EQ(m.lparam, INTPTR_MIN);
  EXPECT_FALSE(q.get(m, 0));
  EXPECT_FALSE(q.get(m, 50));
}

TEST(Window, GetWaitsForAMessagePostedLater) {
  MessageQueue q;
  Recorder r;
  const WindowHandle w = r.create(q, "window-test later");
  std::thread poster([w] {
    // The delay makes it likely that get is already blocked when the post comes. If the post wins
    // the race the test still passes, as get then finds the message waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    post_message(w, 1032, 0, 0);
  });
  Message m{};
  EXPECT_TRUE(q.get(m, kInfinite));
  EXPECT_EQ(m.msg, 1032u);
  poster.join();
}

TEST(Window, OnlyTheOwnerThreadPumpsItsQueue) {
  MessageQueue q;
  Recorder r;
  const WindowHandle w = r.create(q, "window-test owner");
  ASSERT_TRUE(post_message(w, 1025, 0, 0));
  // None of the three calls may have an effect here: get and pump must leave the posted message
  // queued for the owner, whose own pump then counts exactly 1, and dispatch must not run the
  // procedure.
  std::thread([&q, w] {
    Message m{};
    EXPECT_FALSE(q.get(m, 0));
    EXPECT_EQ(q.pump(), 0u);
    q.dispatch(Message{w, 1026, 0, 0});
  }).join();
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(q.pump(), 1u);
  EXPECT_EQ(r.ran_on, std::this_thread::get_id());

  // Nor does a queue run the procedures of another queue's windows.
  std::thread([w] {
    // This queue belongs to the calling thread, so here it is the window's membership in another
    // queue, not the wrong thread, that must stop the dispatch. The recorded count therefore stays
    // at 1.
    MessageQueue foreign;
    foreign.dispatch(Message{w, 1026, 0, 0});
  }).join();
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].msg, 1025u);
}

TEST(Window, AFullQueueRefusesFurtherPostsUntilPumped) {
  MessageQueue q;
  int calls = 0;
  const WindowHandle w = create_window(q, nullptr, [&](std::uint32_t, std::uintptr_t, std::intptr_t) {
    ++calls;
    return std::intptr_t{0};
  });
  // Nothing pumps during the loop, so it fills the queue exactly to its limit and the next post is
  // the first one over it.
  for (std::size_t i = 0; i < kMaxPostedMessages; ++i) ASSERT_TRUE(post_message(w, 1025, i, 0));
  EXPECT_FALSE(post_message(w, 1025, 0, 0));
  EXPECT_EQ(send_message(w, 1032, 0, 0), 0);  // sends are not queued posts; still served
  EXPECT_EQ(calls, 1);
  // The count equals the limit, which shows that neither the refused post nor the send took a
  // place in the queue.
  EXPECT_EQ(q.pump(), kMaxPostedMessages);
  EXPECT_TRUE(post_message(w, 1025, 0, 0));
}

TEST(Window, PumpHandlesWhatWasPendingAndNoMore) {
  MessageQueue q;
  int calls = 0;
  // Declared before the window is created because the procedure captures it by reference and posts
  // to whatever handle it holds when called.
  WindowHandle w = 0;
  // Each message posts a follow-up to the same window.
  w = create_window(q, "window-test repost", [&](std::uint32_t, std::uintptr_t, std::intptr_t) {
    ++calls;
    post_message(w, 1025, 0, 0);
    return std::intptr_t{0};
  });
  ASSERT_TRUE(post_message(w, 1025, 0, 0));
  ASSERT_TRUE(post_message(w, 1025, 0, 0));
  // Two messages are pending and handling them adds two more. The first pump must stop after 2 and
  // leave the new pair for the second, giving 4 calls; a pump that ran until the queue was empty
  // would never return.
  EXPECT_EQ(q.pump(), 2u);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(q.pump(), 2u);
  EXPECT_EQ(calls, 4);
}

TEST(Window, MessagesForADestroyedWindowAreDroppedUnhandled) {
  MessageQueue q;
  Recorder r;
  const WindowHandle w = r.create(q, "window-test dropped");
  ASSERT_TRUE(post_message(w, 1025, 0, 0));
  ASSERT_TRUE(destroy_window(w));
  Message m{};
  // Both outcomes are accepted: the message may already be gone, or get may still hand it out and
  // dispatch then ignores it. What matters is that the procedure does not run.
  if (q.get(m, 0)) q.dispatch(m);
  EXPECT_TRUE(r.seen.empty());
}

TEST(Window, SendFromTheOwnerThreadRunsDirectly) {
  MessageQueue q;
  Recorder r;
  const WindowHandle w = r.create(q, "window-test direct");
  EXPECT_EQ(send_message(w, 1032, 21, 0), 42);
  ASSERT_EQ(r.seen.size(), 1u);  // handled before send_message returned, without a pump
  Message m{};
  EXPECT_FALSE(q.get(m, 0));  // and nothing queued
}

TEST(Window, SendFromAnotherThreadBlocksUntilTheOwnerHandlesIt) {
  MessageQueue q;
  Recorder r;
  const WindowHandle w = r.create(q, "window-test blocking send");
  std::atomic<bool> returned{false};
  // Not atomic, because it is read only after the sender has been joined.
  std::intptr_t result = 0;
  std::thread sender([&] {
    result = send_message(w, 1026, 50, 7);
    returned = true;
  });
  // Gives the sender time to get into its call. A sender that is slow to start cannot fail the
  // checks below, since nothing has been pumped yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load()) << "send_message returned before the owner pumped";
  EXPECT_TRUE(r.seen.empty());

  // The pump sits inside the polled condition because the send may arrive at any moment; one pump
  // up front could run too early and leave the sender blocked.
  ASSERT_TRUE(eventually([&] {
    q.pump();
    return returned.load();
  }));
  sender.join();
  EXPECT_EQ(result, 100);
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].lparam, 7);
  EXPECT_EQ(r.ran_on, std::this_thread::get_id());
}

TEST(Window, SentMessagesAreHandledInsideGetAndNotReturned) {
  MessageQueue q;
  Recorder r;
  const WindowHandle w = r.create(q, "window-test send in get");
  // The post follows only once the send has been answered, so get has to serve the send while it
  // waits; otherwise both threads would wait for each other. The answer is 3 * 2 = 6.
  std::thread sender([&] {
    EXPECT_EQ(send_message(w, 1026, 3, 0), 6);
    post_message(w, 1027, 0, 0);
  });
  Message m{};
  ASSERT_TRUE(q.get(m, kInfinite));
  EXPECT_EQ(m.msg, 1027u);  // the posted one; the sent one was answered on the way
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].msg, 1026u);
  sender.join();
}

TEST(Window, PendingSendIsAnsweredZeroWhenItsWindowOrQueueGoes) {
  // The window is destroyed before its owner gets to the message.
  {
    MessageQueue q;
    Recorder r;
    // With 99 as the procedure's answer and -1 as the starting result, a final 0 can mean neither
    // that the message was handled nor that the send never returned.
    const WindowHandle w = r.create(q, "window-test gone", 99);
    std::atomic<bool> returned{false};
    std::intptr_t result = -1;
    std::thread sender([&] {
      result = send_message(w, 1030, 0, 0);
      returned = true;
    });
    // Lets the send become pending before the window goes. If the sender is late it meets a
    // destroyed window instead, which also answers 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    destroy_window(w);
    ASSERT_TRUE(eventually([&] {
      q.pump();
      return returned.load();
    }));
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(r.seen.empty());
  }
  // The whole queue goes: its senders are let go.
  {
    // Held by pointer so that the queue can be destroyed while the sender is still waiting on it.
    auto q = std::make_unique<MessageQueue>();
    Recorder r;
    const WindowHandle w = r.create(*q, "window-test queue gone", 99);
    std::atomic<bool> started{false};
    std::intptr_t result = -1;
    std::thread sender([&] {
      started = true;
      result = send_message(w, 1030, 0, 0);
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    q.reset();
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(is_window(w));
  }
}

// Two threads, each owning a window, send to each other at the same moment.
TEST(Window, CrossedSendsDoNotDeadlock) {
  Watchdog watchdog("two threads sending to each other");
  std::atomic<WindowHandle> wa{0}, wb{0};
  std::atomic<std::intptr_t> ra{0}, rb{0};
  // The first latch makes sure both handles are stored before either side reads the other's. The
  // second keeps each queue alive and pumped until both sends have returned, as a side that left
  // early would take its window with it.
  std::latch ready(2), sent(2);
  auto side = [&](std::atomic<WindowHandle>& mine, std::atomic<WindowHandle>& theirs,
                  std::atomic<std::intptr_t>& result, std::intptr_t answer) {
    // Created inside the thread so that each side owns its queue and its window.
    MessageQueue q;
    mine = create_window(q, nullptr, [answer](std::uint32_t, std::uintptr_t, std::intptr_t) {
      return answer;
    });
    ready.arrive_and_wait();
    // Both threads are now inside a send, so each must answer the other's message while waiting
    // for its own result.
    result = send_message(theirs, 1025, 0, 0);
    // Keep answering until the other side is done too.
    sent.count_down();
    while (!sent.try_wait()) q.pump();
  };
  std::thread a(side, std::ref(wa), std::ref(wb), std::ref(ra), 1);
  std::thread b(side, std::ref(wb), std::ref(wa), std::ref(rb), 2);
  a.join();
  b.join();
  // Each side receives the other's answer: a sends to the window of b, which replies 2, and b gets
  // 1 from a.
  EXPECT_EQ(ra.load(), 2);
  EXPECT_EQ(rb.load(), 1);
}

TEST(Window, FindsTopLevelWindowsByExactTitleOnly) {
  MessageQueue q;
  Recorder player, other;
  const WindowHandle w = player.create(q, "window-test MP3 Player");
  other.create(q, "window-test other");
  EXPECT_EQ(find_window("window-test MP3 Player"), w);
  // The near misses differ in letter case, by a trailing space, by being a mere prefix and by one
  // extra character.
  for (const char* near_miss : {"window-test MP3 player", "window-test MP3 Player ", "window-test MP3",
                                "window-test MP3 Player2"}) {
    EXPECT_EQ(find_window(near_miss), 0u) << near_miss;
  }
  EXPECT_EQ(find_window(nullptr), 0u);

  ASSERT_TRUE(set_window_title(w, "window-test renamed"));
  EXPECT_EQ(find_window("window-test MP3 Player"), 0u);
  EXPECT_EQ(find_window("window-test renamed"), w);
  destroy_window(w);
  EXPECT_EQ(find_window("window-test renamed"), 0u);
}

TEST(Window, DestroyingTheQueueDestroysItsWindows) {
  WindowHandle w = 0;
  {
    MessageQueue q;
    w = create_window(q, "window-test owned", nullptr);
    EXPECT_TRUE(is_window(w));
    EXPECT_EQ(send_message(w, 1, 0, 0), 0);  // a window without procedure answers 0
  }
  EXPECT_FALSE(is_window(w));
  EXPECT_FALSE(post_message(w, 1025, 0, 0));
  EXPECT_EQ(find_window("window-test owned"), 0u);
}

TEST(Window, ManyThreadsPostingLoseNothing) {
  MessageQueue q;
  // Plain variables are enough, because the procedure runs inside pump on this thread while the
  // other threads merely post.
  long sum = 0;
  int count = 0;
  const WindowHandle w = create_window(q, nullptr, [&](std::uint32_t, std::uintptr_t wp, std::intptr_t) {
    sum += static_cast<long>(wp);
    ++count;
    return std::intptr_t{0};
  });
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([w] {
      for (int i = 1; i <= kEach; ++i) post_message(w, 1025, static_cast<std::uintptr_t>(i), 0);
    });
  // Pumping goes on while the posters run. Their post results are ignored, so a lost or refused
  // message shows up as a count that never reaches 4 * 500 = 2000, and eventually gives up.
  ASSERT_TRUE(eventually([&] {
    q.pump();
    return count == kThreads * kEach;
  }));
  for (auto& t : posters) t.join();
  // Each thread posts 1 to 500, which adds up to 500 * 501 / 2 = 125250, so four threads give
  // 501000. The sum catches a message delivered twice in place of another, which the count alone
  // would miss.
  EXPECT_EQ(sum, long{kThreads} * kEach * (kEach + 1) / 2);
}

}  // namespace

namespace {

TEST(Window, WakeupRunsOnTheArrivingThreadForPostsAndSends) {
  MessageQueue q;
  Recorder r;
  const WindowHandle w = r.create(q, "window-test wakeup");
  // Atomic because the wakeup runs on whichever thread posts or sends, while this thread reads the
  // counters.
  std::atomic<int> wakes{0};
  std::atomic<bool> woke_elsewhere{false};
  const auto owner = std::this_thread::get_id();
  q.set_wakeup([&] {
    ++wakes;
    if (std::this_thread::get_id() != owner) woke_elsewhere = true;
  });
  std::thread other([&] { post_message(w, 1025, 1, 0); });
  other.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(woke_elsewhere.load());

  std::thread sender([&] { send_message(w, 1026, 2, 0); });
  // The sender stays blocked until the pump below, so a count of 2 here shows that the wakeup runs
  // when the send arrives, not when it is answered.
  ASSERT_TRUE(eventually([&] { return wakes.load() == 2; }));
  q.pump();  // answers the send
  sender.join();
  EXPECT_EQ(r.seen.size(), 2u);

  // An empty function removes the wakeup: the next post is still accepted, but the count stays at
  // 2.
  q.set_wakeup({});
  EXPECT_TRUE(post_message(w, 1025, 3, 0));
  EXPECT_EQ(wakes.load(), 2);
}

}  // namespace
