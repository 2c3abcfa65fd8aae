// The per-thread message queues and hidden windows: posts from other threads arrive in order, a
// window's handler is reached through dispatch, quit ends the loop after the posted messages, the
// queue's descriptor and the descriptor wait wake on a post, and a handle or descriptor wins a
// combined wait.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/system/errors.h"
#include "platform/wait/handles.h"
#include "platform/wait/messages.h"
#include "platform/wait/thread_info.h"

namespace {

using namespace vek::platform;

// Posts messages to threads and hidden windows and takes them out again with GetMessage and
// PeekMessage, checking order, filtering, dispatch and quit. Every test that reads its own queue
// drains it first, since the tests may share one thread and its queue. Record serves as window
// handler and notes in a Seen which messages arrived and on which thread. The last tests combine
// the queue, handles and descriptors in one wait, where helper threads hold back until the wait
// has registered on a handle.
constexpr uint32_t kPing = WM_USER + 1;

// Drains the calling thread's queue so that one test cannot hand messages to the next.
void DrainQueue() {
  Message m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
  }
}

TEST(MessageQueue, PostsFromOtherThreadsArriveInTheOrderOfEachPoster) {
  DrainQueue();
  // The queue has to exist before the posters start, because a post to a thread without one is
  // refused.
  ASSERT_TRUE(EnsureMessageQueue());
  const DWORD self = CurrentThreadId();
  constexpr int kPosters = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([self, p] {
      // wParam names the poster and lParam its running number, which is all the receiver needs to
      // check the order.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostThreadMessageTo(self, kPing, p, i));
    });
  }
  // Order is promised for each poster and not between them, so the next number expected is kept
  // per poster.
  std::vector<intptr_t> next(kPosters, 0);
  Message m;
  // The total is known, 4 * 500 = 2000, so the loop asks for no message beyond those posted;
  // another GetMessage would block.
  for (int received = 0; received < kPosters * kEach; ++received) {
    ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
    ASSERT_EQ(m.message, kPing);
    // A message posted to a thread carries no window.
    ASSERT_EQ(m.window, 0u);
    // Has to stop the test before wParam is used as an index into next.
    ASSERT_LT(m.wParam, static_cast<uintptr_t>(kPosters));
    EXPECT_EQ(m.lParam, next[m.wParam]++) << "poster " << m.wParam;
  }
  for (std::thread& t : posters) t.join();
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, PostingToAThreadWithoutQueueOrToAFullQueueIsRefused) {
  std::promise<DWORD> idPromise;
  std::promise<void> release;
  // The thread publishes its id and stays alive until released, so the refusal comes from the
  // missing queue and not from a thread that has ended.
  std::thread plain([&] {
    idPromise.set_value(CurrentThreadId());
    release.get_future().wait();
  });
  const DWORD plainId = idPromise.get_future().get();
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageTo(plainId, kPing, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  release.set_value();
  plain.join();

  DrainQueue();
  const DWORD self = CurrentThreadId();
  // Relies on the drained queue: each of these posts must fit, and the next one is the first over
  // the limit.
  for (size_t i = 0; i < kMaximumPostedMessages; ++i) ASSERT_TRUE(PostThreadMessageTo(self, kPing, 0, 0));
  EXPECT_FALSE(PostThreadMessageTo(self, kPing, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  // Leaves room again for whichever test runs next on this thread.
  DrainQueue();
}

// Handed to the window as a plain pointer, so it has to outlive every dispatch that may reach the
// handler.
struct Seen {
  std::vector<uint32_t> messages;
  std::vector<DWORD> threads;
};

// Returns twice wParam, so the value that comes back from DispatchMessage proves that the handler
// ran and saw the right message.
intptr_t Record(WindowId, uint32_t message, uintptr_t wParam, intptr_t, void* data) {
  auto* seen = static_cast<Seen*>(data);
  seen->messages.push_back(message);
  seen->threads.push_back(CurrentThreadId());
  return static_cast<intptr_t>(wParam) * 2;
}

TEST(MessageWindows, DispatchReachesTheHandlerOnTheOwnersThread) {
  DrainQueue();
  const WindowId window = CreateMessageWindow();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(WindowThreadId(window), CurrentThreadId());
  const uint32_t registered = RegisterWindowMessageA("MessageQueueTest_Registered");
  Seen specific, fallback;
  ASSERT_TRUE(SetWindowHandler(window, registered, Record, &specific));
  // A handler set for WM_NULL receives the messages that have none of their own, here kPing.
  ASSERT_TRUE(SetWindowHandler(window, WM_NULL, Record, &fallback));

  std::thread poster([&] {
    EXPECT_TRUE(PostMessageTo(window, registered, 21, 0));
    EXPECT_TRUE(PostMessageTo(window, kPing, 1, 0));
  });
  // Joined before reading, so both messages are queued in a known order.
  poster.join();

  Message m;
  ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.window, window);
  EXPECT_FALSE(TranslateMessage(&m));
  // 21 from the poster, doubled by Record.
  EXPECT_EQ(DispatchMessage(&m), 42);
  ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
  EXPECT_EQ(DispatchMessage(&m), 2);
  EXPECT_EQ(specific.messages, std::vector<uint32_t>{registered});
  EXPECT_EQ(fallback.messages, std::vector<uint32_t>{kPing});
  // The post came from another thread, but the handler ran on the one that owns the window and
  // dispatches.
  EXPECT_EQ(specific.threads, std::vector<DWORD>{CurrentThreadId()});

  // A message still queued for a destroyed window reaches nobody; posting to it is refused.
  ASSERT_TRUE(PostMessageTo(window, registered, 5, 0));
  ASSERT_TRUE(DestroyMessageWindow(window));
  ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
  // The message can still be fetched, but its window is gone, so dispatch returns 0 and Record is
  // not called; the count below stays at 1.
  EXPECT_EQ(DispatchMessage(&m), 0);
  EXPECT_EQ(specific.messages.size(), 1u);
  EXPECT_FALSE(PostMessageTo(window, registered, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(SetWindowHandler(window, kPing, Record, &specific));
}

TEST(MessageWindows, AThreadsWindowsEndWithTheThread) {
  WindowId window = 0;
  // The id is written by the thread and read after the join, which makes the plain variable
  // enough.
  std::thread owner([&] { window = CreateMessageWindow(); });
  owner.join();
  ASSERT_NE(window, 0u);
  // 0 means that no living thread owns the window, although the id itself was valid.
  EXPECT_EQ(WindowThreadId(window), 0u);
  EXPECT_FALSE(PostMessageTo(window, kPing, 0, 0));
}

TEST(MessageQueue, FiltersLeaveOtherMessagesQueued) {
  DrainQueue();
  const WindowId window = CreateMessageWindow();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(PostThreadMessageTo(CurrentThreadId(), kPing, 1, 0));
  ASSERT_TRUE(PostMessageTo(window, kPing + 1, 2, 0));
  Message m;
  // The window filter passes over the older thread message, and PM_NOREMOVE leaves the match in
  // place, so the next call finds it again.
  ASSERT_TRUE(PeekMessage(&m, window, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 2u);
  // With no window given, the message range alone selects, and the message that does not match
  // stays queued.
  ASSERT_EQ(GetMessage(&m, 0, kPing + 1, kPing + 1), 1);
  EXPECT_EQ(m.wParam, 2u);
  // The window value -1 selects messages that belong to no window, such as the one posted to the
  // thread.
  ASSERT_TRUE(PeekMessage(&m, static_cast<WindowId>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  DestroyMessageWindow(window);
}

TEST(MessageQueue, QuitArrivesAfterThePostedMessagesAndOnce) {
  DrainQueue();
  ASSERT_TRUE(PostThreadMessageTo(CurrentThreadId(), kPing, 0, 0));
  PostQuitMessage(7);
  Message m;
  EXPECT_EQ(GetMessage(&m, 0, 0, 0), 1);
  // The quit request was made after the post and waits for it to be taken. GetMessage reports it
  // with 0, which ends the usual message loop, and wParam carries the exit code 7.
  EXPECT_EQ(GetMessage(&m, 0, 0, 0), 0);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "the quit request is consumed";
  // Without a place to store the message the call fails with -1, which a loop testing just for
  // nonzero would take for a message.
  EXPECT_EQ(GetMessage(nullptr, 0, 0, 0), -1);
}

TEST(MessageQueue, TheDescriptorIsReadableExactlyWhileSomethingWaits) {
  DrainQueue();
  const int fd = MessageQueueDescriptor();
  ASSERT_GE(fd, 0);
  // Timeout 0 makes the wait a poll, so each call reports whether the descriptor is readable at
  // that moment.
  EXPECT_EQ(WaitForObjectsOrDescriptors(0, nullptr, 1, &fd, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(PostThreadMessageTo(CurrentThreadId(), kPing, 0, 0));
  EXPECT_EQ(WaitForObjectsOrDescriptors(0, nullptr, 1, &fd, 0), WAIT_OBJECT_0);
  Message m;
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(WaitForObjectsOrDescriptors(0, nullptr, 1, &fd, 0), WAIT_OBJECT_0) << "peek leaves it";
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(WaitForObjectsOrDescriptors(0, nullptr, 1, &fd, 0), WAIT_TIMEOUT);
}

TEST(MessageQueue, APostFromAnotherThreadWakesACombinedWait) {
  DrainQueue();
  // Never set; it is there so that its waiter count tells the poster when the main thread has
  // entered the wait.
  Handle never = CreateEventObject(true, false);
  // The counter starts at 0 and is never written, so this descriptor cannot end the wait.
  const int other = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(other, 0);
  const DWORD self = CurrentThreadId();
  std::thread poster([&] {
    while (PendingWaiters(never) == 0) std::this_thread::yield();  // the wait has registered
    EXPECT_TRUE(PostThreadMessageTo(self, kPing, 0, 0));
  });
  // A queued message is reported right after the handles, so with one handle it is index 1; the
  // extra descriptor does not move it.
  EXPECT_EQ(WaitForObjectsOrMessages(1, &never, 1, &other, INFINITE), WAIT_OBJECT_0 + 1);
  poster.join();
  Message m;
  EXPECT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  CloseHandleObject(never);
  ::close(other);
}

TEST(DescriptorWait, AnEventOrADescriptorEndsTheWait) {
  Handle event = CreateEventObject(false, false);
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(fd, 0);

  std::thread setter([&] {
    while (PendingWaiters(event) == 0) std::this_thread::yield();
    SetEventObject(event);
  });
  // The object comes first in the numbering, so the event gives index 0 and the descriptor index
  // 1.
  EXPECT_EQ(WaitForObjectsOrDescriptors(1, &event, 1, &fd, INFINITE), WAIT_OBJECT_0);
  setter.join();
  // The writer thread below depends on this too: with a leftover waiter it would not hold back
  // until the second wait has begun.
  EXPECT_EQ(PendingWaiters(event), 0u);
  EXPECT_EQ(WaitForObject(event, 0), WAIT_TIMEOUT) << "the auto-reset event was taken by the wait";

  std::thread writer([&] {
    while (PendingWaiters(event) == 0) std::this_thread::yield();
    const uint64_t one = 1;
    EXPECT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  EXPECT_EQ(WaitForObjectsOrDescriptors(1, &event, 1, &fd, INFINITE), WAIT_OBJECT_0 + 1);
  writer.join();
  EXPECT_EQ(PendingWaiters(event), 0u) << "the waiter left the event";
  // The eventfd was never read and is still readable, so both are ready now and the event has to
  // be chosen. The wait also consumes it, which is why the next one times out.
  SetEventObject(event);
  EXPECT_EQ(WaitForObjectsOrDescriptors(1, &event, 1, &fd, 0), WAIT_OBJECT_0) << "objects win";

  EXPECT_EQ(WaitForObjectsOrDescriptors(1, &event, 0, nullptr, 20), WAIT_TIMEOUT);
  // With neither objects nor descriptors there is nothing to wait for, and the call fails instead
  // of timing out.
  EXPECT_EQ(WaitForObjectsOrDescriptors(0, nullptr, 0, nullptr, 0), WAIT_FAILED);
  const int bad = -1;
  // A negative descriptor is refused, even next to a valid handle.
  EXPECT_EQ(WaitForObjectsOrDescriptors(1, &event, 1, &bad, 0), WAIT_FAILED);
  CloseHandleObject(event);
  ::close(fd);
}

}  // namespace
