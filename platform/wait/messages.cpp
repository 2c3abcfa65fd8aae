// The process-wide table of registered message names, the per-thread queues and the windows.
#include "platform/wait/messages.h"

#include <fcntl.h>
#include <sys/epoll.h>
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

#include "platform/wait/cancellation.h"
#include "platform/system/errors.h"
#include "platform/net/socket_events.h"
#include "platform/wait/thread_info.h"
#include "platform/wait/wait_condition.h"
#include "platform/net/winsock_errors.h"

namespace vek::platform {
namespace {

constexpr size_t kMaximumNameLength = 255;  // the longest atom name Windows accepts

struct MessageTable {
  std::mutex lock;
  std::unordered_map<std::string, uint32_t> ids;  // by ASCII upper-case name
  uint32_t next = kFirstRegisteredMessage;
};

MessageTable& Table() {
  // Never destroyed: message queues may still look ids up while the process exits.
  static MessageTable* table = new MessageTable;
  return *table;
}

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
  if (table.next > kLastRegisteredMessage) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const uint32_t id = table.next++;
  table.ids.emplace(std::move(key), id);
  return id;
}

namespace {

// A socket whose events go to a window of the queue's thread.
struct SocketSelection {
  WindowId window = 0;
  uint32_t message = 0;
  long events = 0;
  intptr_t tagBits = 0;
  uint32_t generation = 0;  // tells a selection from an earlier one of the same descriptor
  SelectedSocketState state = SelectedSocketState::kUnconnected;
};

// The epoll key of the queue's own eventfd; a socket's key is its descriptor and generation.
constexpr uint64_t kQueueWakeKey = ~uint64_t{0};
constexpr int kHarvestBatch = 64;

uint64_t SocketKey(int socket, uint32_t generation) {
  return uint64_t{generation} << 32 | static_cast<uint32_t>(socket);
}

// One thread's queue. Its eventfd is kept readable exactly while a message or a quit waits, so a
// descriptor wait never misses a post that lands between a check and the poll. The selected
// sockets are watched by one epoll descriptor per queue, made at the first selection; it also
// watches the eventfd, edge-triggered, so that the owner can wait on both at once.
struct Queue {
  WaitMutex lock;
  WaitCondition changed;
  std::deque<Message> posted;
  bool quit = false;
  int quitCode = 0;
  bool readable = false;
  int fd = -1;
  int epollFd = -1;
  bool epollWaiting = false;  // the owner sleeps in epoll_wait: every post must make an edge
  bool rescan = false;        // another thread selected a first socket: the owner's wait must look
  uint32_t nextGeneration = 0;
  std::unordered_map<int, SocketSelection> sockets;

  ~Queue() {
    if (fd >= 0) ::close(fd);
    if (epollFd >= 0) ::close(epollFd);  // drops every socket's watch with it
  }

  // After every change, under the lock.
  void UpdateReadable() {
    const bool want = quit || !posted.empty() || rescan;
    if (want) changed.Broadcast();
    // A write while already readable still wakes an owner in epoll_wait (an edge), which a message
    // its filter skips would otherwise leave asleep.
    if (want == readable && !(want && epollWaiting)) return;
    uint64_t value = 1;
    ssize_t r;
    if (want) {
      do r = ::write(fd, &value, sizeof value);
      while (r < 0 && errno == EINTR);
    } else {
      do r = ::read(fd, &value, sizeof value);
      while (r < 0 && errno == EINTR);
    }
    readable = want;
  }

};

struct Window {
  DWORD owner = 0;
  std::unordered_map<uint32_t, std::pair<WindowHandler, void*>> handlers;
};

// Lock order: the registry's lock, then a queue's.
struct Registry {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::unordered_map<WindowId, std::shared_ptr<Window>> windows;
  std::unordered_map<int, DWORD> socketOwners;  // a selected socket's queue, by owner thread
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
    registry.queues.erase(tid);
    for (auto it = registry.windows.begin(); it != registry.windows.end();)
      it = it->second->owner == tid ? registry.windows.erase(it) : std::next(it);
    // The queue's epoll descriptor, and with it every watch, ends with the queue.
    for (auto it = registry.socketOwners.begin(); it != registry.socketOwners.end();)
      it = it->second == tid ? registry.socketOwners.erase(it) : std::next(it);
  }
};

Queue* OwnQueue() {
  thread_local ThreadQueueHolder holder;
  if (holder.queue != nullptr) return holder.queue.get();
  try {
    auto queue = std::make_shared<Queue>();
    queue->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (queue->fd < 0) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    Registry& registry = Windows();
    std::lock_guard guard(registry.lock);
    registry.queues[CurrentThreadId()] = queue;
    holder.queue = std::move(queue);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return holder.queue.get();
}

DWORD Now() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Queue lock held. Without update the caller brings the eventfd up to date before it lets the
// lock go (the owner, which may take the message at once and spare two system calls).
bool PostLocked(Queue& queue, const Message& message, bool update = true) {
  if (queue.posted.size() >= kMaximumPostedMessages) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  try {
    queue.posted.push_back(message);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (update) queue.UpdateReadable();
  return true;
}

bool Post(const std::shared_ptr<Queue>& queue, const Message& message) {
  std::lock_guard guard(queue->lock);
  return PostLocked(*queue, message);
}

// Posts the notifications that epoll's events stand for, leaving the eventfd to the caller. Queue
// lock held; only the owner reads its sockets' events.
void HandleSocketEvents(Queue& queue, const epoll_event* events, int count) {
  for (int i = 0; i < count; ++i) {
    if (events[i].data.u64 == kQueueWakeKey) continue;
    const int socket = static_cast<int>(events[i].data.u64 & 0xFFFFFFFF);
    auto found = queue.sockets.find(socket);
    // An event read before the socket was cancelled or selected anew belongs to nobody.
    if (found == queue.sockets.end() || SocketKey(socket, found->second.generation) != events[i].data.u64)
      continue;
    SocketSelection& selection = found->second;
    const SelectedSocketState before = selection.state;
    SocketReport reports[kMaximumSocketReports];
    const int reported = SocketReports(socket, events[i].events, &selection.state, reports);
    for (int r = 0; r < reported; ++r) {
      if ((selection.events & reports[r].event) == 0) continue;
      // A full queue loses the notification, as a failed PostMessage does.
      PostLocked(queue,
                 Message{selection.window, selection.message, static_cast<uintptr_t>(socket),
                         MakeSelectReply(reports[r].event, reports[r].error) | selection.tagBits, Now()},
                 false);
    }
    if (selection.state == before) continue;
    if (selection.state == SelectedSocketState::kClosed) {
      ::epoll_ctl(queue.epollFd, EPOLL_CTL_DEL, socket, nullptr);  // nothing more follows a close
    } else if (selection.state == SelectedSocketState::kConnected) {
      // Watched as connected from now on; the modified watch reports the socket's readiness.
      epoll_event watch{};
      watch.events = SocketInterest(selection.state, selection.events);
      watch.data.u64 = events[i].data.u64;
      ::epoll_ctl(queue.epollFd, EPOLL_CTL_MOD, socket, &watch);
    }
  }
}

// Turns what the sockets reported since the last look into notifications, without waiting.
// Queue lock held; without update the caller brings the eventfd up to date.
void HarvestSocketEvents(Queue& queue, bool update = true) {
  queue.rescan = false;
  if (!queue.sockets.empty()) {
    epoll_event events[kHarvestBatch];
    for (;;) {
      const int count = ::epoll_wait(queue.epollFd, events, kHarvestBatch, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      HandleSocketEvents(queue, events, count);
      if (count < kHarvestBatch) break;
    }
  }
  if (update) queue.UpdateReadable();
}

// The owner's sleep while sockets are selected: until a post or a socket event, whose
// notifications it posts (leaving the eventfd to the caller). True when it read every event that
// was ready. Queue lock held on entry and on return (not while a cancellation unwinds from it).
bool WaitForPostOrSocket(Queue& queue, std::unique_lock<WaitMutex>& guard) {
  queue.epollWaiting = true;
  const int epollFd = queue.epollFd;  // lives as long as the queue, which its owner holds
  guard.unlock();
  epoll_event events[kHarvestBatch];
  int count;
  {
    CancellationWindow window;
    count = ::epoll_wait(epollFd, events, kHarvestBatch, -1);
  }
  guard.lock();
  queue.epollWaiting = false;
  if (count > 0) HandleSocketEvents(queue, events, count);
  return count > 0 && count < kHarvestBatch;
}

// The queue's epoll descriptor, made on first use; false with the last error. Queue lock held.
bool EnsureSocketWatch(Queue& queue) {
  if (queue.epollFd >= 0) return true;
  const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) {
    SetLastError(WinsockErrorFromErrno(errno));
    return false;
  }
  epoll_event wake{};
  wake.events = EPOLLIN | EPOLLET;
  wake.data.u64 = kQueueWakeKey;
  if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, queue.fd, &wake) != 0) {
    SetLastError(WinsockErrorFromErrno(errno));
    ::close(epollFd);
    return false;
  }
  queue.epollFd = epollFd;
  return true;
}

// Forgets the socket's selection in the queue. Queue lock held.
void Unselect(Queue& queue, int socket) {
  if (queue.sockets.erase(socket) == 0) return;
  // Fails harmlessly for a socket already closed, whose watch ended with it.
  ::epoll_ctl(queue.epollFd, EPOLL_CTL_DEL, socket, nullptr);
}

// Forgets the socket wherever it is selected. Registry lock held.
void UnselectEverywhere(Registry& registry, int socket) {
  auto owner = registry.socketOwners.find(socket);
  if (owner == registry.socketOwners.end()) return;
  if (auto queue = registry.queues.find(owner->second); queue != registry.queues.end()) {
    std::lock_guard guard(queue->second->lock);
    Unselect(*queue->second, socket);
  }
  registry.socketOwners.erase(owner);
}

bool Matches(const Message& m, WindowId window, uint32_t first, uint32_t last) {
  if (window == static_cast<WindowId>(-1) ? m.window != 0 : (window != 0 && m.window != window)) return false;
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
  if (!queue.quit) return false;
  *out = Message{0, WM_QUIT, static_cast<uintptr_t>(queue.quitCode), 0, Now()};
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
  auto found = registry.windows.find(window);
  if (found == registry.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Its sockets are forgotten first, so that nothing is posted to the window once it is gone.
  if (auto owner = registry.queues.find(found->second->owner); owner != registry.queues.end()) {
    Queue& queue = *owner->second;
    std::lock_guard queueGuard(queue.lock);
    for (auto it = queue.sockets.begin(); it != queue.sockets.end();) {
      if (it->second.window != window) {
        ++it;
        continue;
      }
      const int socket = it->first;
      ++it;
      Unselect(queue, socket);
      registry.socketOwners.erase(socket);
    }
  }
  registry.windows.erase(found);
  return true;
}

DWORD WindowThreadId(WindowId window) {
  Registry& registry = Windows();
  std::lock_guard guard(registry.lock);
  const Window* found = FindWindowLocked(registry, window);
  return found == nullptr ? 0 : found->owner;
}

bool PostThreadMessageTo(DWORD threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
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
  // GetMessage waits on the condition, or on the epoll descriptor while sockets are selected;
  // descriptor waits on the eventfd.
  // The eventfd is brought up to date once per turn, after the take, so that a notification
  // taken at once costs no write and read of it.
  std::unique_lock guard(queue->lock);
  bool justRead = false;  // the wait read every event ready then: a look now would find none
  for (;;) {
    if (!justRead) HarvestSocketEvents(*queue, false);
    justRead = false;
    if (Take(*queue, message, window, first, last, true)) break;  // updates the eventfd
    queue->UpdateReadable();
    if (queue->sockets.empty()) {
      queue->changed.Wait(queue->lock);
    } else {
      justRead = WaitForPostOrSocket(*queue, guard);
    }
  }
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
  HarvestSocketEvents(*queue);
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
    if (entry == handlers.end()) entry = handlers.find(WM_NULL);
    if (entry == handlers.end()) return 0;
    handler = entry->second.first;
    data = entry->second.second;
  }
  // Without the lock: a handler may post, make windows or set handlers.
  return handler(message->window, message->message, message->wParam, message->lParam, data);
}

bool SelectSocketEvents(int socket, WindowId window, uint32_t message, long events, intptr_t tagBits) {
  SelectedSocketState state;
  if (!ClassifySelectedSocket(socket, &state)) {
    const int error = errno;
    if (error == EBADF) {
      // A closed socket's watch ended with it; what is kept about its number is stale.
      Registry& registry = Windows();
      std::lock_guard guard(registry.lock);
      UnselectEverywhere(registry, socket);
    }
    SetLastError(WinsockErrorFromErrno(error));
    return false;
  }
  Registry& registry = Windows();
  if (events == 0) {
    std::lock_guard guard(registry.lock);
    UnselectEverywhere(registry, socket);
    return true;
  }
  bool wasNonBlocking = false;
  if (!MakeNonBlocking(socket, &wasNonBlocking)) {
    SetLastError(WinsockErrorFromErrno(errno));
    return false;
  }
  const auto fail = [&](DWORD error) {
    if (!wasNonBlocking) ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
    SetLastError(error);
    return false;
  };
  std::lock_guard guard(registry.lock);
  const Window* target = FindWindowLocked(registry, window);
  if (target == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE);
  const DWORD owner = target->owner;
  auto ownerQueue = registry.queues.find(owner);
  if (ownerQueue == registry.queues.end()) return fail(ERROR_INVALID_WINDOW_HANDLE);
  Queue& queue = *ownerQueue->second;
  const auto previous = registry.socketOwners.find(socket);
  // A selection for a window of another thread moves the socket there.
  const DWORD previousOwner = previous == registry.socketOwners.end() ? owner : previous->second;
  try {
    std::lock_guard queueGuard(queue.lock);
    if (!EnsureSocketWatch(queue)) return fail(GetLastError());
    const bool wasEmpty = queue.sockets.empty();
    auto [entry, added] = queue.sockets.try_emplace(socket);
    const SocketSelection kept = entry->second;
    entry->second = SocketSelection{window, message, events, tagBits, ++queue.nextGeneration, state};
    epoll_event watch{};
    watch.events = SocketInterest(state, events);
    watch.data.u64 = SocketKey(socket, entry->second.generation);
    // A modified watch reports what is ready already, as a new selection on Windows does. A
    // number whose socket was closed and reused has lost its watch (ENOENT); one closed while a
    // duplicate lives keeps its old watch (EEXIST).
    int done = ::epoll_ctl(queue.epollFd, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &watch);
    if (done != 0 && (errno == ENOENT || errno == EEXIST))
      done = ::epoll_ctl(queue.epollFd, errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &watch);
    if (done != 0) {
      const int error = errno;
      if (added)
        queue.sockets.erase(entry);
      else
        entry->second = kept;
      return fail(error == ENOMEM || error == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : WinsockErrorFromErrno(error));
    }
    registry.socketOwners[socket] = owner;
    if (wasEmpty && CurrentThreadId() != owner) {
      // The owner may sleep in a wait that does not watch sockets yet.
      queue.rescan = true;
      queue.UpdateReadable();
    }
  } catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (previousOwner != owner) {
    if (auto old = registry.queues.find(previousOwner); old != registry.queues.end()) {
      std::lock_guard oldGuard(old->second->lock);
      Unselect(*old->second, socket);
    }
  }
  return true;
}

DWORD WaitForObjectsOrMessages(DWORD count, const Handle* objects, size_t descriptorCount, const int* descriptors,
                               DWORD milliseconds) {
  Queue* queue = OwnQueue();
  if (queue == nullptr) return WAIT_FAILED;
  if (descriptorCount > 0 && descriptors == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<int> polled;
  try {
    polled.reserve(descriptorCount + 2);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  polled.push_back(queue->fd);
  polled.insert(polled.end(), descriptors, descriptors + descriptorCount);
  const DWORD messageReady = WAIT_OBJECT_0 + count;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int epollFd = -1;
    {
      std::lock_guard guard(queue->lock);
      HarvestSocketEvents(*queue);
      if (!queue->sockets.empty()) epollFd = queue->epollFd;
    }
    polled.resize(descriptorCount + 1);
    if (epollFd >= 0) polled.push_back(epollFd);  // reserved: no allocation
    DWORD left = milliseconds;
    if (milliseconds != INFINITE) {
      const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      left = rest.count() <= 0 ? 0 : static_cast<DWORD>(rest.count());
    }
    const DWORD result = WaitForObjectsOrDescriptors(count, objects, polled.size(), polled.data(), left);
    // A socket event becomes a message (or nothing) at the next look; the queue's descriptor
    // without a message was the wake of a first selection, after which the sockets are watched.
    if (epollFd >= 0 && result == messageReady + 1 + descriptorCount) continue;
    if (result == messageReady) {
      std::lock_guard guard(queue->lock);
      HarvestSocketEvents(*queue);
      if (!queue->quit && queue->posted.empty()) continue;
    }
    return result;
  }
}

}  // namespace vek::platform
