// The message queue: puts and takes, the handling loop and peer connections.
#include <veksys/sockets.h>
#include <veksys/thrdebug.h>
#include <veksys/thrmessagequeue.h>
#include <veksys/thrwinmessenger.h>
#include <veksys/waiterthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <string>
#include <thread>

#include "messaging/queue_record.h"
#include "platform/net/peer_user.h"
#include "platform/net/sockets.h"
#include "platform/system/environ.h"

namespace vek::messaging {

namespace {

// The setting naming the address AcceptExternConnections listens on.
constexpr char kListenAddressSetting[] = "VEKThrMsgQListenAddress";
constexpr char kDefaultListenAddress[] = "127.0.0.1";
constexpr int kListenBacklog = 10;
constexpr int kFailed = -1;
// Before a waiter sleeps on an empty store it spins, then yields: a putter on another core is
// seen within the spin, and one on the same core gets to run its burst instead of being woken
// into a preemption per message.
constexpr int kSpinsBeforeYield = 100;
constexpr int kYieldsBeforeSleep = 8;

inline void CpuRelax() { __builtin_ia32_pause(); }

unsigned int Short(const void* pointer) { return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(pointer)); }

// How long a queue that drops its connection waits for the peer queue to take what it sent.
constexpr int kPeerCloseWaitMs = 5000;

// The connection to a peer queue ends with our half first: the peer queue takes our socket's
// owner only while it is still ours, so it must have taken the connection (and everything sent)
// before our socket goes.
void DropPeer(VEKSockets*& peer) {
  if (peer != nullptr) vek::platform::FinishStream(peer->GetHandler(), kPeerCloseWaitMs);
  delete peer;
  peer = nullptr;
}

char* CopyName(const char* name) {
  if (name == nullptr) return nullptr;
  const size_t length = std::strlen(name) + 1;
  char* copy = static_cast<char*>(std::malloc(length));
  if (copy != nullptr) std::memcpy(copy, name, length);
  return copy;
}

}  // namespace

QueueRecord::~QueueRecord() {
  delete listener;
  DropPeer(peer);
}

void QueueRecord::Acquire() {
  std::lock_guard guard(lock);
  ++references;
}

void QueueRecord::Drop(QueueRecord* record) {
  if (record == nullptr) return;
  bool last;
  {
    std::lock_guard guard(record->lock);
    last = --record->references == 0;
  }
  if (last) delete record;
}

}  // namespace vek::messaging

using vek::messaging::QueueRecord;

VEKThrMessageQueue::VEKThrMessageQueue(const char* name) : m_record(nullptr), m_name(nullptr) {
  VEKThrDebugInit();
  if (name != nullptr && (vek::messaging::CaptureMode() || vek::messaging::ReplayMode()))
    vek::messaging::RecordingInit();
  m_name = vek::messaging::CopyName(name);
  if (name != nullptr && vek::messaging::ReplayMode()) vek::messaging::RegisterReplayQueue(this, m_name);
  m_record = new (std::nothrow) QueueRecord;
  Link();
}

VEKThrMessageQueue::VEKThrMessageQueue(const VEKThrMessageQueue& other)
    : m_record(other.m_record), m_name(vek::messaging::CopyName(other.m_name)) {
  if (m_record != nullptr) m_record->Acquire();
  Link();
}

VEKThrMessageQueue& VEKThrMessageQueue::operator=(const VEKThrMessageQueue& other) {
  if (this == &other) return *this;
  if (other.m_record != nullptr) other.m_record->Acquire();
  QueueRecord::Drop(m_record);
  m_record = other.m_record;
  std::free(m_name);
  m_name = vek::messaging::CopyName(other.m_name);
  return *this;
}

void VEKThrMessageQueue::Link() { vek::messaging::LinkQueue(this); }

VEKThrMessageQueue::~VEKThrMessageQueue() {
  if (vek::messaging::ReplayMode()) vek::messaging::UnregisterReplayQueue(this);
  std::free(m_name);
  m_name = nullptr;
  QueueRecord* record = m_record;
  bool accepting = false;
  if (record != nullptr) {
    std::lock_guard guard(record->lock);
    accepting = (record->flags & vek::messaging::kAccepting) != 0;
    // A wait still running on this object must not call its handlers any more.
    for (vek::messaging::WaitTicket* t = record->waits; t != nullptr; t = t->next)
      if (t->queue == this) t->gone.store(true, std::memory_order_release);
    record->changed.Broadcast();
  }
  if (accepting) VEKWaiterThreadForgetQueue(this);
  vek::messaging::UnlinkQueue(this);
  m_record = nullptr;
  QueueRecord::Drop(record);
}

int VEKThrMessageQueue::PutMsg(VEKThrMessage_var message) {
  if (VEKThrDebugIsOn()) VEKThrDebugPrint("evt=pmsg | mq=0x%x ", vek::messaging::Short(this));
  QueueRecord* record = m_record;
  if (record == nullptr) return -1;
  if ((record->flags.load(std::memory_order_acquire) & vek::messaging::kConnected) != 0) {
    std::lock_guard guard(record->lock);
    if ((record->flags & vek::messaging::kConnected) != 0) {
      if (vek::messaging::ReplayMode()) return 0;
      // Under the lock, so that puts from several threads reach the peer as whole messages.
      return VEKThrMessageWriteToSocket(message, record->peer, 0) == 0 ? 0 : -1;
    }
  }
  // The store takes over the holder's reference; a failed put hands it back to be released.
  VEKThrMessage* handed = vek::messaging::HolderAccess::Detach(message);
  if (vek::messaging::StoreHandedOver(record->store, handed) != 0) {
    message = vek::messaging::HolderAccess::Adopt(handed);
    return -1;
  }
  // From here on the message may already be handled and gone: only the queue is used.
  int result = 0;
  if (record->reacting.load(std::memory_order_acquire) != 0) {
    vek::messaging::MessageQueueEvent event = vek::messaging::MessageQueueEventEntry();
    if (event != nullptr && vek::messaging::MainLight()) {
      record->Stored();
      event(this);
      return 0;
    }
    result = VEKThrWinInit(nullptr)->Send(this, nullptr);
  }
  record->Stored();
  return result;
}

VEKThrMessage_var VEKThrMessageQueue::GetFirstMessage() {
  QueueRecord* record = m_record;
  if (record == nullptr) return VEKThrMessage_var();
  // The holder keeps the store's reference.
  return vek::messaging::HolderAccess::Adopt(record->store.TakeFirst());
}

VEKThrMessage_var VEKThrMessageQueue::GetLastMessage() {
  QueueRecord* record = m_record;
  if (record == nullptr) return VEKThrMessage_var();
  return vek::messaging::HolderAccess::Adopt(record->store.TakeLast());
}

VEKThrMessage** VEKThrMessageQueue::GetMessages() {
  QueueRecord* record = m_record;
  return record == nullptr ? nullptr : record->store.TakeAll();
}

int VEKThrMessageQueue::Connect(const char* host, unsigned short port) {
  QueueRecord* record = m_record;
  if (record == nullptr) return vek::messaging::kFailed;
  std::lock_guard guard(record->lock);
  if (vek::messaging::ReplayMode()) {
    record->flags |= vek::messaging::kConnected;
    return 0;
  }
  if ((record->flags & vek::messaging::kAccepting) != 0) return VEKMsgQAlreadyAccepting;
  vek::messaging::DropPeer(record->peer);
  record->flags &= ~vek::messaging::kConnected;
  auto* peer = new (std::nothrow) VEKSockets();
  if (peer == nullptr) return vek::messaging::kFailed;
  // A server on this machine must be of our own user: any local user may listen on a port.
  if (peer->Connect(port, host) != VEKSockOK || !vek::platform::ServerIsSameUserOrRemote(peer->GetHandler())) {
    delete peer;
    return vek::messaging::kFailed;
  }
  record->peer = peer;
  record->flags |= vek::messaging::kConnected;
  return 0;
}

int VEKThrMessageQueue::AcceptExternConnections(unsigned short port) {
  QueueRecord* record = m_record;
  if (record == nullptr) return vek::messaging::kFailed;
  VEKSocketConnector* listener = nullptr;
  {
    std::lock_guard guard(record->lock);
    if ((record->flags & vek::messaging::kAccepting) != 0) return VEKMsgQAlreadyAccepting;
    if (vek::messaging::ReplayMode()) {
      record->flags |= vek::messaging::kAccepting;
      return 0;
    }
    listener = new (std::nothrow) VEKSocketConnector(port, vek::messaging::kListenBacklog, VEKSocketFamilyIPv4);
    if (listener == nullptr) return VEKMsgQListenFailed;
    // Loopback unless the setting names another address: any host could otherwise put messages.
    std::string address;
    if (!vek::platform::GetEnvironmentValue(vek::messaging::kListenAddressSetting, &address) || address.empty())
      address = vek::messaging::kDefaultListenAddress;
    if (listener->Declare(address.c_str()) != VEKSockOK) {
      delete listener;
      return VEKMsgQListenFailed;
    }
    record->listener = listener;
    record->flags |= vek::messaging::kAccepting;
  }
  VEKWaiterThreadAddQueueListener(this, listener);
  return 0;
}

void VEKThrMessageQueue::SetPolicy(VEKMsgQSchedulePolicy policy) {
  QueueRecord* record = m_record;
  if (record == nullptr) return;
  std::lock_guard guard(record->lock);
  record->policy = policy;
}

void VEKThrMessageQueue::Wait(int loop, int timeoutMs, VEKMsgQStopPolicy stop) { RunLoop(loop, timeoutMs, stop, false); }

void VEKThrMessageQueue::WaitFromThrMessageQ(int loop, int timeoutMs, VEKMsgQStopPolicy stop) {
  RunLoop(loop, timeoutMs, stop, true);
}

void VEKThrMessageQueue::RunLoop(int loop, int timeoutMs, VEKMsgQStopPolicy stop, bool mainLoop) {
  QueueRecord* record = m_record;
  if (record == nullptr) return;
  vek::messaging::WaitTicket ticket{this};
  // Linked for the wait's life, also when a cancellation unwinds it; the reference keeps the record
  // alive past a queue destroyed during the wait.
  struct Enrolment {
    QueueRecord* record;
    vek::messaging::WaitTicket* ticket;
    Enrolment(QueueRecord* r, vek::messaging::WaitTicket* t) : record(r), ticket(t) {
      std::lock_guard guard(record->lock);
      ++record->references;
      ticket->next = record->waits;
      record->waits = ticket;
    }
    ~Enrolment() {
      {
        std::lock_guard guard(record->lock);
        for (vek::messaging::WaitTicket** t = &record->waits; *t != nullptr; t = &(*t)->next) {
          if (*t == ticket) {
            *t = ticket->next;
            break;
          }
        }
      }
      QueueRecord::Drop(record);
    }
  } enrolment(record, &ticket);
  const bool replay = vek::messaging::ReplayMode();
  for (;;) {
    if (!replay) {
      auto ready = [&] { return ticket.gone.load(std::memory_order_relaxed) || vek::messaging::StoreHolds(record->store); };
      // A put that follows soon spares both sides the sleep and the wake-up call.
      bool holds = ready();
      for (int spin = 0; !holds && timeoutMs != 0 && spin < vek::messaging::kSpinsBeforeYield; ++spin) {
        vek::messaging::CpuRelax();
        holds = ready();
      }
      for (int turn = 0; !holds && timeoutMs != 0 && turn < vek::messaging::kYieldsBeforeSleep; ++turn) {
        std::this_thread::yield();
        holds = ready();
      }
      if (!holds && timeoutMs != 0) {
        std::unique_lock guard(record->lock);
        struct Sleeping {
          std::atomic<uint32_t>& sleepers;
          explicit Sleeping(std::atomic<uint32_t>& s) : sleepers(s) { sleepers.fetch_add(1); }
          ~Sleeping() { sleepers.fetch_sub(1); }  // also when a cancellation unwinds the wait
        } sleeping(record->sleepers);
        auto stillEmpty = [&] {
          record->Sleeping();
          return !ready();
        };
        if (timeoutMs < 0) {
          while (stillEmpty()) record->changed.Wait(record->lock);
        } else {
          const timespec deadline = vek::platform::MonotonicDeadline(static_cast<DWORD>(timeoutMs));
          while (stillEmpty() && record->changed.WaitUntil(record->lock, deadline)) {
          }
        }
      }
      if (ticket.gone.load(std::memory_order_acquire)) break;
    }
    if (loop == 0) break;
    bool ended = false;
    const int answer = replay ? ReplayCycle(record, &ended) : HandleCycle(record, mainLoop, &ended);
    if (ended) break;
    if (ticket.gone.load(std::memory_order_acquire) || stop == VEKMsgQStopAfterOne || (stop == VEKMsgQStopOnAnswer && answer == VEKMsgQStop)) break;
  }
}

int VEKThrMessageQueue::HandleCycle(QueueRecord* record, bool mainLoop, bool* ended) {
  *ended = false;
  const uint32_t policy = record->policy.load(std::memory_order_relaxed);
  switch (policy) {
    case VEKMsgQOneByOne: {
      VEKThrMessage_var message = GetFirstMessage();
      vek::messaging::RecordCycle(m_name, mainLoop, policy, message, nullptr);
      return MessageHandler(std::move(message));
    }
    case VEKMsgQLastOnly: {
      VEKThrMessage_var message = GetLastMessage();
      if (!message) return VEKMsgQContinue;
      vek::messaging::RecordCycle(m_name, mainLoop, policy, message, nullptr);
      return MessageHandler(std::move(message));
    }
    case VEKMsgQAllAtOnce: {
      VEKThrMessage** all = GetMessages();
      vek::messaging::RecordCycle(m_name, mainLoop, policy, nullptr, all);
      return MultipleMessagesHandler(all);
    }
    default:
      return VEKMsgQContinue;
  }
}

int VEKThrMessageQueue::ReactFromMainLoop() {
  VEKThrDebugPrint("evt=rfml | mq=0x%x \n", vek::messaging::Short(this));
  vek::messaging::ResolveMainLoopEntries();
  VEKThrWinInit(nullptr);
  if (QueueRecord* record = m_record) {
    std::lock_guard guard(record->lock);
    if ((record->flags & vek::messaging::kConnected) == 0) record->reacting = vek::messaging::kReacting;
  }
  return -1;
}

int VEKThrMessageQueue::CeaseReactingFromMainLoop() {
  vek::messaging::ResolveRemoveEntry();
  if (QueueRecord* record = m_record) {
    std::lock_guard guard(record->lock);
    record->reacting = 0;
  }
  return -1;
}

int VEKThrMessageQueue::MessageHandler(VEKThrMessage_var) { return VEKMsgQStop; }

int VEKThrMessageQueue::MultipleMessagesHandler(VEKThrMessage** messages) {
  vek::messaging::ReleaseMessages(messages, -1);
  return VEKMsgQStop;
}

int VEKThrMessageQueue::GetHandler() { return 0; }

int VEKThrMessageQueue::GetPort() {
  QueueRecord* record = m_record;
  if (record == nullptr) return 0;
  std::lock_guard guard(record->lock);
  return record->listener != nullptr ? record->listener->GetPort() : 0;
}
