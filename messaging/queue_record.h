// What the queue's files share: its record, the locked list of live queues, the outside main-loop
// and recording entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include <veksys/thrmessagequeue.h>

#include "platform/wait/wait_condition.h"

namespace vek::messaging {

constexpr uint32_t kConnected = 1;
constexpr uint32_t kAccepting = 8;
constexpr uint16_t kReacting = 0xFFFF;

// A wait in progress, linked in its record so that destroying the queue it runs on ends it.
struct WaitTicket {
  VEKThrMessageQueue* queue;
  std::atomic<bool> gone{false};  // set under the record lock; read without it between cycles
  WaitTicket* next = nullptr;
};

struct QueueRecord {
  vek::platform::WaitMutex lock;  // flags, reacting, policy, references, waits, peer writes
  vek::platform::WaitCondition changed;
  // Flags and reacting change under the lock and are read on the put path without it.
  std::atomic<uint32_t> flags{0};
  // Its count is the number of puts not yet taken: no second counter for the put and the take
  // to share between their threads.
  VEKThrMessageStore store;
  std::atomic<uint32_t> policy{VEKMsgQOneByOne};
  std::atomic<uint16_t> reacting{0};
  uint32_t references = 1;
  std::atomic<uint32_t> sleepers{0};  // threads inside the wait on changed, counted under the lock
  std::atomic<bool> woken{false};     // a put has woken the sleepers since they last looked
  WaitTicket* waits = nullptr;
  VEKSocketConnector* listener = nullptr;
  VEKSockets* peer = nullptr;

  ~QueueRecord();
  // After a put into the store: wakes a sleeping waiter. A waiter counts itself under the lock
  // before it looks at the store, and the store's counts order that look against the put (both
  // sequentially consistent), so either it sees the message or this sees it asleep and wakes it
  // under the lock.
  // One wake-up per sleep: the puts that follow it before the waiter is up make no system call.
  void Stored() {
    if (sleepers.load() == 0 || woken.exchange(true)) return;
    { std::lock_guard guard(lock); }
    changed.Broadcast();
  }
  // Under the lock, before each look at the store that may end in a sleep.
  void Sleeping() { woken.store(false); }
  void Acquire();
  // Drops one reference; the last one deletes the record.
  static void Drop(QueueRecord* record);
};

// Hands references between holders and the store without counting them again: a put passes the
// holder's reference to the store, a take passes the store's to the holder it returns.
struct HolderAccess {
  static VEKThrMessage* Detach(VEKThrMessage_var& holder) { return std::exchange(holder.m_message, nullptr); }
  static VEKThrMessage_var Adopt(VEKThrMessage* message) {
    VEKThrMessage_var holder;
    holder.m_message = message;
    return holder;
  }
};

// The store's put with the caller's reference: 0, or -1 with the reference still the caller's.
int StoreHandedOver(VEKThrMessageStore& store, VEKThrMessage* message);
// The store's Count() != 0, with the same ordering against puts, cheaper while messages are ready.
bool StoreHolds(VEKThrMessageStore& store);

// The process-wide list of live queues, newest first, under one re-entrant lock.
void LinkQueue(VEKThrMessageQueue* queue);
void UnlinkQueue(VEKThrMessageQueue* queue);
// Runs one handling cycle of queue when it is live. The list lock is held throughout, so the queue
// cannot be destroyed by another thread meanwhile. False when queue is not a live queue.
bool RunCycleOfLiveQueue(void* queue);

// Main-loop entry points.
using MessageQueueEvent = void (*)(VEKThrMessageQueue*);
void ResolveMainLoopEntries();
void ResolveRemoveEntry();
MessageQueueEvent MessageQueueEventEntry();
bool MainLight();

// Recording (all no-ops outside recording).
bool RecordSwitch();
bool CaptureMode();
bool ReplayMode();
void RecordingInit();
void RegisterReplayQueue(VEKThrMessageQueue* queue, const char* name);
void UnregisterReplayQueue(VEKThrMessageQueue* queue);
// The cycle's taken messages, before the handler runs.
void RecordCycle(const char* name, bool mainLoop, uint32_t policy, VEKThrMessage* one, VEKThrMessage** all);
// ReadThrMsgState: 0 with a malloc'd null-terminated array of count messages (one reference each),
// else -1 (missing entry point or a non-zero answer).
int ReadRecordedState(char* name, VEKThrMessage*** messages, int* count);
// Releases count messages (up to a null) and frees the array.
void ReleaseMessages(VEKThrMessage** messages, int count);

}  // namespace vek::messaging
