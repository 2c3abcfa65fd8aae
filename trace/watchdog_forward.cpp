// The crash-report bridge's forwarders: each calls the entry point found at installation with the
// caller's arguments, -1 when the library had none.
#include <veksys/watchdog.h>

#include <cstddef>

#include "trace/watchdog_internal.h"

namespace {

// Routes calls to function pointers kept in the shared EntryPoints() slots, which another thread
// may fill while callers are already running. The public functions pass their slot and arguments
// to Forward, which either calls the pointer or reports it absent. The three-argument execute call
// packs a record and goes on through the record form, and setting the server info also starts a
// session call once the first call has succeeded.
static_assert(offsetof(QELSysWDExecuteStruct, code) == 0 && offsetof(QELSysWDExecuteStruct, first) == 8 &&
                  offsetof(QELSysWDExecuteStruct, second) == 16 && offsetof(QELSysWDExecuteStruct, third) == 24 &&
                  offsetof(QELSysWDExecuteStruct, fourth) == 32 && sizeof(QELSysWDExecuteStruct) == 40,
              "the driver reads the record with this layout");

constexpr int kMissing = -1;

// The slot is loaded once into a local, so the null test and the call use the same pointer even if
// another thread stores in between. An entry point may return -1 itself, so that value alone does
// not prove the slot was empty.
template <class Function, class... Arguments>
int Forward(const std::atomic<Function>& slot, Arguments... arguments) {
  const Function function = slot.load(std::memory_order_acquire);
  return function != nullptr ? function(arguments...) : kMissing;
}

}  // namespace

int QELSysWatchDogExecute(int code, void* first, void* second) {
  vek::trace::WatchDogInfo("QELSysWatchDogExecute");
  QELSysWDExecuteStruct record;
  record.code = code;
  record.first = first;
  record.second = second;
  return QELSysWatchDogExecute2(record);
}

// The record comes by value: the entry point gets the address of this call's own copy, which is
// valid only until the return, and changes made to it do not reach the caller.
int QELSysWatchDogExecute2(QELSysWDExecuteStruct record) {
  vek::trace::WatchDogInfo("QELSysWatchDogExecute2");
  return Forward(vek::trace::EntryPoints().handleException, &record);
}

int QELSysWatchDogGetAbendTraceDirectory(char* buffer, size_t size) {
  return Forward(vek::trace::EntryPoints().getAbendTraceDirectory, buffer, size);
}

int QELSysWatchDogSetPLMSessionInfo(const char16_t* first, const char16_t* second, const char16_t* third,
                                    const char16_t* fourth, const char16_t* fifth) {
  return Forward(vek::trace::EntryPoints().setSessionInfo, first, second, third, fourth, fifth);
}

int QELSysWatchDogSetPLMServerInfo(const char16_t* first, const char16_t* second, const char16_t* third) {
  vek::trace::WatchDogEntryPoints& points = vek::trace::EntryPoints();
  const int result = Forward(points.setServerInfo, first, second, third);
  // An empty server slot gives -1 and also stops here, so the session call follows only a result
  // of 0.
  if (result != 0) return result;
  const QELSysIRDriverHandleSessionInfoFunc session = points.handleSessionInfo.load(std::memory_order_acquire);
  // Forward is not used because an absent session entry point counts as success here: the result
  // is then 0, not -1.
  return session != nullptr ? session(nullptr, nullptr) : 0;
}

int QELSysWatchDogSetSendMsg(const char* text, uint64_t length, int first, int second) {
  return Forward(vek::trace::EntryPoints().sendMsg, text, length, first, second);
}

int QELSysWatchDogIsPlusMode() { return Forward(vek::trace::EntryPoints().isPlusMode); }
