// The outside libraries of message queues: the main-loop entry points of "KR4FM" and
// "VEKSrvMainInfra", the main-thread queue, and recording and replay through "KR4FM".
#include <veksys/librarymanager.h>
#include <veksys/thrdebug.h>
#include <veksys/thrmessagequeue.h>
#include <veksys/thrwinmessenger.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "messaging/queue_record.h"
#include "platform/system/environ.h"

namespace vek::messaging {

namespace {

// Looks functions up by library and name at run time and caches the results, so a missing library
// shows as a null entry that callers test for. One part picks the main-loop functions once, from
// one of two libraries depending on the light flag. The other part serves recording: environment
// switches gate it, a cycle's messages go out through RecordCycle, and replay reads them back
// through ReadRecordedState. Replay then feeds them to a queue's handlers, either directly in
// ReplayCycle or by finding the queue by name in a small locked registry.
constexpr char kMainLoopLibrary[] = "KR4FM";
constexpr char kMainInfraLibrary[] = "VEKSrvMainInfra";
// Bounds registrations over the life of the process, not queues alive at once, because a slot
// index is never handed out twice.
constexpr int kReplayEntries = 10;

using InstallQueueEntry = VEKThrMessageQueue* (*)();
using RecordInitsEntry = int (*)();
using LogWaitEntry = int (*)(VEKThrMessage*, const char*);
using MultipleLogWaitEntry = int (*)(VEKThrMessage**, int, const char*);
using WriteStateEntry = int (*)(const char*, VEKThrMessage**, int);
using ReadStateEntry = int (*)(char*, VEKThrMessage***, int*);

void* Resolve(const char* library, const char* name) {
  return VEKThrLibraryManager::GetFunctionAddress(library, name).address;
}

// Each entry point is asked for once; a missing one stays null.
template <typename Entry>
struct OnceEntry {
  // Only the first Get does a lookup; later calls ignore their arguments, so each object must
  // serve a single library and name pair.
  std::once_flag once;
  Entry entry = nullptr;
  Entry Get(const char* library, const char* name) {
    std::call_once(once, [&] { entry = reinterpret_cast<Entry>(Resolve(library, name)); });
    return entry;
  }
};

// The slots are atomic because the accessors below read them without going through the once flag.
struct MainLoopEntries {
  std::once_flag once;
  std::atomic<bool> resolved{false};
  std::atomic<void*> add{nullptr};
  std::atomic<void*> remove{nullptr};
  std::atomic<MessageQueueEvent> event{nullptr};
  std::atomic<bool> light{false};
};

MainLoopEntries& Entries() {
  static MainLoopEntries entries;
  return entries;
}

// Read at load time: only whether each is set matters.
struct RecordSwitches {
  bool record = vek::platform::GetEnvironmentValue("VEKThrMsgRecord");
  bool capture = vek::platform::GetEnvironmentValue("VEKRECORDCAPTURE");
  bool replay = vek::platform::GetEnvironmentValue("VEKRECORDREPLAY");
};
const RecordSwitches& Switches() {
  static const RecordSwitches switches;
  return switches;
}
// Forces the environment to be read during static initialization. An earlier call from another
// static initializer reads it then, and later changes to the environment have no effect.
[[maybe_unused]] const RecordSwitches& g_loadTimeSwitches = Switches();

// Both arrays exist together or not at all, so the code tests queues alone. The lock guards every
// field.
struct ReplayRegistry {
  std::mutex lock;
  VEKThrMessageQueue** queues = nullptr;
  char** names = nullptr;
  int next = 0;
  int live = 0;
};
ReplayRegistry& Registry() {
  // Allocated and never destroyed, so that a queue destroyed during process exit can still
  // unregister.
  static ReplayRegistry* registry = new ReplayRegistry;
  return *registry;
}

OnceEntry<RecordInitsEntry> g_recordInits;
OnceEntry<LogWaitEntry> g_logWait;
OnceEntry<MultipleLogWaitEntry> g_multipleLogWait;
OnceEntry<WriteStateEntry> g_writeState;
OnceEntry<ReadStateEntry> g_readState;

}  // namespace

void ResolveMainLoopEntries() {
  MainLoopEntries& e = Entries();
  // The light flag is consulted only in this one run, so it must be set before the first call to
  // influence which library is used.
  std::call_once(e.once, [&] {
    // A name not found keeps the previous value.
    auto keep = [](std::atomic<void*>& slot, void* found) {
      if (found != nullptr) slot.store(found, std::memory_order_release);
    };
    if (e.light.load(std::memory_order_acquire)) {
      keep(e.add, Resolve(kMainInfraLibrary, "VEKCsbAddFd"));
      keep(e.remove, Resolve(kMainInfraLibrary, "VEKCsbRemFd"));
      // The event entry is looked up only in light mode; otherwise it stays null.
      if (void* event = Resolve(kMainInfraLibrary, "VEKCsbMessageQueueEvt"))
        e.event.store(reinterpret_cast<MessageQueueEvent>(event), std::memory_order_release);
    } else {
      keep(e.add, Resolve(kMainLoopLibrary, "MainThreadAddFD"));
      keep(e.remove, Resolve(kMainLoopLibrary, "MainThreadRemFD"));
    }
    // Stored last with release order, so a thread that sees resolved as true also sees the entries
    // stored before it.
    e.resolved.store(true, std::memory_order_release);
  });
}

void ResolveRemoveEntry() {
  MainLoopEntries& e = Entries();
  // Once the full resolution has run, a null remove entry means the lookup already failed, so it
  // is not repeated.
  if (e.remove.load(std::memory_order_acquire) != nullptr || e.resolved.load(std::memory_order_acquire)) return;
  if (void* found = Resolve(kMainLoopLibrary, "MainThreadRemFD")) e.remove.store(found, std::memory_order_release);
}

MessageQueueEvent MessageQueueEventEntry() { return Entries().event.load(std::memory_order_acquire); }
bool MainLight() { return Entries().light.load(std::memory_order_acquire); }

bool RecordSwitch() { return Switches().record; }
// The capture and replay switches count only when the record switch is set too.
bool CaptureMode() { return Switches().record && Switches().capture; }
bool ReplayMode() { return Switches().record && Switches().replay; }

void RecordingInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (RecordInitsEntry inits = g_recordInits.Get(kMainLoopLibrary, "ThrMsgRecordInits")) inits();
  });
}

void RegisterReplayQueue(VEKThrMessageQueue* queue, const char* name) {
  ReplayRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  // With three queues registered and removed, next is still 3 and the following queue takes slot
  // 3; after ten registrations every further one is turned away.
  if (r.next >= kReplayEntries) {
    std::fprintf(stderr, "MAX Q Recording limit reached, cannot record <%s> \n", name != nullptr ? name : "");
    return;
  }
  if (r.queues == nullptr) {
    r.queues = static_cast<VEKThrMessageQueue**>(std::calloc(kReplayEntries, sizeof(VEKThrMessageQueue*)));
    r.names = static_cast<char**>(std::calloc(kReplayEntries, sizeof(char*)));
    // If either allocation fails, both are dropped to keep the arrays paired. The slot index has
    // not moved, so a later registration tries again.
    if (r.queues == nullptr || r.names == nullptr) {
      std::free(r.queues);
      std::free(r.names);
      r.queues = nullptr;
      r.names = nullptr;
      return;
    }
  }
  r.queues[r.next] = queue;
  r.names[r.next] = const_cast<char*>(name);  // the queue's own copy, cleared before it is freed
  ++r.next;
  ++r.live;
}

void UnregisterReplayQueue(VEKThrMessageQueue* queue) {
  ReplayRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  if (r.queues == nullptr) return;
  for (int i = 0; i < kReplayEntries; ++i) {
    if (r.queues[i] != queue) continue;
    r.queues[i] = nullptr;
    r.names[i] = nullptr;
    // The last live queue frees the arrays, but next keeps its value; a later registration
    // allocates fresh arrays and continues from that slot.
    if (--r.live == 0) {
      std::free(r.queues);
      std::free(r.names);
      r.queues = nullptr;
      r.names = nullptr;
    }
    return;
  }
}

void RecordCycle(const char* name, bool mainLoop, uint32_t policy, VEKThrMessage* one, VEKThrMessage** all) {
  if (name == nullptr || !CaptureMode()) return;
  int count = 0;
  // The array ends with a null pointer, which is the only source of its length here.
  if (all != nullptr)
    while (all[count] != nullptr) ++count;
  if (mainLoop) {
    if (policy == VEKMsgQAllAtOnce) {
      if (all == nullptr) return;
      if (auto log = g_multipleLogWait.Get(kMainLoopLibrary, "ThrMsgRecordMultipleLogWait")) log(all, count, name);
    } else if (auto log = g_logWait.Get(kMainLoopLibrary, "ThrMsgRecordLogWait")) {
      log(one, name);
    }
    return;
  }
  WriteStateEntry write = g_writeState.Get(kMainLoopLibrary, "WriteThrMsgState");
  if (write == nullptr) return;
  if (policy == VEKMsgQAllAtOnce) {
    if (all != nullptr) write(name, all, count);
  } else {
    // The single message is wrapped in a one-element array, since the write entry takes an array
    // and a count.
    VEKThrMessage* single[1] = {one};
    write(name, single, 1);
  }
}

int ReadRecordedState(char* name, VEKThrMessage*** messages, int* count) {
  *messages = nullptr;
  *count = 0;
  ReadStateEntry read = g_readState.Get(kMainLoopLibrary, "ReadThrMsgState");
  if (read == nullptr || read(name, messages, count) != 0) return -1;
  return 0;
}

void ReleaseMessages(VEKThrMessage** messages, int count) {
  if (messages == nullptr) return;
  // A negative count means the null terminator alone ends the loop. With three messages before the
  // null, a count of -1 or 5 releases three and a count of 2 releases two.
  for (int i = 0; (count < 0 || i < count) && messages[i] != nullptr; ++i) messages[i]->Release();
  std::free(messages);
}

}  // namespace vek::messaging

using vek::messaging::QueueRecord;

// ended starts out true, so a failed read, or a one-by-one recording without exactly one message,
// reports the end of the replay. It turns false once a usable cycle has been read.
int VEKThrMessageQueue::ReplayCycle(QueueRecord* record, bool* ended) {
  VEKThrMessage** messages = nullptr;
  int count = 0;
  *ended = true;
  if (vek::messaging::ReadRecordedState(nullptr, &messages, &count) != 0) return VEKMsgQContinue;
  uint32_t policy;
  {
    // The lock covers only the policy read, so the handler runs without it.
    std::lock_guard guard(record->lock);
    policy = record->policy;
  }
  if (policy == VEKMsgQOneByOne) {
    if (count != 1 || messages == nullptr) {
      vek::messaging::ReleaseMessages(messages, count);
      return VEKMsgQContinue;
    }
    *ended = false;
    // The holder is made before the array's references are released, which keeps the message alive
    // for the handler.
    VEKThrMessage_var message(messages[0]);
    vek::messaging::ReleaseMessages(messages, count);
    return MessageHandler(std::move(message));
  }
  *ended = false;
  // The array passes to the handler as it is and is not released here.
  if (policy == VEKMsgQAllAtOnce) return MultipleMessagesHandler(messages);
  vek::messaging::ReleaseMessages(messages, count);
  return VEKMsgQContinue;
}

// Takes over the array on every path: it is released here, or handed on to
// MultipleMessagesHandler. The handlers' own results are dropped, so failure is reported only for
// a queue without a record.
HRESULT VEKThrMessageQueue::ThrReplayHandlers(VEKThrMessage** messages, int count) {
  QueueRecord* record = m_record;
  if (record == nullptr) {
    vek::messaging::ReleaseMessages(messages, count);
    return E_FAIL;
  }
  uint32_t policy;
  {
    std::lock_guard guard(record->lock);
    policy = record->policy;
  }
  if (policy == VEKMsgQAllAtOnce) {
    MultipleMessagesHandler(messages);
    return S_OK;
  }
  if ((policy == VEKMsgQOneByOne || policy == VEKMsgQLastOnly) && messages != nullptr && count > 0)
    MessageHandler(VEKThrMessage_var(messages[0]));
  vek::messaging::ReleaseMessages(messages, count);
  return S_OK;
}

VEKThrMessageQueue* VEKThrMessageQueue::GetMainThreadMessageQueue() {
  // The installation runs once, even with concurrent first callers, and its outcome is kept: a
  // null from a missing entry is returned from then on without another lookup.
  static VEKThrMessageQueue* const mainQueue = [] {
    auto install = reinterpret_cast<vek::messaging::InstallQueueEntry>(
        vek::messaging::Resolve(vek::messaging::kMainLoopLibrary, "InstallVEKMainThreadMessageQueue"));
    if (install == nullptr) {
      VEKThrDebugPrintAlways(" Problem finding symbol InstallVEKMainThreadMessageQueue  \n");
      return static_cast<VEKThrMessageQueue*>(nullptr);
    }
    VEKThrMessageQueue* queue = install();
    VEKThrWinInit(nullptr);
    return queue;
  }();
  return mainQueue;
}

VEKThrMessageQueue* VEKThrMessageQueue::GetMessageQueueByName(const char* name) {
  if (name == nullptr || !vek::messaging::ReplayMode()) return nullptr;
  vek::messaging::ReplayRegistry& r = vek::messaging::Registry();
  std::lock_guard guard(r.lock);
  if (r.queues == nullptr) return nullptr;
  // Slots are searched in registration order, so among queues with equal names the earliest one
  // still registered is found.
  for (int i = 0; i < vek::messaging::kReplayEntries; ++i)
    if (r.queues[i] != nullptr && r.names[i] != nullptr && std::strcmp(r.names[i], name) == 0) return r.queues[i];
  return nullptr;
}

int VEKThrMessageQueue::VEKThrMessageQueueCapture() { return vek::messaging::CaptureMode() ? 1 : 0; }
int VEKThrMessageQueue::VEKThrMessageQueueReplay() { return vek::messaging::ReplayMode() ? 1 : 0; }

// Call before ResolveMainLoopEntries first runs; afterwards it changes what MainLight answers but
// not the library already chosen.
void VEKSysThrMQDeclareMainLight() { vek::messaging::Entries().light.store(true, std::memory_order_release); }

int ThrMsgReplayWait() {
  if (!vek::messaging::RecordSwitch()) return -1;
  char name[256] = {};
  VEKThrMessage** messages = nullptr;
  int count = 0;
  if (vek::messaging::ReadRecordedState(name, &messages, &count) != 0) return -1;
  // Guarantees a terminator within the 256 bytes whatever the read entry wrote, so the name
  // comparison cannot run past the buffer.
  name[sizeof name - 1] = '\0';
  // The lookup also requires the replay switch. With only the record switch set it returns null,
  // and the messages just read are released.
  VEKThrMessageQueue* queue = VEKThrMessageQueue::GetMessageQueueByName(name);
  if (queue == nullptr) {
    std::fprintf(stderr, "ThrMsgReplayWait: GetMessageQueueByName(%s) returned NULL \n", name);
    vek::messaging::ReleaseMessages(messages, count);
    return -1;
  }
  return queue->ThrReplayHandlers(messages, count) < 0 ? -1 : 0;
}
