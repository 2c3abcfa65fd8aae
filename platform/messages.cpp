// The process-wide table of registered message names, the per-thread queues and the windows.
#include "platform/messages.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"
#include "platform/thread_info.h"
#include "platform/wait_condition.h"

namespace vek::platform {
namespace {

// Two parts share this code: a table that hands out ids for message names, and message queues with
// windows, one queue per thread. A thread gets its queue on first use, and the registry publishes
// it by thread id so that other threads can post to it. A post finds the target queue under the
// registry lock, lets that lock go, then appends under the queue's own lock and wakes waiters. The
// owning thread takes messages out with GetMessage or PeekMessage and passes them to
// DispatchMessage, which runs the handler set for the window. Waits that also cover descriptors
// watch the queue's eventfd instead of its condition.
constexpr size_t kMaximumNameLength = 255;  // the longest atom name Windows accepts

struct MessageTable {
  std::mutex lock;
  std::unordered_map<std::string, uint32_t> ids;  // by ASCII upper-case name
  // Holds the next free id, and becomes 0x10000 once 0xFFFF is given out. That value marks the
  // full table, so the type must be wider than 16 bits.
  uint32_t next = kFirstRegisteredMessage;
};

MessageTable& Table() {
  // Never destroyed: message queues may still look ids up while the process exits.
  static MessageTable* table = new MessageTable;
  return *table;
}

// Folds just the bytes a to z, so the locale has no effect and bytes above 0x7F stay as they are.
// "My_Msg" and "MY_msg" both become "MY_MSG".
std::string FoldedName(const char* name, size_t length) {
  std::string key(name, length);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

}  // namespace

uint32_t RegisterWindowMessageA(const char* name) {
  const size_t length = name == nullptr ? 0 : std::strlen(name);
  if (length == 0 || length > kMaximumNameLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = FoldedName(name, length);
  MessageTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (auto found = table.ids.find(key); found != table.ids.end()) return found->second;
  // Checked after the lookup, so names already registered still get their id when the table is
  // full.
  if (table.next > kLastRegisteredMessage) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const uint32_t id = table.next++;
  table.ids.emplace(std::move(key), id);
  return id;
}

namespace {

// One thread's queue. Its eventfd is kept readable exactly while a message or a quit waits, so a
// descriptor wait never misses a post that lands between a check and the poll.
struct Queue {
  WaitMutex lock;
  WaitCondition changed;
  std::deque<Message> posted;
  bool quit = false;
  int quitCode = 0;
  // Mirrors whether the eventfd's counter is nonzero. UpdateReadable writes or reads just when
  // this changes, which keeps the counter at 0 or 1.
  bool readable = false;
  int fd = -1;

  ~Queue() {
    if (fd >= 0) ::close(fd);
  }

  // After every change, under the lock.
  void UpdateReadable() {
    const bool want = quit || !posted.empty();
    // Must come before the early return: a queue that is already readable may have a GetMessage
    // waiting with a filter that the earlier messages did not match, and the new one may.
    if (want) changed.Broadcast();
    if (want == readable) return;
    uint64_t value = 1;
    ssize_t r;
    if (want) {
      do r = ::write(fd, &value, sizeof value);
      while (r < 0 && errno == EINTR);
    } else {
      // Reading an eventfd sets its counter back to 0, so one read is enough to make it
      // unreadable.
      do r = ::read(fd, &value, sizeof value);
      while (r < 0 && errno == EINTR);
    }
    readable = want;
  }

};

struct Window {
  DWORD owner = 0;
  // Keyed by message id. The entry under WM_NULL doubles as the fallback for messages without an
  // entry of their own.
  std::unordered_map<uint32_t, std::pair<WindowHandler, void*>> handlers;
};

// Guards the maps and the windows in them, but not the contents of a queue. No function here holds
// this lock together with a queue's lock, so there is no lock order to keep; preserve that when
// adding calls.
struct Registry {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::unordered_map<WindowId, std::shared_ptr<Window>> windows;
  // Ids start above 0 because window 0 stands for a message to the thread itself, and count up, so
  // the id of a destroyed window does not lead to a newer one.
  WindowId nextWindow = 0x10000;
};

Registry& Windows() {
  // Never destroyed: threads may post while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

// Drops the thread's queue and windows when the thread ends, as Windows does.
struct ThreadQueueHolder {
  std::shared_ptr<Queue> queue;
  ~ThreadQueueHolder() {
    if (queue == nullptr) return;
    const DWORD tid = CurrentThreadId();
    Registry& registry = Windows();
    std::lock_guard guard(registry.lock);
    // Ends lookups by new posters. A poster that already copied the shared pointer keeps the queue
    // and its descriptor alive until it is done.
    registry.queues.erase(tid);
    for (auto it = registry.windows.begin(); it != registry.windows.end();)
      it = it->second->owner == tid ? registry.windows.erase(it) : std::next(it);
  }
};

// Creates the queue on the thread's first call and returns the same one afterwards. The pointer is
// owned by the thread's holder, so it is good for as long as the thread runs and needs no release.
Queue* OwnQueue() {
  thread_local ThreadQueueHolder holder;
  if (holder.queue != nullptr) return holder.queue.get();
  try {
    auto queue = std::make_shared<Queue>();
    // Non-blocking, since UpdateReadable reads and writes it while holding the queue lock.
    queue->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (queue->fd < 0) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    Registry& registry = Windows();
    std::lock_guard guard(registry.lock);
    registry.queues[CurrentThreadId()] = queue;
    // Set last, so a failure in an earlier step leaves the holder empty and the next call tries
    // again.
    holder.queue = std::move(queue);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return holder.queue.get();
}

DWORD Now() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the time wraps after 2^32 ms, about 49.7 days. Compare two
  // times by their unsigned difference.
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool Post(const std::shared_ptr<Queue>& queue, const Message& message) {
  std::lock_guard guard(queue->lock);
  if (queue->posted.size() >= kMaximumPostedMessages) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  try {
    queue->posted.push_back(message);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  queue->UpdateReadable();
  return true;
}

bool Matches(const Message& m, WindowId window, uint32_t first, uint32_t last) {
  // Window -1 accepts just messages without a window, 0 accepts every message, and another id
  // accepts that window's messages alone.
  if (window == static_cast<WindowId>(-1) ? m.window != 0 : (window != 0 && m.window != window)) return false;
  // The pair 0, 0 means no range. With first 0 and last 5 the range does apply and lets 0 to 5
  // through.
  return (first == 0 && last == 0) || (m.message >= first && m.message <= last);
}

// Takes (or copies) the first matching message, else the quit request. Queue lock held.
bool Take(Queue& queue, Message* out, WindowId window, uint32_t first, uint32_t last, bool remove) {
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!Matches(*it, window, first, last)) continue;
    *out = *it;
    if (remove) {
      queue.posted.erase(it);
      queue.UpdateReadable();
    }
    return true;
  }
  // Reached when no posted message matches, so matching messages come out before the quit, even
  // those posted after it. The quit itself ignores the window and range filters.
  if (!queue.quit) return false;
  *out = Message{0, WM_QUIT, static_cast<uintptr_t>(queue.quitCode), 0, Now()};
  // A peek without removal leaves the request set, so the next call reports it again.
  if (remove) {
    queue.quit = false;
    queue.UpdateReadable();
  }
  return true;
}

// The window, or null with ERROR_INVALID_WINDOW_HANDLE. Registry lock held.
Window* FindWindowLocked(Registry& registry, WindowId id) {
  auto found = registry.windows.find(id);
  if (found != registry.windows.end()) return found->second.get();
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

}  // namespace

bool EnsureMessageQueue() { return OwnQueue() != nullptr; }

int MessageQueueDescriptor() {
  Queue* queue = OwnQueue();
  return queue == nullptr ? -1 : queue->fd;
}

WindowId CreateMessageWindow() {
  // The window's messages go to its owner's queue, so that queue has to exist before the id is
  // handed out.
  if (OwnQueue() == nullptr) return 0;
  Registry& registry = Windows();
  try {
    auto window = std::make_shared<Window>();
    window->owner = CurrentThreadId();
    std::lock_guard guard(registry.lock);
    const WindowId id = registry.nextWindow++;
    registry.windows.emplace(id, std::move(window));
    return id;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

bool SetWindowHandler(WindowId window, uint32_t message, WindowHandler handler, void* data) {
  Registry& registry = Windows();
  std::lock_guard guard(registry.lock);
  Window* found = FindWindowLocked(registry, window);
  if (found == nullptr) return false;
  try {
    if (handler == nullptr)
      found->handlers.erase(message);
    else
      found->handlers[message] = {handler, data};
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

bool DestroyMessageWindow(WindowId window) {
  Registry& registry = Windows();
  std::lock_guard guard(registry.lock);
  // Messages already queued for the window stay there. DispatchMessage later finds no window for
  // them and returns 0.
  if (registry.windows.erase(window) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

DWORD WindowThreadId(WindowId window) {
  Registry& registry = Windows();
  std::lock_guard guard(registry.lock);
  const Window* found = FindWindowLocked(registry, window);
  return found == nullptr ? 0 : found->owner;
}

bool PostThreadMessageTo(DWORD threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A shared copy, so the queue outlives the registry lock even if its thread ends before Post
  // runs.
  std::shared_ptr<Queue> queue;
  {
    Registry& registry = Windows();
    std::lock_guard guard(registry.lock);
    auto found = registry.queues.find(threadId);
    if (found != registry.queues.end()) queue = found->second;
  }
  if (queue == nullptr) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  return Post(queue, Message{0, message, wParam, lParam, Now()});
}

bool PostMessageTo(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (window == 0) {
    // Creates the caller's queue if needed. Without it the lookup by thread id would fail on a
    // thread that has not used messages yet.
    if (OwnQueue() == nullptr) return false;
    return PostThreadMessageTo(CurrentThreadId(), message, wParam, lParam);
  }
  std::shared_ptr<Queue> queue;
  {
    Registry& registry = Windows();
    std::lock_guard guard(registry.lock);
    const Window* found = FindWindowLocked(registry, window);
    if (found == nullptr) return false;
    auto owner = registry.queues.find(found->owner);
    if (owner != registry.queues.end()) queue = owner->second;
  }
  if (queue == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return Post(queue, Message{window, message, wParam, lParam, Now()});
}

void PostQuitMessage(int exitCode) {
  Queue* queue = OwnQueue();
  if (queue == nullptr) return;
  std::lock_guard guard(queue->lock);
  // The quit is a flag and not a queued message, so a full queue cannot refuse it. A second call
  // before it is taken replaces the exit code.
  queue->quit = true;
  queue->quitCode = exitCode;
  queue->UpdateReadable();
}

int GetMessage(Message* message, WindowId window, uint32_t first, uint32_t last) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Queue* queue = OwnQueue();
  if (queue == nullptr) return -1;
  // GetMessage waits on the condition; descriptor waits on the eventfd.
  std::unique_lock guard(queue->lock);
  while (!Take(*queue, message, window, first, last, true)) queue->changed.Wait(queue->lock);
  // A WM_QUIT that was posted like any other message also gives 0. Failures above give -1, so a
  // loop should test for a result above 0.
  return message->message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(Message* message, WindowId window, uint32_t first, uint32_t last, uint32_t remove) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Queue* queue = OwnQueue();
  if (queue == nullptr) return false;
  std::lock_guard guard(queue->lock);
  return Take(*queue, message, window, first, last, (remove & PM_REMOVE) != 0);
}

bool TranslateMessage(const Message*) { return false; }

intptr_t DispatchMessage(const Message* message) {
  if (message == nullptr || message->window == 0) return 0;
  WindowHandler handler = nullptr;
  void* data = nullptr;
  {
    Registry& registry = Windows();
    std::lock_guard guard(registry.lock);
    Window* found = FindWindowLocked(registry, message->window);
    if (found == nullptr) return 0;
    auto& handlers = found->handlers;
    auto entry = handlers.find(message->message);
    // No entry for this message, so the window's WM_NULL entry is tried before giving up with 0.
    if (entry == handlers.end()) entry = handlers.find(WM_NULL);
    if (entry == handlers.end()) return 0;
    handler = entry->second.first;
    data = entry->second.second;
  }
  // Without the lock: a handler may post, make windows or set handlers.
  return handler(message->window, message->message, message->wParam, message->lParam, data);
}

DWORD WaitForObjectsOrMessages(DWORD count, const Handle* objects, size_t descriptorCount, const int* descriptors,
                               DWORD milliseconds) {
  const int queueFd = MessageQueueDescriptor();
  if (queueFd < 0) return WAIT_FAILED;
  if (descriptorCount > 0 && descriptors == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<int> polled;
  try {
    polled.reserve(descriptorCount + 1);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  // The queue's descriptor takes index 0, so the caller's descriptor i sits at i + 1 in the list
  // that is waited on.
  polled.push_back(queueFd);
  polled.insert(polled.end(), descriptors, descriptors + descriptorCount);
  return WaitForObjectsOrDescriptors(count, objects, polled.size(), polled.data(), milliseconds);
}

}  // namespace vek::platform
