// The waiter thread: the handle waiter and its child socket waiter.
#include <veksys/sockets.h>
#include <veksys/thrmessagequeue.h>
#include <veksys/waiterthread.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <new>

#include "messaging/message_wire.h"
#include "messaging/switch_trace.h"
#include "messaging/waiter_reports.h"
#include "platform/wait/cancellation.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"
#include "platform/wait/handles.h"
#include "platform/net/peer_user.h"
#include "platform/net/sockets.h"
#include "platform/wait/thread_info.h"

namespace vek::messaging {

namespace {

constexpr int kMaxWatched = 64;  // the Windows select and wait limit, suspender and change event included
constexpr int kSlots = 1024;
constexpr DWORD kAbandoned0 = 0x80;
constexpr DWORD kStopWaitMs = 5000;

int Pid() { return static_cast<int>(vek::platform::CurrentProcessId()); }

// The setting bounding the bytes all peer connections of one queue hold buffered together.
constexpr char kMaxBufferedSetting[] = "VEKThrMsgQMaxBuffered";
constexpr unsigned long long kDefaultMaxBuffered = 64ull << 20;

unsigned long long MaxBufferedBytes() {
  return vek::platform::EnvironmentCount(kMaxBufferedSetting, kDefaultMaxBuffered);
}

// Whether an accepted peer connection may put messages into a queue. A peer on this machine is a
// local peer whatever address it comes from, and must be of this process's user: on a loop-back
// listener every peer is; on another address, one the kernel finds here.
bool PeerAllowed(int listener, int socket) {
  return vek::platform::LocalIsLoopback(listener) ? vek::platform::PeerIsSameUser(socket)
                                                   : vek::platform::PeerIsSameUserOrRemote(socket);
}

}  // namespace

// The callback running right now, so that a removal from another thread returns only once the
// callback it removed is over (the caller may free its record then). Used under the waiter's lock.
struct CallInProgress {
  const void* item = nullptr;
  DWORD thread = 0;
  std::condition_variable_any over;

  void Begin(const void* running) {
    item = running;
    thread = vek::platform::CurrentThreadId();
  }
  void End() {
    item = nullptr;
    over.notify_all();
  }
  // Waits while a callback whose item the caller removed runs; a callback removing its own item
  // does not wait for itself.
  template <typename Removed>
  void WaitUntilOver(std::unique_lock<std::recursive_mutex>& guard, Removed removed) {
    while (item != nullptr && thread != vek::platform::CurrentThreadId() && removed(item)) over.wait(guard);
  }
};

struct WaiterState {
  VEKWaiterThread* parent = nullptr;
  std::recursive_mutex lock;
  CallInProgress call;
  platform::Handle ended = nullptr;  // set once the body has left, also when it was cancelled

  // The handle waiter: handle 0 is the change event.
  platform::Handle handles[kMaxWatched] = {};
  VEKHandleCB* callbacks[kMaxWatched] = {};
  int disabled[kMaxWatched] = {};
  int handleCount = 0;
  platform::Handle changeEvent = nullptr;
  VEKWaiterThread* child = nullptr;

  // The socket waiter: set[0] is the suspender's read side.
  int set[kMaxWatched] = {};
  int setCount = 0;
  int highest = 0;
  int suspender[2] = {-1, -1};
  int changes = 0;
  VEKThrMessageQueue* queues[kSlots] = {};
  VEKSocketConnector* listeners[kSlots] = {};
  VEKSockets* connections[kSlots] = {};
  MessageAssembler* assemblers[kSlots] = {};  // beside each connection: what it sent so far
  // A listener's bound on what its queue's connections buffer together, read as it was added;
  // each accepted connection carries its listener's.
  unsigned long long maxBuffered[kSlots] = {};
  VEKDescCBRef* references[kSlots] = {};
  int suspended[kSlots] = {};
  // Raised at each change of a slot: a readiness polled for what a slot held before (its
  // descriptor closed, the number taken again meanwhile) must not act on what it holds now.
  unsigned serials[kSlots] = {};

  void ClearSlot(int slot) {
    ++serials[slot];
    queues[slot] = nullptr;
    listeners[slot] = nullptr;
    connections[slot] = nullptr;
    assemblers[slot] = nullptr;
    references[slot] = nullptr;
    suspended[slot] = 0;
    maxBuffered[slot] = 0;
  }
  // Accepted connections and their buffers are the waiter's; a listener is its queue's.
  void DropConnection(int slot) {
    delete connections[slot];
    delete assemblers[slot];
    connections[slot] = nullptr;
    assemblers[slot] = nullptr;
  }
  bool InSet(int fd) const {
    for (int i = 0; i < setCount; ++i)
      if (set[i] == fd) return true;
    return false;
  }
  // Unless present or full (a descriptor then stays registered but unwatched).
  void AddToSet(int fd) {
    if (fd + 1 > highest) highest = fd + 1;
    if (InSet(fd) || setCount >= kMaxWatched) return;
    set[setCount++] = fd;
  }
  bool RemoveFromSet(int fd) {
    for (int i = 0; i < setCount; ++i) {
      if (set[i] != fd) continue;
      // Keeps the order: descriptors are served in the order they were added.
      for (int j = i + 1; j < setCount; ++j) set[j - 1] = set[j];
      --setCount;
      if (fd + 1 == highest) {
        highest = 0;
        for (int j = 0; j < setCount; ++j)
          if (set[j] + 1 > highest) highest = set[j] + 1;
      }
      return true;
    }
    return false;
  }
  // What the peer connections of queue hold buffered, together.
  unsigned long long BufferedFor(const VEKThrMessageQueue* queue) const {
    unsigned long long total = 0;
    for (int i = 0; i < kSlots; ++i)
      if (queues[i] == queue && assemblers[i] != nullptr) total += assemblers[i]->Buffered();
    return total;
  }
  void Wake() {
    // Non-blocking: a full channel already holds a wake-up.
    if (suspender[1] >= 0) platform::SendSome(suspender[1], "M", 1, 0);
  }
};

namespace {

std::mutex g_waiterLock;  // making and dropping the handle waiter and the wrapper
VEKWaiterThread* g_handleWaiter = nullptr;
std::atomic<WaiterState*> g_socketState{nullptr};


}  // namespace

VEKDescCB* WaiterReportRecord(VEKDescCBRef* reference, bool calling) {
  WaiterState* state = g_socketState.load(std::memory_order_acquire);
  if (state == nullptr || reference == nullptr) return nullptr;
  std::lock_guard guard(state->lock);
  if (calling && reference->record != nullptr) state->call.Begin(reference->record);
  return reference->record;
}

bool WaiterEndReport(VEKDescCBRef* reference, bool called) {
  WaiterState* state = g_socketState.load(std::memory_order_acquire);
  if (state == nullptr || reference == nullptr) return false;
  std::lock_guard guard(state->lock);
  if (called) state->call.End();
  if (--reference->pending > 0 || reference->record != nullptr) return false;
  delete reference;
  return true;
}

int WaiterPendingReports(int fd) {
  WaiterState* state = g_socketState.load(std::memory_order_acquire);
  if (state == nullptr) return -1;
  std::lock_guard guard(state->lock);
  const int slot = VEKFdSlotFind(fd);
  return slot < 0 || state->references[slot] == nullptr ? -1 : state->references[slot]->pending;
}

bool WaiterWatches(int fd) {
  WaiterState* state = g_socketState.load(std::memory_order_acquire);
  if (state == nullptr) return false;
  std::lock_guard guard(state->lock);
  const int slot = VEKFdSlotFind(fd);
  return slot >= 0 && state->suspended[slot] == 0 && state->InSet(fd);
}

}  // namespace vek::messaging

using vek::messaging::WaiterState;

VEKWaiterThread::VEKWaiterThread(VEKWaiterThread* parent)
    : VEKThreads("WaiterThread"), m_state(new (std::nothrow) WaiterState) {
  if (m_state == nullptr) return;
  m_state->parent = parent;
  m_state->ended = vek::platform::CreateEventObject(true, false);
  if (parent == nullptr) {
    m_state->changeEvent = vek::platform::CreateEventObject(true, false);
    m_state->handles[0] = m_state->changeEvent;
    m_state->handleCount = 1;
    return;
  }
  // A socket pair rather than a loopback listener: no other process can take the wake channel.
  if (vek::platform::OpenSocketPair(m_state->suspender)) {
    vek::platform::SetNonBlocking(m_state->suspender[0], true);
    vek::platform::SetNonBlocking(m_state->suspender[1], true);
    m_state->AddToSet(m_state->suspender[0]);
  }
}

VEKWaiterThread::~VEKWaiterThread() {
  WaiterState* state = m_state;
  if (state == nullptr) return;
  if (IsRunning()) {
    // The thread uses the state: end it (it unwinds at its wait) before freeing what it uses.
    End(-1);
    vek::platform::CancellationBarrier barrier;
    if (vek::platform::WaitForObject(state->ended, vek::messaging::kStopWaitMs) != vek::platform::WAIT_OBJECT_0)
      return;  // still running: its state stays
  }
  // The handle waiter owns its socket waiter.
  delete state->child;
  if (vek::messaging::g_socketState.load() == state) vek::messaging::g_socketState.store(nullptr);
  for (int i = 0; i < vek::messaging::kSlots; ++i) {
    state->DropConnection(i);
    delete state->references[i];
  }
  vek::platform::CloseSocketHandle(state->suspender[0]);
  vek::platform::CloseSocketHandle(state->suspender[1]);
  if (state->changeEvent != nullptr) vek::platform::CloseHandleObject(state->changeEvent);
  vek::platform::CloseHandleObject(state->ended);
  delete state;
}

int VEKWaiterThread::Begin(void*) {
  if (m_state == nullptr) return -1;
  struct Leaving {
    vek::platform::Handle ended;
    ~Leaving() { vek::platform::SetEventObject(ended); }
  } leaving{m_state->ended};
  return m_state->parent == nullptr ? HandleBody() : SocketBody();
}

int VEKWaiterThread::HandleBody() {
  WaiterState& s = *m_state;
  vek::platform::Handle waited[vek::messaging::kMaxWatched];
  VEKHandleCB* records[vek::messaging::kMaxWatched];
  for (;;) {
    DWORD count = 0;
    {
      std::lock_guard guard(s.lock);
      for (int i = 0; i < s.handleCount; ++i) {
        // A disabled handle is never called: waiting on it would only spin while it is signalled.
        if (i != 0 && s.disabled[i] != 0) continue;
        waited[count] = s.handles[i];
        records[count] = s.callbacks[i];
        ++count;
      }
    }
    const DWORD result = vek::platform::WaitForObjects(count, waited, false, vek::platform::INFINITE);
    if (result == vek::platform::WAIT_FAILED) {
      std::printf("WAIT_FAILED :%d \n", static_cast<int>(vek::platform::GetLastError()));
      std::fflush(stdout);
      return -1;
    }
    DWORD index = result >= vek::messaging::kAbandoned0 ? result - vek::messaging::kAbandoned0 : result;
    if (index >= count) continue;
    if (index == 0) {
      vek::platform::ResetEventObject(s.changeEvent);
      continue;
    }
    VEKHandleCB* record = records[index];
    {
      // Only while still watched: a removal since the wait began has the last word.
      std::lock_guard guard(s.lock);
      bool watched = false;
      for (int i = 1; i < s.handleCount && !watched; ++i)
        watched = s.handles[i] == waited[index] && s.callbacks[i] == record && s.disabled[i] == 0;
      if (!watched || record == nullptr || record->function == nullptr) continue;
      s.call.Begin(record);
    }
    record->function(record->first, record->second, record);
    std::lock_guard guard(s.lock);
    s.call.End();
  }
}

int VEKWaiterThread::SocketBody() {
  WaiterState& s = *m_state;
  const vek::messaging::SwitchTrace& trace = vek::messaging::WaiterTrace();
  int polled[vek::messaging::kMaxWatched];
  int slots[vek::messaging::kMaxWatched];
  unsigned serials[vek::messaging::kMaxWatched];
  vek::platform::PollState state[vek::messaging::kMaxWatched];
  if (s.suspender[0] < 0) return -1;
  for (;;) {
    int count = 0;
    {
      std::lock_guard guard(s.lock);
      for (int i = 0; i < s.setCount; ++i) {
        const int slot = i == 0 ? -1 : VEKFdSlotFind(s.set[i]);
        if (slot >= 0 && s.suspended[slot] != 0) continue;
        slots[count] = slot;
        serials[count] = slot >= 0 ? s.serials[slot] : 0;
        polled[count++] = s.set[i];
      }
    }
    if (vek::platform::PollDescriptors(polled, count, -1, state) < 0) {
      trace.Line("select returned error : <%d>\n", errno);
      continue;
    }
    if (state[0] != vek::platform::kPollIdle) {
      char wakes[64];
      const int got = vek::platform::ReceiveSome(polled[0], wakes, sizeof wakes, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        trace.Line("error on suspender socket, exiting waiter thread \n");
        return -1;
      }
    }
    for (int i = 1; i < count; ++i) {
      if (state[i] == vek::platform::kPollIdle) continue;
      trace.Line("something in socket <%td> \n", static_cast<ptrdiff_t>(polled[i]));
      Serve(polled[i], state[i] == vek::platform::kPollInvalid, slots[i], serials[i]);
    }
  }
}

void VEKWaiterThread::Serve(int fd, bool invalid, int polledSlot, unsigned polledSerial) {
  WaiterState& s = *m_state;
  std::unique_lock guard(s.lock);
  const int slot = VEKFdSlotFind(fd);
  if (slot < 0) {
    if (invalid && polledSlot < 0) s.RemoveFromSet(fd);
    return;
  }
  // Registered anew since the poll: the next poll asks about the new registration.
  if (slot != polledSlot || s.serials[slot] != polledSerial) return;
  if (s.queues[slot] != nullptr && s.connections[slot] != nullptr) {
    VEKThrMessageQueue* queue = s.queues[slot];
    // Only what is there is read, never the rest of a message: a peer that stops halfway (or
    // sends slowly) holds no other descriptor back, nor the lock its removal takes.
    vek::messaging::MessageAssembler& assembler = *s.assemblers[slot];
    bool open = !invalid && vek::messaging::ReceiveAvailable(s.connections[slot], assembler);
    while (open) {
      vek::messaging::ReadStatus status = vek::messaging::ReadStatus::kIncomplete;
      if (VEKThrMessage* message = assembler.Next(&status)) {
        queue->PutMsg(VEKThrMessage_var(message));
        message->Release();
        continue;
      }
      // A message whose class is unknown was consumed whole: the connection is still in step.
      if (status == vek::messaging::ReadStatus::kRefused) continue;
      if (status != vek::messaging::ReadStatus::kIncomplete) {
        open = false;
        break;
      }
      // Each connection is bounded on its own; together, many could still hold a queue's bound
      // many times over. The one that takes the queue past its bound goes, unless it is alone
      // there: a single message of the largest size is always taken.
      const size_t own = assembler.Buffered();
      if (own == 0) return;
      const unsigned long long total = s.BufferedFor(queue);
      if (total <= s.maxBuffered[slot] || total == own) return;
      open = false;
    }
    // Ended, failed or out of step: a partial message buffered is dropped with the connection.
    s.RemoveFromSet(fd);
    VEKFdSlotRemoveAt(slot);
    s.DropConnection(slot);
    s.ClearSlot(slot);
    if (auto* closed = new (std::nothrow) VEKThrConnexionCloseMsg(queue)) {
      queue->PutMsg(VEKThrMessage_var(closed));
      closed->Release();
    }
    return;
  }
  if (s.queues[slot] != nullptr && s.listeners[slot] != nullptr) {
    if (invalid) {
      s.RemoveFromSet(fd);
      return;
    }
    VEKSockets* accepted = nullptr;
    if (s.listeners[slot]->Accept(&accepted) != VEKSockOK || accepted == nullptr) return;
    const int handle = accepted->GetHandler();
    auto* assembler = new (std::nothrow) vek::messaging::MessageAssembler;
    int made = -1;
    // A 65th watched socket could never be read: its peer is closed at once.
    if (assembler == nullptr || !vek::messaging::PeerAllowed(fd, handle) ||
        s.setCount >= vek::messaging::kMaxWatched || (made = VEKFdSlotAdd(handle)) < 0) {
      delete assembler;
      delete accepted;
      return;
    }
    const unsigned long long bound = s.maxBuffered[slot];
    s.ClearSlot(made);
    s.queues[made] = s.queues[slot];
    s.connections[made] = accepted;
    s.assemblers[made] = assembler;
    s.maxBuffered[made] = bound;
    s.AddToSet(handle);
    return;
  }
  if (VEKDescCBRef* reference = s.references[slot]) {
    // A closed descriptor would be reported at every poll: it leaves the set, still registered.
    if (invalid) {
      s.RemoveFromSet(fd);
      return;
    }
    ++reference->pending;
    // Out of the next poll at once (SendFD suspends it too), so that one readiness is one report.
    s.suspended[slot] = -1;
    guard.unlock();
    VEKThrWinInit(nullptr)->SendFD(reference);
  }
}

WaiterState* VEKWaiterThread::SocketState(bool make) {
  if (m_state == nullptr) return nullptr;
  if (m_state->parent != nullptr) return m_state;
  std::lock_guard guard(m_state->lock);
  if (m_state->child == nullptr && make) {
    auto* child = new (std::nothrow) VEKWaiterThread(this);
    if (child == nullptr || child->m_state == nullptr || child->m_state->suspender[0] < 0) {
      delete child;
      return nullptr;
    }
    vek::messaging::g_socketState.store(child->m_state, std::memory_order_release);
    child->Run();
    m_state->child = child;
  }
  return m_state->child != nullptr ? m_state->child->m_state : nullptr;
}

int VEKWaiterThread::AddSimpleFD(int fd, VEKDescCB* record) {
  if (record == nullptr) return -1;
  WaiterState* s = SocketState(true);
  if (s == nullptr) return -1;
  const vek::messaging::SwitchTrace& trace = vek::messaging::WaiterTrace();
  std::unique_lock guard(s->lock);
  trace.Line("<%d>->VEKWaiterThread::AddSimpleFD for cb <%p> \n", vek::messaging::Pid(), record);
  const int slot = VEKFdSlotAdd(fd);
  auto* reference = slot < 0 ? nullptr : new (std::nothrow) VEKDescCBRef{0, record};
  if (reference == nullptr) {
    if (slot >= 0) VEKFdSlotRemoveAt(slot);
    guard.unlock();
    trace.Line("AddSimpleFd : %p error bad fd    %d\n", record, fd);
    return -1;
  }
  s->ClearSlot(slot);
  s->references[slot] = reference;
  s->AddToSet(fd);
  VEKThrWinInit(nullptr);
  ++s->changes;
  s->Wake();
  return 0;
}

VEKDescCB* VEKWaiterThread::RemoveFd(int fd) {
  WaiterState* s = SocketState(false);
  if (s == nullptr) return nullptr;
  std::unique_lock guard(s->lock);
  const int found = VEKFdSlotFind(fd);
  // Only simple descriptors: a queue's sockets leave with their queue.
  if (found < 0 || s->references[found] == nullptr) return nullptr;
  VEKFdSlotRemoveAt(found);
  VEKDescCBRef* reference = s->references[found];
  VEKDescCB* record = reference->record;
  s->call.WaitUntilOver(guard, [record](const void* running) { return running == record; });
  vek::messaging::WaiterTrace().Line("<%d> ->VEKWaiterThread::RemoveFd for cb <%p> \n", vek::messaging::Pid(),
                                     record);
  s->ClearSlot(found);
  // A report still pending frees the reference once handled.
  if (reference->pending > 0) reference->record = nullptr;
  else delete reference;
  if (s->RemoveFromSet(fd)) {
    ++s->changes;
    s->Wake();
  }
  return record;
}

int VEKWaiterThread::AddQueueListener(VEKThrMessageQueue* queue, VEKSocketConnector* listener) {
  if (queue == nullptr || listener == nullptr) return -1;
  WaiterState* s = SocketState(true);
  if (s == nullptr) return -1;
  const unsigned long long bound = vek::messaging::MaxBufferedBytes();
  std::lock_guard guard(s->lock);
  const int fd = listener->GetHandler();
  const int slot = VEKFdSlotAdd(fd);
  if (slot < 0) return -1;
  s->ClearSlot(slot);
  s->queues[slot] = queue;
  s->listeners[slot] = listener;
  s->maxBuffered[slot] = bound;
  s->AddToSet(fd);
  s->Wake();
  return 0;
}

void VEKWaiterThread::ForgetQueue(VEKThrMessageQueue* queue) {
  WaiterState* s = SocketState(false);
  if (s == nullptr || queue == nullptr) return;
  std::lock_guard guard(s->lock);
  for (int slot = 0; slot < vek::messaging::kSlots; ++slot) {
    if (s->queues[slot] != queue) continue;
    const long long fd = VEKFdSlotRemoveAt(slot);
    if (fd >= 0) s->RemoveFromSet(static_cast<int>(fd));
    s->DropConnection(slot);
    s->ClearSlot(slot);
  }
  s->Wake();
}

int VEKWaiterThread::SuspendFd(int fd, int suspend) {
  WaiterState* s = SocketState(false);
  if (s == nullptr) return -1;
  std::lock_guard guard(s->lock);
  if (fd == -1 && suspend == 0) {
    s->Wake();
    return 0;
  }
  const int slot = VEKFdSlotFind(fd);
  if (slot < 0) return -1;
  s->suspended[slot] = suspend;
  s->Wake();
  return 0;
}

int VEKWaiterThread::AddHandle(void* handle, VEKHandleCB* record, int disabled) {
  WaiterState* s = m_state;
  if (s == nullptr || s->parent != nullptr || handle == nullptr) return -1;
  std::lock_guard guard(s->lock);
  if (s->handleCount >= vek::messaging::kMaxWatched) return -1;
  s->handles[s->handleCount] = static_cast<vek::platform::Handle>(handle);
  s->callbacks[s->handleCount] = record;
  s->disabled[s->handleCount] = disabled;
  ++s->handleCount;
  vek::platform::SetEventObject(s->changeEvent);
  return 0;
}

VEKHandleCB* VEKWaiterThread::RemoveHandle(void* handle) {
  WaiterState* s = m_state;
  if (s == nullptr || s->parent != nullptr || handle == nullptr) return nullptr;
  std::unique_lock guard(s->lock);
  VEKHandleCB* removed = nullptr;
  bool any = false;
  int kept = 1;
  for (int i = 1; i < s->handleCount; ++i) {
    if (s->handles[i] == handle) {
      removed = s->callbacks[i];
      any = true;
      continue;
    }
    s->handles[kept] = s->handles[i];
    s->callbacks[kept] = s->callbacks[i];
    s->disabled[kept] = s->disabled[i];
    ++kept;
  }
  s->handleCount = kept;
  if (!any) return nullptr;
  vek::platform::SetEventObject(s->changeEvent);
  s->call.WaitUntilOver(guard, [s](const void* running) {
    for (int i = 1; i < s->handleCount; ++i)
      if (s->callbacks[i] == running) return false;
    return true;
  });
  return removed;
}

// The process-wide functions.

VEKWaiterThread* VEKWaiterThreadGet() {
  std::lock_guard guard(vek::messaging::g_waiterLock);
  if (vek::messaging::g_handleWaiter == nullptr) {
    auto* waiter = new (std::nothrow) VEKWaiterThread(nullptr);
    if (waiter == nullptr) return nullptr;
    waiter->Run();
    vek::messaging::g_handleWaiter = waiter;
  }
  return vek::messaging::g_handleWaiter;
}

int VEKSimpleFDadd(int fd, VEKDescCB* record) {
  VEKWaiterThread* waiter = VEKWaiterThreadGet();
  return waiter != nullptr && waiter->AddSimpleFD(fd, record) == 0 ? 0 : 1;
}

VEKDescCB* VEKSimpleFDrmv(int fd) {
  VEKWaiterThread* waiter = VEKWaiterThreadGet();
  return waiter != nullptr ? waiter->RemoveFd(fd) : nullptr;
}

int VEKWaiterThreadAddQueueListener(VEKThrMessageQueue* queue, VEKSocketConnector* listener) {
  VEKWaiterThread* waiter = VEKWaiterThreadGet();
  return waiter != nullptr ? waiter->AddQueueListener(queue, listener) : -1;
}

void VEKWaiterThreadForgetQueue(VEKThrMessageQueue* queue) {
  if (VEKWaiterThread* waiter = VEKWaiterThreadGet()) waiter->ForgetQueue(queue);
}

int VEKWaiterThreadSuspendFd(int fd) {
  VEKWaiterThread* waiter = VEKWaiterThreadGet();
  return waiter != nullptr ? waiter->SuspendFd(fd, -1) : -1;
}

int VEKWaiterThreadResumeFd(int fd) {
  VEKWaiterThread* waiter = VEKWaiterThreadGet();
  return waiter != nullptr ? waiter->SuspendFd(fd, 0) : -1;
}

int VEKWaiterThreadAddHandle(void* handle, VEKHandleCB* record, int disabled) {
  VEKWaiterThread* waiter = VEKWaiterThreadGet();
  return waiter != nullptr ? waiter->AddHandle(handle, record, disabled) : -1;
}

VEKHandleCB* VEKWaiterThreadRemoveHandle(void* handle) {
  VEKWaiterThread* waiter = VEKWaiterThreadGet();
  return waiter != nullptr ? waiter->RemoveHandle(handle) : nullptr;
}

VEKWaiterThreadWrapper* VEKWaiterThreadWrapper::_TheSingleton = nullptr;

VEKWaiterThreadWrapper::VEKWaiterThreadWrapper(VEKWaiterThread* waiter) : m_waiter(waiter) {}

VEKWaiterThreadWrapper::~VEKWaiterThreadWrapper() {
  std::lock_guard guard(vek::messaging::g_waiterLock);
  if (vek::messaging::g_handleWaiter == m_waiter) vek::messaging::g_handleWaiter = nullptr;
  if (_TheSingleton == this) _TheSingleton = nullptr;
  delete m_waiter;
}

VEKWaiterThreadWrapper* VEKWaiterThreadWrapper::GetWaiterThread() {
  if (VEKWaiterThreadGet() == nullptr) return nullptr;
  std::lock_guard guard(vek::messaging::g_waiterLock);
  if (_TheSingleton == nullptr) _TheSingleton = new (std::nothrow) VEKWaiterThreadWrapper(vek::messaging::g_handleWaiter);
  return _TheSingleton;
}

int VEKWaiterThreadWrapper::AddHandle(void* handle, VEKHandleCB* record, int disabled) {
  return m_waiter != nullptr ? m_waiter->AddHandle(handle, record, disabled) : -1;
}

VEKHandleCB* VEKWaiterThreadWrapper::RemoveHandle(void* handle) {
  return m_waiter != nullptr ? m_waiter->RemoveHandle(handle) : nullptr;
}
