// The message layer, the stand-in for window messages: registered message ids (one process-wide
// table of names), a message queue per thread woken through an eventfd, and hidden windows as ids
// with a table of handlers, owned by the thread that created them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/wait/handles.h"

namespace vek::platform {

constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// The id of name: the same name, compared without regard to ASCII case, always gives the same id;
// a new name gets the next free id from 0xC000 up. 0, with the last error set, for a null or empty
// name or one longer than 255 bytes (ERROR_INVALID_PARAMETER) and when every id up to 0xFFFF is
// taken (ERROR_NOT_ENOUGH_MEMORY). Thread-safe.
VEK_API uint32_t RegisterWindowMessageA(const char* name);

// A hidden window: an id that is never 0 and never used twice in the process.
using WindowId = uintptr_t;

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

constexpr uint32_t PM_NOREMOVE = 0;
constexpr uint32_t PM_REMOVE = 1;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;  // a queue holds at most kMaximumPostedMessages

constexpr size_t kMaximumPostedMessages = 10000;  // the Windows default quota of a thread's queue

struct Message {
  WindowId window = 0;  // 0 for a thread message
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  DWORD time = 0;  // milliseconds of the monotonic clock at the post, truncated
};

// A window's handler for one message; data is what SetWindowHandler was given.
using WindowHandler = intptr_t (*)(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                   void* data);

// Makes the calling thread's queue if it has none; the queue lives until the thread ends. False
// (ERROR_NOT_ENOUGH_MEMORY) when it cannot be made. Every call below that reads the queue makes it.
VEK_API bool EnsureMessageQueue();
// The calling thread's queue descriptor: readable exactly while a posted message or a quit waits
// (and once after another thread's first socket selection for the queue, until the owner looks).
// -1 when the queue cannot be made. Owned by the queue: do not close it.
VEK_API int MessageQueueDescriptor();

// A hidden window owned by the calling thread (whose queue is made); 0 with the last error on failure.
// Its messages go to the owner's queue; dispatch calls the handler set for the message, else the
// default handler (SetWindowHandler with message WM_NULL), else answers 0.
VEK_API WindowId CreateMessageWindow();
// Sets (handler null: removes) the handler of message; false with ERROR_INVALID_WINDOW_HANDLE for an
// unknown window. Any thread may set handlers; a dispatch in progress keeps the handler it found.
VEK_API bool SetWindowHandler(WindowId window, uint32_t message, WindowHandler handler, void* data);
// Forgets the window; messages still queued for it are dispatched to nobody. Any thread.
VEK_API bool DestroyMessageWindow(WindowId window);
// The thread that owns window, or 0.
VEK_API DWORD WindowThreadId(WindowId window);

// Appends a message to a queue; any thread, never blocks. False with ERROR_INVALID_THREAD_ID (no such
// queue), ERROR_INVALID_WINDOW_HANDLE, ERROR_NOT_ENOUGH_QUOTA (the queue is full) or
// ERROR_NOT_ENOUGH_MEMORY. A window 0 in PostMessageTo posts a thread message to the caller.
VEK_API bool PostThreadMessageTo(DWORD threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
VEK_API bool PostMessageTo(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Asks the calling thread's message loop to end: once the posted messages are taken, GetMessage
// answers WM_QUIT with exitCode as wParam.
VEK_API void PostQuitMessage(int exitCode);

// Waits for the next message of the calling thread, oldest first: 1 with a message, 0 with WM_QUIT
// (the quit request is then consumed), -1 (ERROR_INVALID_PARAMETER for a null message or
// ERROR_NOT_ENOUGH_MEMORY without a queue). Messages of other windows stay queued when a window or a
// range [first, last] is named (first = last = 0: any).
VEK_API int GetMessage(Message* message, WindowId window, uint32_t first, uint32_t last);
// The same without waiting: true with a message (removed with PM_REMOVE), false when none matches.
VEK_API bool PeekMessage(Message* message, WindowId window, uint32_t first, uint32_t last, uint32_t remove);
// There are no keys to translate without a keyboard: false, the message is left as it is.
VEK_API bool TranslateMessage(const Message* message);
// Calls the handler of the message's window on the calling thread and returns its answer; 0 for a
// thread message, a destroyed window or no handler.
VEK_API intptr_t DispatchMessage(const Message* message);

// Windows Sockets' network events: a socket notification names one of them.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

// A notification's lParam: the event in the low word, its Windows Sockets error (0, or e.g.
// WSAECONNREFUSED 10061 for FD_CONNECT, WSAECONNRESET 10054 for FD_CLOSE) in the high word.
constexpr intptr_t MakeSelectReply(long event, int error) {
  return static_cast<intptr_t>((static_cast<uint32_t>(error) & 0xFFFF) << 16 | (static_cast<uint32_t>(event) & 0xFFFF));
}
constexpr long SelectEvent(intptr_t lParam) { return static_cast<long>(lParam & 0xFFFF); }
constexpr int SelectError(intptr_t lParam) { return static_cast<int>((lParam >> 16) & 0xFFFF); }

// WSAAsyncSelect: makes socket non-blocking and, for each of events that happens, posts message to
// window with wParam = socket and lParam = MakeSelectReply(event, error) | tagBits. The window's
// thread finds the events in its message waits (GetMessage, PeekMessage, WaitForObjectsOrMessages);
// a selection from another thread wakes it. The watch is edge-triggered: FD_READ, FD_ACCEPT and
// FD_OOB are posted when data, a connection or urgent data arrives, never merely because some is
// left unread (a reader drains the socket until it would block); FD_WRITE when the socket is
// writable at such an edge; FD_CONNECT once when a connect started after the selection ends;
// FD_CLOSE once when the peer ends or resets the connection. A state ready at the selection is
// posted at once.
// A new selection replaces the socket's earlier one (for any window); events 0 cancels it, which
// also succeeds for a socket never selected. Destroying the window or ending its thread forgets its
// sockets. False with the last error WSAENOTSOCK (10038) for a descriptor that is no open socket,
// ERROR_INVALID_WINDOW_HANDLE, or ERROR_NOT_ENOUGH_MEMORY; the socket is then left as it was.
// Thread-safe.
VEK_API bool SelectSocketEvents(int socket, WindowId window, uint32_t message, long events, intptr_t tagBits = 0);

// A wait for one of the objects, a message in the calling thread's queue (WAIT_OBJECT_0 + count; a
// notification of a selected socket counts as soon as the socket has something to report) or one
// of the descriptors (WAIT_OBJECT_0 + count + 1 + j); otherwise as WaitForObjectsOrDescriptors.
VEK_API DWORD WaitForObjectsOrMessages(DWORD count, const Handle* objects, size_t descriptorCount,
                                       const int* descriptors, DWORD milliseconds);

}  // namespace vek::platform
