// The process-wide list of live message queues.
#include <mutex>

#include "messaging/queue_record.h"

namespace vek::messaging {

namespace {

struct QueueNode {
  VEKThrMessageQueue* queue;
  QueueNode* next;
  QueueNode* previous;
};

struct QueueList {
  // Re-entrant: a cycle run under it may create and destroy queues on the same thread.
  std::recursive_mutex lock;
  QueueNode* head = nullptr;
};

QueueList& List() {
  // Never destroyed: queues with static storage unlink themselves at exit.
  static QueueList* list = new QueueList;
  return *list;
}

}  // namespace

void LinkQueue(VEKThrMessageQueue* queue) {
  auto* node = new (std::nothrow) QueueNode{queue, nullptr, nullptr};
  if (node == nullptr) return;  // an unlisted queue only misses main-loop cycles
  QueueList& list = List();
  std::lock_guard guard(list.lock);
  node->next = list.head;
  if (list.head != nullptr) list.head->previous = node;
  list.head = node;
}

void UnlinkQueue(VEKThrMessageQueue* queue) {
  QueueList& list = List();
  std::lock_guard guard(list.lock);
  for (QueueNode* node = list.head; node != nullptr; node = node->next) {
    if (node->queue != queue) continue;
    if (node->previous != nullptr) node->previous->next = node->next;
    else list.head = node->next;
    if (node->next != nullptr) node->next->previous = node->previous;
    delete node;
    return;
  }
}

bool RunCycleOfLiveQueue(void* queue) {
  QueueList& list = List();
  std::lock_guard guard(list.lock);
  for (QueueNode* node = list.head; node != nullptr; node = node->next) {
    if (node->queue != queue) continue;
    node->queue->WaitFromThrMessageQ(-1, 0, VEKMsgQStopAfterOne);
    return true;
  }
  return false;
}

}  // namespace vek::messaging
