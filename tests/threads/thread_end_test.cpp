// Thread objects ended from outside while their bodies block in the library's waits.
//
// Not in the ThreadSanitizer pass: a thread cancelled inside an intercepted blocking call leaves
// the sanitizer's per-thread state behind (its interceptor never returns), so every later lock on
// that thread goes unseen and is reported as a race.
#include <veksys/locks.h>
#include <veksys/semaphore.h>
#include <veksys/threads.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/wait/handles.h"
#include "platform/wait/messages.h"
#include "platform/wait/thread_info.h"
#include "tests/threads/thread_test_event.h"

namespace {

using vek::test::Event;

// A body that blocks in one of the library's waits until ended from outside. Its local records
// its destruction, so the test sees the unwind; its heap text would leak under ASan otherwise.
struct Blocked {
  Event started, destroyed;
  std::atomic<bool> passed{false};
  int (*wait)(Blocked*) = nullptr;
  VEKEvent* never = CreateVEKEvent(0);
  QELSysSemaphore* semaphore = QELSysSemaphore::QELSysCreateSemaphore(1, 0, 1);
  vek::platform::Handle object = vek::platform::CreateEventObject(true, false);
  int fds[2] = {-1, -1};
  ~Blocked() {
    delete never;
    delete semaphore;
    vek::platform::CloseHandleObject(object);
  }
};

struct Witness {
  Blocked* b;
  std::string heap = std::string(200, 'x');
  ~Witness() { b->destroyed.Set(); }
};

int BlockedBody(void* raw) {
  auto* b = static_cast<Blocked*>(raw);
  Witness witness{b};
  b->started.Set();
  b->wait(b);
  b->passed = true;  // never reached: the wait unwinds
  return 0;
}

int WaitEvent(Blocked* b) { return WaitForSingleEvent(b->never, -1); }
int WaitSemaphore(Blocked* b) { return b->semaphore->Acquire(); }
int WaitSleep(Blocked*) {
  vek::platform::SleepMilliseconds(600000);
  return 0;
}
int WaitMessage(Blocked*) {
  vek::platform::Message m;
  return vek::platform::GetMessage(&m, 0, 0, 0);
}
int WaitJoin(Blocked*) {
  // Joins a thread that never ends by itself. Ending it does not wait for it, and it may reach its
  // wait only after the case is over, so the event it waits on lives as long as the process.
  static VEKEvent* const never = CreateVEKEvent(0);
  VEKThreads other;
  other.SetFunction([](void* raw) { return WaitForSingleEvent(static_cast<VEKEvent*>(raw), -1); }, never);
  other.Run();
  struct EndOther {
    VEKThreads* t;
    ~EndOther() { t->End(0); }  // End neither waits nor acts on the caller's cancellation
  } endOther{&other};
  other.Join();
  return 0;
}
int WaitDescriptor(Blocked* b) {
  return static_cast<int>(
      vek::platform::WaitForObjectsOrDescriptors(1, &b->object, 1, &b->fds[0], vek::platform::INFINITE));
}

}  // namespace

TEST(ThreadEnd, EndFromOutsideUnwindsABodyBlockedInALibraryWait) {
  struct Case {
    const char* name;
    int (*wait)(Blocked*);
  } cases[] = {{"event", WaitEvent},     {"resizable semaphore", WaitSemaphore}, {"sleep", WaitSleep},
               {"message", WaitMessage}, {"descriptor", WaitDescriptor}, {"join", WaitJoin}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blocked b;
    b.wait = c.wait;
    ASSERT_EQ(::pipe(b.fds), 0);
    auto t = std::make_unique<VEKThreads>(c.name);
    t->SetFunction(BlockedBody, &b);
    ASSERT_EQ(t->Run(), 0);
    ASSERT_TRUE(b.started.Wait());
    t->End(7);
    EXPECT_EQ(t->GetThreadReturnCode(), 7);  // at once
    EXPECT_EQ(t->IsRunning(), 0);
    t->Join();
    EXPECT_EQ(t->GetStatus() & (16 | 64), 16u | 64u);
    t.reset();  // the object may go while the thread still unwinds
    ASSERT_TRUE(b.destroyed.Wait());
    EXPECT_FALSE(b.passed);
    ::close(b.fds[0]);
    ::close(b.fds[1]);
  }
}

TEST(ThreadEnd, AnEndedWaitLeavesItsObjectsUsable) {
  // A thread ended inside a semaphore wait gives nothing back twice and holds no lock: the
  // semaphore and the wait machinery serve the next threads as before.
  Blocked b;
  b.wait = WaitSemaphore;
  VEKThreads t;
  t.SetFunction(BlockedBody, &b);
  ASSERT_EQ(t.Run(), 0);
  ASSERT_TRUE(b.started.Wait());
  t.Kill(9);
  EXPECT_EQ(t.GetThreadReturnCode(), 1);  // Kill keeps the return code
  EXPECT_EQ(QELSysGetThreadHandle(t), nullptr);
  t.Join();
  ASSERT_TRUE(b.destroyed.Wait());
  int count = -1;
  EXPECT_EQ(b.semaphore->GetCurrentCount(count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(b.semaphore->Release(), S_OK);
  EXPECT_EQ(b.semaphore->AcquireWithTimeOut(1000), S_OK);
  EXPECT_EQ(b.semaphore->AcquireWithTimeOut(0), S_FALSE);
}

