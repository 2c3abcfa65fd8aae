// Child messages: senders that queue requests on the child's consumer thread, which delivers
// them in posting order to the parent and then to every attached parent, with retries.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <veksys/consumer.h>
#include <veksys/processparent.h>
#include <veksys/processutils.h>
#include <veksys/rpc.h>

#include "processes/child_handle.h"

namespace vek::processes {

namespace {

// Retries after the first attempt, so a request is tried at most 11 times.
constexpr int kRetries = 10;
constexpr int kAllRetriesFailed = kRetries + 1;
constexpr auto kRetryPause = std::chrono::milliseconds(1);
// 2000 checks 10 ms apart give a wait of at least 20 seconds; every 50th check, about each half
// second, also asks whether the parent still runs.
constexpr int kUnprepareChecks = 2000;
constexpr int kUnprepareParentCheckEvery = 50;
constexpr auto kUnpreparePause = std::chrono::milliseconds(10);

// State shared by the posting thread and the consumer thread. pending counts the items posted and
// not yet finished, and the sender may be freed only at zero. child is borrowed, client and
// producer are owned.
struct Sender {
  std::atomic<int> pending{0};
  int parentId = 0;
  int childrenPort = 0;
  void* client = nullptr;
  QELSysProducer* producer = nullptr;
  ChildHandle* child = nullptr;
  QELSysTrace* trace = nullptr;
};

// One queued message in one malloc'ed block, so that a consumer discarding it frees it whole.
struct Item {
  // Keeps a null text apart from an empty one: both store just the terminator.
  bool hasText;
  char text[1];
};

Item* MakeItem(const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  // text[1] already holds room for the terminator, so "abc" needs 3 bytes beyond sizeof(Item).
  auto* item = static_cast<Item*>(std::malloc(sizeof(Item) + length));
  if (item == nullptr) return nullptr;
  item->hasText = text != nullptr;
  if (text != nullptr) std::memcpy(item->text, text, length);
  item->text[length] = '\0';
  return item;
}

// The outcome is logged and not returned, so one unreachable receiver does not stop delivery to
// the next. Success on the fourth attempt logs 3; 11 in the log means that every attempt failed.
void SendWithRetries(void* client, QELSysRpcData& request, QELSysTrace* trace) {
  QELSysRpcData answer;  // ignored
  int result = QELSysRpcClientRequest(client, &request, &answer);
  int retry = 0;
  while (result != 0 && retry < kRetries) {
    std::this_thread::sleep_for(kRetryPause);
    ++retry;
    result = QELSysRpcClientRequest(client, &request, &answer);
  }
  if (retry > 0) VEK_PC_WARNING(trace, "Retry %d before sending (%d)", result == 0 ? retry : kAllRetriesFailed, result);
}

// Runs on the consumer thread and owns data: each path frees the item, also when nothing is sent.
void SendingJob(int kind, int status, void* data, void* user) {
  auto* sender = static_cast<Sender*>(user);
  auto* item = static_cast<Item*>(data);
  if (sender == nullptr) {
    std::free(item);
    return;
  }
  if (status != 0 || item == nullptr) {
    // The consumer is stopping: nothing is sent.
  } else if (IsReservedProcedure(kind)) {
    VEK_PC_ERROR(sender->trace, "Procedure '%d' is reserved.", kind);
  } else {
    QELSysRpcData request;
    request.Set(kind, item->hasText ? item->text : nullptr);
    SendWithRetries(sender->client, request, sender->trace);
    ChildHandle* child = sender->child;
    // Held while all attached parents are served, retries included, so a register, an unregister
    // or the uninstall's removal of the registry waits until this delivery ends.
    std::lock_guard<std::mutex> lock(child->registryMutex);
    if (child->registry != nullptr) {
      for (const auto& [pid, port] : *child->registry) {
        void* client = nullptr;
        QELSysRpcClientNew(&client, port);
        if (client == nullptr) continue;
        SendWithRetries(client, request, sender->trace);
        QELSysRpcClientDelete(&client);
      }
    }
  }
  // Must be the last use of sender: once pending reaches zero, the unprepare on another thread may
  // free it. The item is a separate block and can still be freed afterwards.
  sender->pending.fetch_sub(1);
  std::free(item);
}

void FreeSender(Sender* sender) {
  QELSysRpcClientDelete(&sender->client);
  delete sender->producer;
  delete sender;
}

}  // namespace

}  // namespace vek::processes

using vek::processes::ChildHandle;
using vek::processes::Sender;

// Writes *sender on success alone; a half-built sender is freed here. The child handle must
// outlive the sender, which keeps a plain pointer to it.
int QELSysProcessChildSendMessagePrepare(void** sender, void* childHandle) {
  ChildHandle* child = vek::processes::ChildOf(childHandle);
  if (sender == nullptr || child == nullptr) return -1;
  auto* made = new (std::nothrow) Sender;
  if (made == nullptr) return -1;
  made->child = child;
  made->childrenPort = child->childrenPort;
  QELSysRpcClientNew(&made->client, child->childrenPort);
  if (made->client == nullptr) {
    VEK_PC_ERROR(child->trace, "Could NOT prepare message (ParentId:%d, ParentPort:%d)", child->parentId,
                 child->childrenPort);
    vek::processes::FreeSender(made);
    return -1;
  }
  VEK_PC_INFO(child->trace, "Prepare message (ParentId:%d, ParentPort:%d)", child->parentId, child->childrenPort);
  made->producer = new (std::nothrow) QELSysProducer;
  if (made->producer == nullptr) {
    vek::processes::FreeSender(made);
    return -1;
  }
  made->parentId = child->parentId;
  made->trace = child->trace;
  *sender = made;
  return 0;
}

// A result of 0 means queued, not delivered; later send failures show up in the trace only.
int QELSysProcessChildSendMessage(void* sender, int procedure, const char* text) {
  auto* s = static_cast<Sender*>(sender);
  if (s == nullptr || s->producer == nullptr || s->child == nullptr || s->child->consumer == nullptr) return -1;
  if (vek::processes::IsReservedProcedure(procedure)) {
    VEK_PC_ERROR(s->trace, "Procedure '%d' is reserved.", procedure);
    return -1;
  }
  // The consumer takes no item of kind -1: counted as pending, it would never be delivered.
  if (procedure == -1) return -1;
  void* item = vek::processes::MakeItem(text);
  if (item == nullptr) return -1;
  // Counted before posting, because the consumer may finish the job before Produce returns and its
  // decrement would then come first.
  s->pending.fetch_add(1);
  s->producer->Produce(*s->child->consumer, procedure, &vek::processes::SendingJob, &item, s);
  // Item ownership passes to the queue with the post, which is seen by the pointer having become
  // null. Otherwise the count is undone and the block freed here.
  if (item != nullptr) {  // not posted
    s->pending.fetch_sub(1);
    std::free(item);
    return -1;
  }
  return 0;
}

// Blocks until the message is handled or the unprepare gives up waiting. The result still tells
// just whether it was queued.
int QELSysProcessChildSendMessageUnit(void* childHandle, int procedure, const char* text) {
  void* sender = nullptr;
  if (QELSysProcessChildSendMessagePrepare(&sender, childHandle) != 0) return -1;
  const int result = QELSysProcessChildSendMessage(sender, procedure, text);
  QELSysProcessChildSendMessageUnprepare(&sender);
  return result;
}

// Clears the caller's pointer first, then polls until the consumer has finished this sender's
// items. The wait ends early when the parent is found to have ended.
void QELSysProcessChildSendMessageUnprepare(void** sender) {
  if (sender == nullptr || *sender == nullptr) return;
  auto* s = static_cast<Sender*>(*sender);
  *sender = nullptr;
  for (int i = 1; i <= vek::processes::kUnprepareChecks && s->pending.load() != 0; ++i) {
    std::this_thread::sleep_for(vek::processes::kUnpreparePause);
    // Without a parent (a child started by hand) only the attached parents receive: wait for them.
    if (i % vek::processes::kUnprepareParentCheckEvery == 0 && s->parentId >= 1 &&
        QELSysProcessUtilIsRunning(s->parentId) == -1)
      break;
  }
  // With items still pending the sender is left allocated, since their jobs will read it and
  // decrement its counter.
  if (s->pending.load() == 0) {
    vek::processes::FreeSender(s);
  } else {
    VEK_PC_INFO(s->trace, "  QELSysProcessChildSendMessageUnprepareInternal: Jos are still running so leaks is on...");
  }
}
