// Socket notifications of the message layer: a waiting owner wakes for a selection made on
// another thread and for posts its filter wants, a connect and a close are reported with their
// Windows Sockets errors, urgent data apart from data, datagrams, a selection moves between windows, and a
// destroyed window or an ended thread leaves no watch and no descriptor behind.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/system/errors.h"
#include "platform/wait/handles.h"
#include "platform/wait/messages.h"
#include "platform/wait/thread_info.h"
#include "platform/net/winsock_errors.h"
#include "tests/support/test_sockets.h"
#include "tests/support/thread_sleep.h"

namespace {

using namespace vek::platform;
using vek::test::Descriptor;
using vek::test::SocketPair;

constexpr uint32_t kNote = WM_USER + 40;
constexpr uint32_t kPing = WM_USER + 41;
constexpr uint32_t kStop = WM_USER + 42;
constexpr DWORD kBoundMs = 20000;

struct Note {
  long event;
  int error;
  bool operator==(const Note&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Note& note) {
  return out << "{event " << note.event << ", error " << note.error << "}";
}

// Empties the calling thread's queue, so that what a test left cannot reach the next one.
void DrainQueue() {
  Message m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
  }
}

// The calling thread's next message, waiting at most kBoundMs.
bool NextMessage(Message* message) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  for (;;) {
    if (PeekMessage(message, 0, 0, 0, PM_REMOVE)) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    WaitForObjectsOrMessages(0, nullptr, 0, nullptr, static_cast<DWORD>(left.count()));
  }
}

// The notifications for socket that are posted by now, as the sockets report things at a look.
std::vector<Note> PostedNotes(int socket) {
  std::vector<Note> notes;
  Message m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    if (m.message == kNote && m.wParam == static_cast<uintptr_t>(socket))
      notes.push_back({SelectEvent(m.lParam), SelectError(m.lParam)});
  }
  return notes;
}

// Waits for notifications of socket until one for last arrives; every one on the way is kept.
std::vector<Note> NotesUntil(int socket, long last) {
  std::vector<Note> notes;
  Message m;
  while (NextMessage(&m)) {
    if (m.message != kNote || m.wParam != static_cast<uintptr_t>(socket)) continue;
    notes.push_back({SelectEvent(m.lParam), SelectError(m.lParam)});
    if (notes.back().event == last) break;
  }
  return notes;
}

bool IsNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(SocketSelection, AWaitingOwnerWakesForASelectionMadeOnAnotherThread) {
  struct Case {
    const char* wait;
    bool getMessage;
  };
  for (const Case& c : {Case{"GetMessage", true}, Case{"WaitForObjectsOrMessages", false}}) {
    SCOPED_TRACE(c.wait);
    SocketPair pair;
    ASSERT_TRUE(pair.Send());  // ready before the selection: reported at once
    std::promise<std::pair<WindowId, DWORD>> made;
    std::promise<Message> received;
    std::thread owner([&] {
      made.set_value({CreateMessageWindow(), CurrentThreadId()});
      Message m{};
      if (c.getMessage) {
        GetMessage(&m, 0, 0, 0);
      } else if (WaitForObjectsOrMessages(0, nullptr, 0, nullptr, INFINITE) == WAIT_OBJECT_0) {
        PeekMessage(&m, 0, 0, 0, PM_REMOVE);
      }
      received.set_value(m);
    });
    const auto [window, ownerId] = made.get_future().get();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(vek::test::WaitUntilAsleep(ownerId));
    ASSERT_TRUE(SelectSocketEvents(pair.watched.Get(), window, kNote, FD_READ | FD_CLOSE, 0));
    EXPECT_TRUE(IsNonBlocking(pair.watched.Get()));
    std::future<Message> result = received.get_future();
    const bool woke = result.wait_for(std::chrono::milliseconds(kBoundMs)) == std::future_status::ready;
    EXPECT_TRUE(woke) << "the owner slept through the selection";
    if (!woke) PostMessageTo(window, kPing, 0, 0);
    const Message m = result.get();
    owner.join();
    EXPECT_EQ(m.window, window);
    EXPECT_EQ(m.message, kNote);
    EXPECT_EQ(m.wParam, static_cast<uintptr_t>(pair.watched.Get()));
    EXPECT_EQ(m.lParam, MakeSelectReply(FD_READ, 0));
  }
}

TEST(SocketSelection, AnOwnerWaitingForAnotherWindowWakesForItsPost) {
  // A message the filter skips keeps the queue readable; a post the filter takes must still wake
  // an owner that waits on its sockets too.
  SocketPair pair;
  std::promise<std::pair<WindowId, DWORD>> wanted;
  std::promise<Message> received;
  std::thread owner([&] {
    const WindowId other = CreateMessageWindow();
    const WindowId filter = CreateMessageWindow();
    SelectSocketEvents(pair.watched.Get(), other, kNote, FD_READ, 0);
    PostMessageTo(other, kPing, 1, 0);
    wanted.set_value({filter, CurrentThreadId()});
    Message m{};
    GetMessage(&m, filter, 0, 0);
    received.set_value(m);
  });
  const auto [filter, ownerId] = wanted.get_future().get();
  ASSERT_TRUE(vek::test::WaitUntilAsleep(ownerId));
  ASSERT_TRUE(PostMessageTo(filter, kPing, 2, 0));
  std::future<Message> result = received.get_future();
  const bool woke = result.wait_for(std::chrono::milliseconds(kBoundMs)) == std::future_status::ready;
  EXPECT_TRUE(woke) << "the owner slept through a post for its window";
  if (!woke) pair.Send();  // a socket event ends the sleep
  const Message m = result.get();
  owner.join();
  EXPECT_EQ(m.window, filter);
  EXPECT_EQ(m.wParam, 2u);
}

TEST(SocketSelection, AConnectIsReportedOnceItEndsWithItsError) {
  DrainQueue();
  struct Case {
    const char* name;
    bool listening;
    std::vector<Note> expected;
  };
  const Case cases[] = {
      {"accepted", true, {{FD_CONNECT, 0}, {FD_WRITE, 0}}},
      {"refused", false, {{FD_CONNECT, WSAECONNREFUSED}}},
  };
  const WindowId window = CreateMessageWindow();
  ASSERT_NE(window, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    // Bound but not listening: a connect to its port is refused, and nobody else takes the port.
    Descriptor target = vek::test::BoundLoopbackSocket(&port, c.listening);
    ASSERT_GE(target.Get(), 0);
    Descriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(SelectSocketEvents(client.Get(), window, kNote, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE, 0));
    EXPECT_EQ(PostedNotes(client.Get()), std::vector<Note>{}) << "a fresh socket has nothing to report";
    const sockaddr_in address = vek::test::LoopbackAddress(port);
    ASSERT_NE(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(errno, EINPROGRESS);
    std::vector<Note> notes = NotesUntil(client.Get(), c.expected.back().event);
    for (const Note& more : PostedNotes(client.Get())) notes.push_back(more);
    EXPECT_EQ(notes, c.expected);
    ASSERT_TRUE(SelectSocketEvents(client.Get(), 0, 0, 0));
  }
  DestroyMessageWindow(window);
}

TEST(SocketSelection, AfterItsConnectASocketIsWatchedOnlyForWhatItsSelectionWants) {
  DrainQueue();
  const WindowId window = CreateMessageWindow();
  uint16_t port = 0;
  Descriptor listener = vek::test::BoundLoopbackSocket(&port);
  ASSERT_GE(listener.Get(), 0);
  Descriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(SelectSocketEvents(client.Get(), window, kNote, FD_READ | FD_CONNECT | FD_CLOSE, 0));
  const sockaddr_in address = vek::test::LoopbackAddress(port);
  ASSERT_NE(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(NotesUntil(client.Get(), FD_CONNECT), (std::vector<Note>{{FD_CONNECT, 0}}));
  Descriptor server(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(server.Get(), 0);
  ASSERT_EQ(::send(server.Get(), "x", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(NotesUntil(client.Get(), FD_READ), (std::vector<Note>{{FD_READ, 0}}));

  // Space freed in a full send buffer is no event for a selection without FD_WRITE, and the
  // byte left unread is not announced again with it.
  std::vector<char> block(1 << 16);
  size_t sent = 0;
  for (ssize_t n; (n = ::send(client.Get(), block.data(), block.size(), MSG_NOSIGNAL)) > 0;) sent += n;
  ASSERT_EQ(errno, EAGAIN);
  for (size_t got = 0; got < sent;) {
    const ssize_t n = ::recv(server.Get(), block.data(), block.size(), 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  pollfd writable{client.Get(), POLLOUT, 0};
  ASSERT_EQ(::poll(&writable, 1, static_cast<int>(kBoundMs)), 1);
  EXPECT_EQ(PostedNotes(client.Get()), std::vector<Note>{});
  DestroyMessageWindow(window);
}

TEST(SocketSelection, AClosedConnectionIsReportedOnceWithItsReason) {
  DrainQueue();
  struct Case {
    const char* name;
    bool dataFirst;
    bool reset;
    int error;
  };
  const Case cases[] = {
      {"graceful", false, false, 0},
      {"graceful after data", true, false, 0},
      {"reset", false, true, WSAECONNRESET},
  };
  const WindowId window = CreateMessageWindow();
  ASSERT_NE(window, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vek::test::LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    const int watched = pair.accepted.Get();
    ASSERT_TRUE(SelectSocketEvents(watched, window, kNote, FD_READ | FD_CLOSE, 0));
    if (c.dataFirst) {
      ASSERT_EQ(::send(pair.connecting.Get(), "abc", 3, MSG_NOSIGNAL), 3);
    }
    if (c.reset) {
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(pair.connecting.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
    pair.connecting.Reset();
    std::vector<Note> notes = NotesUntil(watched, FD_CLOSE);
    for (const Note& more : PostedNotes(watched)) notes.push_back(more);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), (Note{FD_CLOSE, c.error}));
    // Data that came before the close is announced before it (once per arrival, at most twice).
    const size_t reads = notes.size() - 1;
    EXPECT_EQ(reads > 0, c.dataFirst);
    EXPECT_LE(reads, 2u);
    for (size_t i = 0; i < reads; ++i) EXPECT_EQ(notes[i], (Note{FD_READ, 0}));
  }
  DestroyMessageWindow(window);
}

TEST(SocketSelection, UrgentDataIsReportedApartFromData) {
  DrainQueue();
  const WindowId window = CreateMessageWindow();
  ASSERT_NE(window, 0u);
  vek::test::LoopbackPair pair;
  ASSERT_TRUE(pair.Open());
  const int watched = pair.accepted.Get();
  ASSERT_TRUE(SelectSocketEvents(watched, window, kNote, FD_READ | FD_OOB | FD_CLOSE, 0));
  // "ab" with the urgent flag: "a" is data, "b" the out-of-band byte.
  ASSERT_EQ(::send(pair.connecting.Get(), "ab", 2, MSG_OOB | MSG_NOSIGNAL), 2);
  std::vector<Note> notes = NotesUntil(watched, FD_OOB);
  for (const Note& more : PostedNotes(watched)) notes.push_back(more);
  // One segment carries both: the urgent byte is told first.
  EXPECT_EQ(notes, (std::vector<Note>{{FD_OOB, 0}, {FD_READ, 0}}));
  DestroyMessageWindow(window);
}

TEST(SocketSelection, ADatagramSocketReportsWritabilityAndEachDatagram) {
  DrainQueue();
  const WindowId window = CreateMessageWindow();
  ASSERT_NE(window, 0u);
  Descriptor receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  Descriptor sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = vek::test::LoopbackAddress(0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(receiver.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(receiver.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_TRUE(SelectSocketEvents(receiver.Get(), window, kNote, FD_READ | FD_WRITE | FD_CLOSE, 0));
  EXPECT_EQ(PostedNotes(receiver.Get()), (std::vector<Note>{{FD_WRITE, 0}}));
  // A datagram's edge reports the socket writable again too: read alone, each is told once.
  ASSERT_TRUE(SelectSocketEvents(receiver.Get(), window, kNote, FD_READ, 0));
  for (int datagram = 1; datagram <= 2; ++datagram) {
    SCOPED_TRACE(datagram);
    ASSERT_EQ(::sendto(sender.Get(), "d", 1, 0, reinterpret_cast<const sockaddr*>(&address), length), 1);
    EXPECT_EQ(NotesUntil(receiver.Get(), FD_READ), (std::vector<Note>{{FD_READ, 0}}));
  }
  DestroyMessageWindow(window);
}

TEST(SocketSelection, ANewSelectionMovesTheSocketToItsWindow) {
  DrainQueue();
  SocketPair pair;
  std::promise<WindowId> made;
  std::promise<std::vector<Message>> seen;
  std::thread other([&] {
    made.set_value(CreateMessageWindow());
    std::vector<Message> messages;
    Message m;
    while (GetMessage(&m, 0, 0, 0) > 0 && m.message != kStop) messages.push_back(m);
    seen.set_value(messages);
  });
  const WindowId away = made.get_future().get();
  const WindowId here = CreateMessageWindow();
  ASSERT_NE(here, 0u);
  ASSERT_TRUE(SelectSocketEvents(pair.watched.Get(), away, kNote, FD_READ, 0));
  ASSERT_TRUE(SelectSocketEvents(pair.watched.Get(), here, kNote, FD_READ, 7));
  ASSERT_TRUE(pair.Send());
  Message m;
  ASSERT_TRUE(NextMessage(&m));
  EXPECT_EQ(m.window, here);
  EXPECT_EQ(m.lParam, MakeSelectReply(FD_READ, 0) | 7);
  ASSERT_TRUE(PostMessageTo(away, kStop, 0, 0));
  EXPECT_TRUE(seen.get_future().get().empty()) << "the first window kept the socket";
  other.join();
  DestroyMessageWindow(here);
}

TEST(SocketSelection, ADestroyedWindowOrAnEndedThreadForgetsItsSockets) {
  DrainQueue();
  SocketPair pair;
  const WindowId window = CreateMessageWindow();
  ASSERT_TRUE(SelectSocketEvents(pair.watched.Get(), window, kNote, FD_READ, 0));
  ASSERT_TRUE(DestroyMessageWindow(window));
  ASSERT_TRUE(pair.Send());
  EXPECT_EQ(PostedNotes(pair.watched.Get()), std::vector<Note>{});
  SetLastError(0);
  EXPECT_FALSE(SelectSocketEvents(pair.watched.Get(), window, kNote, FD_READ, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // A thread that selected sockets for its window and ended without looking at them.
  const size_t before = OpenDescriptors();
  WindowId ended = 0;
  std::thread owner([&] {
    ended = CreateMessageWindow();
    SelectSocketEvents(pair.watched.Get(), ended, kNote, FD_READ, 0);
  });
  owner.join();
  ASSERT_NE(ended, 0u);
  EXPECT_EQ(OpenDescriptors(), before) << "the thread's queue left a descriptor open";
  EXPECT_FALSE(SelectSocketEvents(pair.watched.Get(), ended, kNote, FD_READ, 0));
  // The socket is free for a window of a live thread.
  const WindowId here = CreateMessageWindow();
  ASSERT_TRUE(SelectSocketEvents(pair.watched.Get(), here, kNote, FD_READ, 0));
  EXPECT_EQ(PostedNotes(pair.watched.Get()), (std::vector<Note>{{FD_READ, 0}}));
  DestroyMessageWindow(here);
}

TEST(SocketSelection, WhatIsNoOpenSocketIsRefusedAndLeftAsItWas) {
  DrainQueue();
  const WindowId window = CreateMessageWindow();
  ASSERT_NE(window, 0u);
  const vek::test::NotSockets notSockets;
  ASSERT_EQ(notSockets.entries.size(), 3u);
  for (const auto& c : notSockets.entries) {
    SCOPED_TRACE(c.name);
    for (const long events : {FD_READ | FD_CLOSE, 0L}) {
      SetLastError(0);
      EXPECT_FALSE(SelectSocketEvents(c.fd, window, kNote, events, 0));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAENOTSOCK));
    }
  }
  EXPECT_FALSE(IsNonBlocking(notSockets.pipeRead.Get()));

  SocketPair pair;
  EXPECT_FALSE(SelectSocketEvents(pair.watched.Get(), window + 1, kNote, FD_READ, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(IsNonBlocking(pair.watched.Get()));
  EXPECT_TRUE(SelectSocketEvents(pair.watched.Get(), 0, 0, 0)) << "cancelling what was never selected";
  DestroyMessageWindow(window);
}

}  // namespace
