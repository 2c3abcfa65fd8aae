// ctest-labels: concurrency
// Sockets attached to the hidden-window messenger: the window's thread posts their events as
// tagged notifications, which the messenger ignores; unread data is not announced again until
// more comes; a detached socket is blocking and silent again; what is no socket is refused.
#include <veksys/thrwinmessenger.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "messaging/socket_event_tag.h"
#include "platform/wait/messages.h"
#include "tests/messaging/main_loop_support.h"
#include "tests/support/test_sockets.h"

namespace {

using vek::messaging::kSocketEventTag;
using vek::platform::FD_ACCEPT;
using vek::platform::FD_CLOSE;
using vek::platform::FD_READ;
using vek::test::Descriptor;
using vek::test::MainLoop;
using vek::test::SocketPair;

// Sees the tagged notifications that reach the messenger's window, then hands every notification
// on to the messenger's own handler, as the window's message map would.
class AttachNotes {
 public:
  struct Note {
    uintptr_t socket;
    intptr_t lParam;
  };

  // The notes, emptied of what earlier tests saw (descriptor numbers come back) once the window's
  // thread has handled everything posted before.
  static AttachNotes& Fresh() {
    static AttachNotes* notes = new AttachNotes;
    Turns(1);
    std::lock_guard guard(notes->m_lock);
    notes->m_notes.clear();
    return *notes;
  }

  size_t Count(int socket, long event = 0) {
    std::lock_guard guard(m_lock);
    return CountLocked(socket, event);
  }
  // Waits until `count` notifications of the event have come for socket.
  bool WaitFor(int socket, long event, size_t count = 1) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return CountLocked(socket, event) >= count; });
  }
  std::vector<Note> Of(int socket) {
    std::lock_guard guard(m_lock);
    std::vector<Note> found;
    for (const Note& note : m_notes)
      if (note.socket == static_cast<uintptr_t>(socket)) found.push_back(note);
    return found;
  }
  // Lets the window's thread run `turns` messages, each after a look at the attached sockets.
  static void Turns(int turns) {
    for (int i = 0; i < turns; ++i) ASSERT_TRUE(MainLoop::Get().Run([] {}));
  }

 private:
  AttachNotes() : m_messenger(MainLoop::Get().Messenger()) {
    vek::platform::SetWindowHandler(m_messenger->GetWindow(), VEKThrWinMessenger::_uSocketMessage, Handle, this);
  }
  size_t CountLocked(int socket, long event) const {
    size_t count = 0;
    for (const Note& note : m_notes)
      count += note.socket == static_cast<uintptr_t>(socket) &&
               (event == 0 || vek::platform::SelectEvent(note.lParam) == event);
    return count;
  }
  static intptr_t Handle(vek::platform::WindowId, uint32_t, uintptr_t wParam, intptr_t lParam, void* data) {
    auto* self = static_cast<AttachNotes*>(data);
    if ((lParam & kSocketEventTag) != 0) {
      std::lock_guard guard(self->m_lock);
      self->m_notes.push_back({wParam, lParam});
      self->m_changed.notify_all();
    }
    return self->m_messenger->OnSocketMessage(wParam, lParam);
  }

  VEKThrWinMessenger* m_messenger;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Note> m_notes;
};

bool IsNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(AttachedSockets, DataPostsOneTaggedReadUntilMoreComes) {
  AttachNotes& notes = AttachNotes::Fresh();
  SocketPair pair;
  const int socket = pair.watched.Get();
  ASSERT_EQ(VEKThrWinAttach(0, socket), 0);  // from a thread other than the window's
  ASSERT_TRUE(pair.Send());
  ASSERT_TRUE(notes.WaitFor(socket, FD_READ));
  const std::vector<AttachNotes::Note> first = notes.Of(socket);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].lParam, vek::platform::MakeSelectReply(FD_READ, 0) | kSocketEventTag);

  // Handled and ignored by the messenger; left unread, the data is not announced again.
  AttachNotes::Turns(10);
  EXPECT_EQ(notes.Count(socket), 1u);

  ASSERT_TRUE(pair.Send());
  ASSERT_TRUE(notes.WaitFor(socket, FD_READ, 2));
  AttachNotes::Turns(3);
  EXPECT_EQ(notes.Count(socket), 2u);
  EXPECT_EQ(VEKThrWinDetach(0, socket), -1);
}

TEST(AttachedSockets, ClosingThePeerPostsOneClose) {
  AttachNotes& notes = AttachNotes::Fresh();
  SocketPair pair;
  const int socket = pair.watched.Get();
  ASSERT_EQ(VEKThrWinAttach(0, socket), 0);
  pair.peer.Reset();
  ASSERT_TRUE(notes.WaitFor(socket, FD_CLOSE));
  AttachNotes::Turns(3);
  const std::vector<AttachNotes::Note> seen = notes.Of(socket);
  ASSERT_EQ(seen.size(), 1u) << "no data came, and a close is told once";
  EXPECT_EQ(seen[0].lParam, vek::platform::MakeSelectReply(FD_CLOSE, 0) | kSocketEventTag);
  EXPECT_EQ(VEKThrWinDetach(0, socket), -1);
}

TEST(AttachedSockets, AListenerAttachedAsOnePostsAcceptsAndAttachingAgainReplacesTheEvents) {
  AttachNotes& notes = AttachNotes::Fresh();
  uint16_t port = 0;
  Descriptor listener = vek::test::BoundLoopbackSocket(&port);
  ASSERT_GE(listener.Get(), 0);
  // Attached without the flag, a listener has no event of interest.
  ASSERT_EQ(VEKThrWinAttach(0, listener.Get()), 0);
  Descriptor first = vek::test::ConnectLoopback(port);
  ASSERT_GE(first.Get(), 0);
  AttachNotes::Turns(3);
  EXPECT_EQ(notes.Count(listener.Get()), 0u);

  // Attached again with the flag, the connection already waiting is announced, then each new one.
  ASSERT_EQ(VEKThrWinAttach(1, listener.Get()), 0);
  ASSERT_TRUE(notes.WaitFor(listener.Get(), FD_ACCEPT));
  Descriptor second = vek::test::ConnectLoopback(port);
  ASSERT_GE(second.Get(), 0);
  ASSERT_TRUE(notes.WaitFor(listener.Get(), FD_ACCEPT, 2));
  for (const AttachNotes::Note& note : notes.Of(listener.Get()))
    EXPECT_EQ(note.lParam, vek::platform::MakeSelectReply(FD_ACCEPT, 0) | kSocketEventTag);
  EXPECT_EQ(VEKThrWinDetach(0, listener.Get()), -1);
}

TEST(AttachedSockets, ADetachedSocketIsBlockingAndSilent) {
  AttachNotes& notes = AttachNotes::Fresh();
  SocketPair pair;
  const int socket = pair.watched.Get();
  ASSERT_EQ(VEKThrWinAttach(0, socket), 0);
  EXPECT_TRUE(IsNonBlocking(socket));
  EXPECT_EQ(VEKThrWinDetach(0, socket), -1);
  EXPECT_FALSE(IsNonBlocking(socket));
  ASSERT_TRUE(pair.Send());
  pair.peer.Reset();
  AttachNotes::Turns(3);
  EXPECT_EQ(notes.Count(socket), 0u);

  // A socket never attached is detached all the same.
  SocketPair other;
  ASSERT_EQ(::fcntl(other.watched.Get(), F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(VEKThrWinDetach(0, other.watched.Get()), -1);
  EXPECT_FALSE(IsNonBlocking(other.watched.Get()));
}

TEST(AttachedSockets, WhatIsNoSocketIsRefusedAndLeftAsItWas) {
  MainLoop::Get();
  const vek::test::NotSockets notSockets(O_NONBLOCK);
  ASSERT_EQ(notSockets.entries.size(), 3u);
  for (const auto& c : notSockets.entries) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VEKThrWinAttach(0, c.fd), -1);
    EXPECT_EQ(VEKThrWinAttach(1, c.fd), -1);
    EXPECT_EQ(VEKThrWinDetach(0, c.fd), 0);
  }
  EXPECT_TRUE(IsNonBlocking(notSockets.pipeRead.Get())) << "a failed detach changed the descriptor";
}

}  // namespace
