// The hidden-window messenger: one hidden window per process, owned by the thread that made it
// first (the application's main thread), whose message loop then runs message-queue cycles, posted
// functions and the callbacks of descriptors the waiter thread found readable.
#pragma once

#include <cstdint>

#include <veksys/export.h>

// The caller's record of a watched descriptor: callback(data, record, record) runs on the
// messenger's thread each time the descriptor is readable.
struct VEKDescCB {
  int fd;
  void (*callback)(void* data, VEKDescCB* record, VEKDescCB* again);
  void* data;
};

// The waiter thread's reference to a registered record: pending counts reports posted and not yet
// handled; record is cleared when the descriptor is removed (the last report then frees this).
struct VEKDescCBRef {
  int pending;
  VEKDescCB* record;
};

class VEK_API VEKThrWinMessenger {
 public:
  explicit VEKThrWinMessenger(void* parent = nullptr);
  virtual ~VEKThrWinMessenger();
  VEKThrWinMessenger(const VEKThrWinMessenger&) = delete;
  VEKThrWinMessenger& operator=(const VEKThrWinMessenger&) = delete;

  // Creates the hidden window "Thr_Window" on the calling thread: non-zero, or 0 on failure.
  int CreateW(void* parent);
  // Posts (data, function) to the window's thread: function(data) runs there, or, without function,
  // one handling cycle of the live queue data. 0 posted, 1 not (no window, the queue is full).
  int Send(void* data, void (*function)(void*));
  // Suspends the reference's descriptor in the waiter thread and posts the reference; its callback
  // runs on the window's thread, after which the descriptor is watched again.
  void SendFD(VEKDescCBRef* reference);
  // The window's handlers, each answering 0.
  intptr_t OnSocketMessage(uintptr_t wParam, intptr_t lParam);
  intptr_t OnFdMessage(uintptr_t wParam, intptr_t lParam);
  void OnStopDebugging();
  void OnCloseWindow();
  // The hidden window's id (0 without window).
  uintptr_t GetWindow() const { return m_window; }

  static uint32_t _uSocketMessage;  // "WM_VEKSOCKETMESSAGE"
  static uint32_t _uFdMessage;      // "WM_VEKFDMESSAGE"
  static const uint32_t _uStopBMessage = 1;
  static const uint32_t _uCancBMessage = 2;

 private:
  uintptr_t m_window = 0;
};

extern "C" {
// The process's messenger, made (with its window, on the calling thread) by the first call; every
// call answers it, also when the window could not be made. The first call must not race another.
VEK_API VEKThrWinMessenger* VEKThrWinInit(void* parent);
VEK_API VEKThrWinMessenger* VEKThrInit(void* parent);
// Makes socket non-blocking and has the window's thread post its events (read, out-of-band,
// accept, connect and close for a listener; read and close otherwise) to the window, tagged so
// that OnSocketMessage ignores them. Attaching again replaces the events. 0, or -1 (no window
// yet, bad socket).
VEK_API int VEKThrWinAttach(int listening, int socket);
// Stops that posting and makes the socket blocking again: -1 on success (also for a socket never
// attached), 0 when it failed (no socket), changing nothing.
VEK_API int VEKThrWinDetach(int unused, int socket);
}
