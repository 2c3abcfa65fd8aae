// ctest-labels: concurrency
// Message queues across threads and processes' sockets: puts from several threads, a queue
// destroyed under a wait, the main thread's frame loop with the hidden-window messenger, peer
// connections, watched descriptors and watched handles of the waiter thread.
#include <veksys/librarymanager.h>
#include <veksys/sockets.h>
#include <veksys/thrmessagequeue.h>
#include <veksys/thrwinmessenger.h>
#include <veksys/waiterthread.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/waiter_reports.h"
#include "platform/net/peer_user.h"
#include "platform/wait/handles.h"
#include "tests/messaging/main_loop_support.h"
#include "tests/messaging/message_support.h"
#include "tests/support/probe.h"
#include "tests/support/test_sockets.h"

namespace {

using vek::test::Flag;
using vek::test::MainLoop;

// Counts what it handles and on which thread; answers VEKMsgQStop once `stopAt` messages came.
class CountingQueue : public VEKThrMessageQueue {
 public:
  explicit CountingQueue(int stopAt = 1) : m_stopAt(stopAt) {}
  int MessageHandler(VEKThrMessage_var message) override {
    if (!message) return VEKMsgQContinue;
    std::lock_guard guard(m_lock);
    ++m_count;
    m_threads.push_back(VEKThreads::GetCurrentThreadId());
    if (message->IsAKindOf(VEKThrConnexionCloseMsg::ClassName()) != 0)
      m_closedBy.push_back(static_cast<VEKThrConnexionCloseMsg*>(message.GetPointer())->GetMessageQueue());
    else
      m_classes.push_back(message->IsA());
    if (m_count == m_stopAt) reached.Set();
    return m_count >= m_stopAt ? VEKMsgQStop : VEKMsgQContinue;
  }
  int Count() {
    std::lock_guard guard(m_lock);
    return m_count;
  }
  std::vector<DWORD> Threads() {
    std::lock_guard guard(m_lock);
    return m_threads;
  }
  std::vector<std::string> Classes() {
    std::lock_guard guard(m_lock);
    return m_classes;
  }
  std::vector<VEKThrMessageQueue*> ClosedBy() {
    std::lock_guard guard(m_lock);
    return m_closedBy;
  }
  Flag reached;

 private:
  std::mutex m_lock;
  int m_stopAt;
  int m_count = 0;
  std::vector<DWORD> m_threads;
  std::vector<std::string> m_classes;
  std::vector<VEKThrMessageQueue*> m_closedBy;
};

void Put(VEKThrMessageQueue& queue) {
  auto* m = new VEKThrMessage;
  queue.PutMsg(VEKThrMessage_var(m));
  m->Release();
}

TEST(MessageQueueThreads, PutsFromFourThreadsAreAllHandled) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25000;
  CountingQueue queue(kThreads * kPerThread);
  std::thread handler([&] { queue.Wait(1, -1, VEKMsgQStopOnAnswer); });
  std::vector<std::thread> putters;
  for (int t = 0; t < kThreads; ++t)
    putters.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) Put(queue);
    });
  for (auto& p : putters) p.join();
  handler.join();
  EXPECT_EQ(queue.Count(), kThreads * kPerThread);
  EXPECT_FALSE(queue.GetFirstMessage());
}

TEST(MessageQueueThreads, AQueueDestroyedUnderAWaitEndsTheWait) {
  auto* queue = new CountingQueue(1000);
  std::thread waiter([&] { queue->Wait(1, -1, VEKMsgQNeverStop); });
  Put(*queue);
  // Handled: the wait runs and is back waiting (or about to).
  while (queue->Count() == 0) std::this_thread::yield();
  delete queue;
  waiter.join();
}

// The main thread's frame loop.

TEST(MainThreadMessenger, SendRunsFunctionsAndQueueCyclesOnTheMainThread) {
  MainLoop& loop = MainLoop::Get();
  ASSERT_NE(loop.Messenger(), nullptr);
  EXPECT_EQ(VEKThrWinInit(nullptr), loop.Messenger());  // made once
  EXPECT_NE(loop.Messenger()->GetWindow(), 0u);

  DWORD ranOn = 0;
  ASSERT_TRUE(loop.Run([&] { ranOn = VEKThreads::GetCurrentThreadId(); }));
  EXPECT_EQ(ranOn, loop.ThreadId());

  CountingQueue queue(5);
  Put(queue);
  Put(queue);
  ASSERT_EQ(loop.Messenger()->Send(&queue, nullptr), 0);
  ASSERT_TRUE(loop.Run([] {}));  // the cycle was dispatched before this
  EXPECT_EQ(queue.Count(), 1);   // one cycle, one message
  EXPECT_EQ(queue.Threads(), std::vector<DWORD>{loop.ThreadId()});
  EXPECT_TRUE(queue.GetFirstMessage());
}

TEST(MainThreadMessenger, AttachingMakesASocketNonBlockingAndDetachingAnswersMinusOne) {
  MainLoop::Get();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  EXPECT_EQ(VEKThrWinAttach(0, fds[0]), 0);
  EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(VEKThrWinDetach(0, fds[0]), -1);
  EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(VEKThrWinAttach(1, fds[0]), -1);
  EXPECT_EQ(VEKThrWinDetach(0, fds[0]), 0);
}

TEST(MainThreadMessenger, AQueueDestroyedBeforeDispatchIsIgnored) {
  MainLoop& loop = MainLoop::Get();
  Flag release;
  ASSERT_EQ(loop.Messenger()->Send(nullptr, nullptr), 0);  // null data: nothing
  ASSERT_TRUE(loop.Hold(release));
  auto* queue = new CountingQueue;
  Put(*queue);
  ASSERT_EQ(loop.Messenger()->Send(queue, nullptr), 0);
  delete queue;
  release.Set();
  ASSERT_TRUE(loop.Run([] {}));
}

TEST(MainThreadMessenger, AQueueReactingFromTheMainLoopIsHandledThere) {
  MainLoop& loop = MainLoop::Get();
  CountingQueue queue(3);
  EXPECT_EQ(queue.ReactFromMainLoop(), -1);
  std::thread putter([&] {
    for (int i = 0; i < 3; ++i) {
      auto* m = new VEKSysThrMsgTTI;
      EXPECT_EQ(queue.PutMsg(VEKThrMessage_var(m)), 0);
      m->Release();
    }
  });
  putter.join();
  ASSERT_TRUE(queue.reached.WaitFor());
  EXPECT_EQ(queue.Threads(), std::vector<DWORD>(3, loop.ThreadId()));
  EXPECT_EQ(queue.CeaseReactingFromMainLoop(), -1);
  Put(queue);
  ASSERT_TRUE(loop.Run([] {}));
  EXPECT_EQ(queue.Count(), 3);  // no longer posted
}

// Peer connections.

std::string ListeningAddressOf(int port) {
  // /proc/net/tcp: "sl local_address rem_address st ...", addresses as little-endian hex:port.
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(tcp, line)) {
    char local[64] = {}, remote[64] = {};
    unsigned state = 0;
    if (std::sscanf(line.c_str(), "%*d: %63s %63s %x", local, remote, &state) != 3) continue;
    std::string address = local;
    if (state == 0x0A && address.size() > 5 && address.substr(address.size() - 5) == wanted)
      return address.substr(0, address.size() - 5);
  }
  return {};
}

TEST(MessageQueuePeers, APeerQueuesMessagesArriveThenItsCloseNamesTheQueue) {
  const vek::test::OwnDirectoryLibrary library;
  auto factory = reinterpret_cast<VEKThrMessage* (*)()>(
      VEKThrLibraryManager::GetFunctionAddress(library.LoadName().c_str(), "VEKThrMsgCreateVEKThrTestPayloadMsg")
          .address);
  ASSERT_NE(factory, nullptr);

  CountingQueue a(3);
  ASSERT_EQ(a.AcceptExternConnections(0), 0);
  const int port = a.GetPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(a.AcceptExternConnections(0), VEKMsgQAlreadyAccepting);
  EXPECT_EQ(a.Connect("127.0.0.1", static_cast<unsigned short>(port)), VEKMsgQAlreadyAccepting);
  EXPECT_EQ(ListeningAddressOf(port), "0100007F");  // 127.0.0.1

  std::thread handler([&] { a.Wait(1, -1, VEKMsgQStopOnAnswer); });
  {
    VEKThrMessageQueue b;
    ASSERT_EQ(b.Connect("127.0.0.1", static_cast<unsigned short>(port)), 0);
    for (int i = 0; i < 2; ++i) {
      VEKThrMessage* m = factory();
      m->Unstream("xy", 2);
      EXPECT_EQ(b.PutMsg(VEKThrMessage_var(m)), 0);
      m->Release();
    }
    EXPECT_FALSE(b.GetFirstMessage());  // nothing is stored while connected
  }
  handler.join();
  EXPECT_EQ(a.Classes(), (std::vector<std::string>{"VEKThrTestPayloadMsg", "VEKThrTestPayloadMsg"}));
  EXPECT_EQ(a.ClosedBy(), std::vector<VEKThrMessageQueue*>{&a});
}

TEST(MessageQueuePeers, ALoopbackPeerOfAnotherUserIsClosedUnheard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a peer of another user";
  CountingQueue a(1);
  ASSERT_EQ(a.AcceptExternConnections(0), 0);
  const vek::test::ProbeResult probe = vek::test::RunProbe("message_queue_peer_probe", {std::to_string(a.GetPort())});
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(probe.out, "closed\n");
  auto* local = new VEKSysThrMsgTTI;
  a.PutMsg(VEKThrMessage_var(local));
  local->Release();
  a.Wait(1, -1, VEKMsgQStopOnAnswer);
  EXPECT_EQ(a.Classes(), std::vector<std::string>{"VEKSysThrMsgTTI"});  // nothing from the peer
  EXPECT_TRUE(a.ClosedBy().empty());
}

// A peer on this machine is a local peer whatever address it comes from: from the machine's
// other address to the loop-back listener, or to a listener on that address, another user's is
// closed unheard; our own user's is heard there.
TEST(MessageQueuePeers, APeerOfAnotherUserFromAnotherLocalAddressIsClosedUnheard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace and a peer of another user";
  const vek::test::ProbeResult probe = vek::test::RunProbe("queue_own_network_probe");
  ASSERT_EQ(probe.exitCode, 0) << probe.out << probe.err;
  if (probe.out.rfind("skip: ", 0) == 0) GTEST_SKIP() << probe.out;
  EXPECT_EQ(probe.out,
            "loopback-other closed heard 0\n"
            "address-other closed heard 0\n"
            "address-same closed heard 1\n");
}

// Another user listening first on the port a queue connects to hears nothing: the connection
// fails before a message could go.
TEST(MessageQueuePeers, ConnectsToNoServerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a server of another user";
  vek::test::RunningProbe server("foreign_listener_probe", {"4"});
  ASSERT_TRUE(server.Started());
  const std::string line = server.ReadLine();
  ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
  {
    VEKThrMessageQueue queue;
    EXPECT_EQ(queue.Connect("127.0.0.1", static_cast<unsigned short>(std::stoi(line.substr(5)))), -1);
    auto* message = new VEKSysThrMsgTTI;
    queue.PutMsg(VEKThrMessage_var(message));  // would go to the server, were the queue connected
    message->Release();
  }
  EXPECT_EQ(server.ReadLine(), "got 0");
  EXPECT_EQ(server.Finish(), 0);
}

// A queue that drops its connection keeps its socket until the peer queue took the connection
// and read it to the end: only a live socket tells the peer whose messages these are.
TEST(MessageQueuePeers, ADroppedConnectionStaysOursUntilThePeerHasTakenIt) {
  uint16_t port = 0;
  vek::test::Descriptor listener = vek::test::BoundLoopbackSocket(&port);
  ASSERT_GE(listener.Get(), 0);
  auto* queue = new VEKThrMessageQueue;
  ASSERT_EQ(queue->Connect("127.0.0.1", port), 0);
  auto* message = new VEKSysThrMsgTTI;
  EXPECT_EQ(queue->PutMsg(VEKThrMessage_var(message)), 0);
  message->Release();
  std::thread dropping([queue] { delete queue; });
  // Taken only now, after the queue began to go: its end still answers for its user.
  vek::test::Descriptor accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.Get(), 0);
  pollfd ended{accepted.Get(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&ended, 1, 20000), 1);  // its half ended (or its socket closed)
  EXPECT_TRUE(vek::platform::PeerIsSameUser(accepted.Get()));
  char buffer[4096];
  while (::recv(accepted.Get(), buffer, sizeof buffer, 0) > 0) {
  }
  accepted.Reset();
  dropping.join();
}

TEST(MessageQueuePeers, ConnectingWhereNobodyListensFails) {
  int port;
  {
    VEKThrMessageQueue gone;
    ASSERT_EQ(gone.AcceptExternConnections(0), 0);
    port = gone.GetPort();
  }
  {
    // Bound but not listening, the port refuses connections, and no other socket of a busy
    // machine (nor the connect's own end) can take it meanwhile.
    vek::test::Descriptor holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = vek::test::LoopbackAddress(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << "the port is free again";
    VEKThrMessageQueue queue;
    EXPECT_EQ(queue.Connect("127.0.0.1", static_cast<unsigned short>(port)), -1);
  }
  VEKThrMessageQueue queue;
  EXPECT_EQ(queue.AcceptExternConnections(static_cast<unsigned short>(port)), 0);  // and after the failed connect
}

// Watched descriptors.

class SocketPair {
 public:
  SocketPair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void Write(const char* text) { ASSERT_GT(write(fds[1], text, strlen(text)), 0); }
  int fds[2] = {-1, -1};
};

struct Reports {
  std::mutex lock;
  std::vector<std::string> reads;
  std::vector<DWORD> threads;
  Flag* gate = nullptr;  // the first callback waits for it
  Flag second;
  static void Callback(void* data, VEKDescCB* record, VEKDescCB* again) {
    auto* self = static_cast<Reports*>(data);
    EXPECT_EQ(record, again);
    char buffer[1];  // one byte per report: what is left must be reported again
    const ssize_t got = read(record->fd, buffer, sizeof buffer);
    size_t n;
    {
      std::lock_guard guard(self->lock);
      self->reads.emplace_back(buffer, got > 0 ? static_cast<size_t>(got) : 0);
      self->threads.push_back(VEKThreads::GetCurrentThreadId());
      n = self->reads.size();
    }
    if (n == 1 && self->gate != nullptr) self->gate->WaitFor();
    if (n == 2) self->second.Set();
  }
};

TEST(WatchedDescriptors, AReadableDescriptorIsReportedOnceUntilItsCallbackReturned) {
  MainLoop& loop = MainLoop::Get();
  SocketPair pair;
  Reports reports;
  Flag gate;
  reports.gate = &gate;
  VEKDescCB record{pair.fds[0], &Reports::Callback, &reports};
  pair.Write("a");
  ASSERT_EQ(VEKSimpleFDadd(pair.fds[0], &record), 0);
  // The first callback runs and holds the main thread; the descriptor is out of the poll meanwhile.
  while (vek::messaging::WaiterPendingReports(pair.fds[0]) != 1) std::this_thread::yield();
  EXPECT_FALSE(vek::messaging::WaiterWatches(pair.fds[0]));
  pair.Write("b");
  gate.Set();
  ASSERT_TRUE(reports.second.WaitFor());
  ASSERT_TRUE(loop.Run([] {}));
  EXPECT_EQ(VEKSimpleFDrmv(pair.fds[0]), &record);
  EXPECT_EQ(VEKSimpleFDrmv(pair.fds[0]), nullptr);
  std::lock_guard guard(reports.lock);
  EXPECT_EQ(reports.reads, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reports.threads, std::vector<DWORD>(2, loop.ThreadId()));
}

TEST(WatchedDescriptors, ARemovedDescriptorWithAPendingReportRunsNoCallback) {
  MainLoop& loop = MainLoop::Get();
  SocketPair pair;
  Reports reports;
  VEKDescCB record{pair.fds[0], &Reports::Callback, &reports};
  Flag release;
  ASSERT_TRUE(loop.Hold(release));
  ASSERT_EQ(VEKSimpleFDadd(pair.fds[0], &record), 0);
  pair.Write("x");
  while (vek::messaging::WaiterPendingReports(pair.fds[0]) != 1) std::this_thread::yield();
  EXPECT_EQ(VEKSimpleFDrmv(pair.fds[0]), &record);
  release.Set();
  ASSERT_TRUE(loop.Run([] {}));
  std::lock_guard guard(reports.lock);
  EXPECT_TRUE(reports.reads.empty());
}

TEST(WatchedDescriptors, AClosedDescriptorLeavesThePoll) {
  MainLoop::Get();
  SocketPair pair;
  Reports reports;
  VEKDescCB record{pair.fds[0], &Reports::Callback, &reports};
  const int fd = pair.fds[0];
  ASSERT_EQ(VEKSimpleFDadd(fd, &record), 0);
  while (!vek::messaging::WaiterWatches(fd)) std::this_thread::yield();
  SocketPair other;  // made first, so that it cannot take the closed number
  close(fd);
  pair.fds[0] = -1;
  // Another registration wakes the poll, which then finds the closed descriptor and drops it.
  VEKDescCB otherRecord{other.fds[0], &Reports::Callback, &reports};
  ASSERT_EQ(VEKSimpleFDadd(other.fds[0], &otherRecord), 0);
  while (vek::messaging::WaiterWatches(fd)) std::this_thread::yield();
  EXPECT_EQ(VEKSimpleFDrmv(other.fds[0]), &otherRecord);
  EXPECT_EQ(VEKSimpleFDrmv(fd), &record);  // still registered until removed
  std::lock_guard guard(reports.lock);
  EXPECT_TRUE(reports.reads.empty());
}

TEST(WatchedDescriptors, RefusesWithoutRecord) {
  EXPECT_EQ(VEKSimpleFDadd(0, nullptr), 1);
  EXPECT_EQ(VEKSimpleFDadd(-1, reinterpret_cast<VEKDescCB*>(8)), 1);
  EXPECT_EQ(VEKSimpleFDrmv(12345), nullptr);
  EXPECT_EQ(VEKWaiterThreadSuspendFd(12345), -1);
  EXPECT_EQ(VEKWaiterThreadResumeFd(-1), 0);  // only wakes the waiter
}

// Watched handles.

struct HandleCalls {
  std::atomic<int> calls{0};
  Flag third;
  static void Callback(void* first, void*, VEKHandleCB* record) {
    auto* self = static_cast<HandleCalls*>(first);
    EXPECT_EQ(record->first, first);
    if (++self->calls == 3) self->third.Set();
  }
};

TEST(WatchedHandles, ASignalledEventIsReportedWhileEnabledOnly) {
  VEKWaiterThreadWrapper* waiter = VEKWaiterThreadWrapper::GetWaiterThread();
  ASSERT_NE(waiter, nullptr);
  EXPECT_EQ(VEKWaiterThreadWrapper::GetWaiterThread(), waiter);
  vek::platform::Handle event = vek::platform::CreateEventObject(true, true);
  HandleCalls disabledCalls, enabledCalls;
  VEKHandleCB disabled{&HandleCalls::Callback, &disabledCalls, nullptr};
  VEKHandleCB enabled{&HandleCalls::Callback, &enabledCalls, nullptr};
  ASSERT_EQ(waiter->AddHandle(event, &disabled, 1), 0);
  ASSERT_EQ(waiter->AddHandle(event, &enabled, 0), 0);
  ASSERT_TRUE(enabledCalls.third.WaitFor());
  EXPECT_EQ(waiter->RemoveHandle(event), &enabled);  // the entry removed last
  EXPECT_EQ(disabledCalls.calls.load(), 0);
  EXPECT_EQ(waiter->RemoveHandle(event), nullptr);
  vek::platform::CloseHandleObject(event);
}

TEST(WatchedHandles, HoldsSixtyFourHandlesWithTheChangeEvent) {
  VEKWaiterThreadWrapper* waiter = VEKWaiterThreadWrapper::GetWaiterThread();
  EXPECT_EQ(waiter->AddHandle(nullptr, nullptr, 0), -1);
  std::vector<vek::platform::Handle> events;
  HandleCalls calls;
  VEKHandleCB record{&HandleCalls::Callback, &calls, nullptr};
  for (int i = 0; i < 63; ++i) {
    events.push_back(vek::platform::CreateEventObject(true, false));
    ASSERT_EQ(VEKWaiterThreadAddHandle(events.back(), &record, 0), 0) << i;
  }
  vek::platform::Handle extra = vek::platform::CreateEventObject(true, false);
  EXPECT_EQ(VEKWaiterThreadAddHandle(extra, &record, 0), -1);  // the 65th
  for (auto* e : events) {
    EXPECT_EQ(VEKWaiterThreadRemoveHandle(e), &record);
    vek::platform::CloseHandleObject(e);
  }
  vek::platform::CloseHandleObject(extra);
  EXPECT_EQ(calls.calls.load(), 0);
}

}  // namespace
