// The hidden-window messenger on the message layer's hidden windows.
#include <veksys/thrwinmessenger.h>
#include <veksys/waiterthread.h>

#include <mutex>
#include <new>

#include "messaging/queue_record.h"
#include "messaging/socket_event_tag.h"
#include "messaging/switch_trace.h"
#include "messaging/waiter_reports.h"
#include "platform/wait/messages.h"
#include "platform/net/sockets.h"
#include "platform/wait/thread_info.h"

namespace vek::messaging {

namespace {

// Turns posts from other threads into calls made by a hidden window's handlers. One registered
// message carries a function with its argument, a queue to run, or a tagged socket event; the
// other carries a descriptor report from the waiter thread. Such a report passes from SendFD,
// which suspends the descriptor, through the window to OnFdMessage, which runs the callback and
// resumes the descriptor. VEKThrWinInit makes the one messenger these free functions share and has
// to run before VEKThrWinAttach can succeed.
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_QUERYDRAGICON = 0x0037;

// A messenger whose window could not be made is still stored here, with socketNotification left at
// 0, so VEKThrWinAttach tests both fields.
struct MessengerState {
  std::once_flag once;
  VEKThrWinMessenger* messenger = nullptr;
  uint32_t socketNotification = 0;  // _uSocketMessage once the window exists
};
MessengerState& State() {
  static MessengerState state;
  return state;
}

int Pid() { return static_cast<int>(vek::platform::CurrentProcessId()); }

// The data is the messenger pointer CreateW registered with each handler, so the object must
// outlive its window.
VEKThrWinMessenger* Of(void* data) { return static_cast<VEKThrWinMessenger*>(data); }

intptr_t OnSocket(vek::platform::WindowId, uint32_t, uintptr_t wParam, intptr_t lParam, void* data) {
  return Of(data)->OnSocketMessage(wParam, lParam);
}
intptr_t OnFd(vek::platform::WindowId, uint32_t, uintptr_t wParam, intptr_t lParam, void* data) {
  return Of(data)->OnFdMessage(wParam, lParam);
}
intptr_t OnCommand(vek::platform::WindowId, uint32_t, uintptr_t wParam, intptr_t, void* data) {
  // Only the low 16 bits select the command: a wParam of 0x10007 is handled as command 7.
  switch (wParam & 0xFFFF) {
    case VEKThrWinMessenger::_uStopBMessage:
      Of(data)->OnStopDebugging();
      break;
    case VEKThrWinMessenger::_uCancBMessage:
      Of(data)->OnCloseWindow();
      break;
    default:
      break;
  }
  return 0;
}
// The window has nothing to paint and no system menu: default processing answers 0.
intptr_t OnDefault(vek::platform::WindowId, uint32_t, uintptr_t, intptr_t, void*) { return 0; }

}  // namespace

}  // namespace vek::messaging

// CreateW puts both numbers in its handler map, so it must not run before these initialisers have.
uint32_t VEKThrWinMessenger::_uSocketMessage = vek::platform::RegisterWindowMessageA("WM_VEKSOCKETMESSAGE");
uint32_t VEKThrWinMessenger::_uFdMessage = vek::platform::RegisterWindowMessageA("WM_VEKFDMESSAGE");

VEKThrWinMessenger::VEKThrWinMessenger(void*) {}

VEKThrWinMessenger::~VEKThrWinMessenger() {
  if (m_window != 0) vek::platform::DestroyMessageWindow(m_window);
}

// Returns 1 on success and 0 on failure. m_window is set only after every handler is in place, so
// a failure halfway leaves no window that Send or SendFD could post to.
int VEKThrWinMessenger::CreateW(void*) {
  using namespace vek::messaging;
  const vek::platform::WindowId window = vek::platform::CreateMessageWindow();
  if (window == 0) return 0;
  struct Entry {
    uint32_t message;
    vek::platform::WindowHandler handler;
  };
  const Entry map[] = {{WM_SYSCOMMAND, OnDefault},       {WM_PAINT, OnDefault},
                       {WM_QUERYDRAGICON, OnDefault},    {vek::platform::WM_COMMAND, OnCommand},
                       {_uSocketMessage, OnSocket},      {_uFdMessage, OnFd}};
  for (const Entry& entry : map) {
    if (!vek::platform::SetWindowHandler(window, entry.message, entry.handler, this)) {
      vek::platform::DestroyMessageWindow(window);
      return 0;
    }
  }
  m_window = window;
  return 1;
}

// Returns 0 once the call is posted, not once it has run, so data must stay valid until the
// handler uses it. With a null function, data is taken as a queue whose cycle is to be run.
int VEKThrWinMessenger::Send(void* data, void (*function)(void*)) {
  if (m_window == 0) return 1;
  return vek::platform::PostMessageTo(m_window, _uSocketMessage, reinterpret_cast<uintptr_t>(data),
                                      reinterpret_cast<intptr_t>(function))
             ? 0
             : 1;
}

// Expects the report to be counted in pending already, as Serve does; that count keeps the
// reference alive until WaiterEndReport.
void VEKThrWinMessenger::SendFD(VEKDescCBRef* reference) {
  using vek::messaging::MessengerTrace;
  if (reference == nullptr) return;
  const int pid = vek::messaging::Pid();
  MessengerTrace().Line("<%d>->VEKThrWinMessenger::SendFD for cb <%p> \n", pid, reference);
  // Passing false only looks the record up; true would mark its callback as running and make a
  // removal on another thread wait.
  if (VEKDescCB* record = vek::messaging::WaiterReportRecord(reference, false))
    VEKWaiterThreadSuspendFd(record->fd);
  else
    MessengerTrace().Line("<%d>->cannot suspend <%p> because already being removed \n", pid, reference);
  if (m_window == 0 ||
      !vek::platform::PostMessageTo(m_window, _uFdMessage, reinterpret_cast<uintptr_t>(reference), 0)) {
    // Nobody will run the callback: the report ends here and the descriptor stays suspended, so a
    // messenger without window does not make the waiter spin on it.
    vek::messaging::WaiterEndReport(reference, false);
  }
}

intptr_t VEKThrWinMessenger::OnSocketMessage(uintptr_t wParam, intptr_t lParam) {
  void* data = reinterpret_cast<void*>(wParam);
  // Socket events of an attached socket carry the tag; the library has no use for them.
  if ((lParam & vek::messaging::kSocketEventTag) != 0) return 0;
  // Must follow the tag test: a tagged event such as 0x4000000000000001 is also nonzero and would
  // be called as a function.
  if (lParam != 0) {
    reinterpret_cast<void (*)(void*)>(lParam)(data);
    return 0;
  }
  if (data == nullptr) return 0;
  // A pointer that is no longer a live queue is ignored.
  vek::messaging::RunCycleOfLiveQueue(data);
  return 0;
}

intptr_t VEKThrWinMessenger::OnFdMessage(uintptr_t wParam, intptr_t) {
  using vek::messaging::MessengerTrace;
  auto* reference = reinterpret_cast<VEKDescCBRef*>(wParam);
  const int pid = vek::messaging::Pid();
  MessengerTrace().Line("<%d>->VEKThrWinMessenger::OnFdMessage for cb <%p> \n", pid, reference);
  int fd = -1;
  if (reference != nullptr) {
    // The pending count and the record are the waiter thread's, changed under its lock.
    VEKDescCB* record = vek::messaging::WaiterReportRecord(reference, true);
    if (record != nullptr) {
      // Copied before the call because the callback may remove its own descriptor and free the
      // record.
      fd = record->fd;
      record->callback(record->data, record, record);
    } else {
      MessengerTrace().Line("<%d>->Doing nothing fd already read 0x%p \n", pid, reference);
    }
    // Needed even when no callback ran: with pending at 1 and the record null, the count drops to
    // 0 and the reference is freed. From here on its pointer may only be printed.
    if (vek::messaging::WaiterEndReport(reference, record != nullptr)) {
      MessengerTrace().Line("<%d>->Delete requested for cb 0x%p \n", pid, reference);
    }
  }
  // Resumed only after the callback, so that input it has yet to read is not reported a second
  // time. If no record was left, fd is -1, which merely wakes the waiter.
  VEKWaiterThreadResumeFd(fd);
  return 0;
}

void VEKThrWinMessenger::OnStopDebugging() {}

void VEKThrWinMessenger::OnCloseWindow() {
  // The window is never shown: hiding it changes nothing.
}

VEKThrWinMessenger* VEKThrWinInit(void*) {
  vek::messaging::MessengerState& state = vek::messaging::State();
  // Concurrent first callers wait here until the messenger is stored. A failed allocation also
  // counts as done, so later calls return null without another try.
  std::call_once(state.once, [&] {
    auto* messenger = new (std::nothrow) VEKThrWinMessenger(nullptr);
    if (messenger == nullptr) return;
    if (messenger->CreateW(nullptr) != 0) state.socketNotification = VEKThrWinMessenger::_uSocketMessage;
    // Stored even without a window: Send then returns 1 and SendFD ends its reports itself.
    state.messenger = messenger;
  });
  return state.messenger;
}

VEKThrWinMessenger* VEKThrInit(void* parent) { return VEKThrWinInit(parent); }

// Does not make the messenger itself, and returns -1 while there is none or it has no window.
int VEKThrWinAttach(int listening, int socket) {
  // Read, out-of-band, accept, connect and close for a listener; read and close otherwise.
  constexpr long kListeningEvents = vek::platform::FD_READ | vek::platform::FD_OOB | vek::platform::FD_ACCEPT |
                                    vek::platform::FD_CONNECT | vek::platform::FD_CLOSE;
  constexpr long kConnectedEvents = vek::platform::FD_READ | vek::platform::FD_CLOSE;
  const vek::messaging::MessengerState& state = vek::messaging::State();
  if (state.messenger == nullptr || state.socketNotification == 0) return -1;
  return vek::platform::SelectSocketEvents(socket, state.messenger->GetWindow(), state.socketNotification,
                                           listening != 0 ? kListeningEvents : kConnectedEvents,
                                           vek::messaging::kSocketEventTag)
             ? 0
             : -1;
}

int VEKThrWinDetach(int, int socket) {
  if (!vek::platform::SelectSocketEvents(socket, 0, 0, 0)) return 0;
  // Done after the event selection is cleared, the order WSAAsyncSelect also requires before a
  // socket can go back to blocking.
  vek::platform::SetNonBlocking(socket, false);
  return -1;
}
