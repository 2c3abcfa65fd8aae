// The crash-report bridge's process-wide state, shared by its files, and its test hooks. Internal.
#pragma once

#include <atomic>

#include <veksys/export.h>
#include <veksys/watchdog.h>

class QELSysTrace;

namespace vek::trace {

// The entry points found in the two libraries, null until found; written by the installation and
// read by the forwarders of any thread.
struct WatchDogEntryPoints {
  std::atomic<QELSysAdapterSetPLMSessionInfoFunc> setSessionInfo{nullptr};
  std::atomic<QELSysAdapterSetPLMServerInfoFunc> setServerInfo{nullptr};
  std::atomic<QELSysAdapterGetAbendTraceDirectoryFunc> getAbendTraceDirectory{nullptr};
  std::atomic<QELSysAdapterSendMsgFunc> sendMsg{nullptr};
  std::atomic<QELSysAdapterWarningPopUpFunc> warningPopUp{nullptr};
  std::atomic<QELSysIRDriverIsPlusModeFunc> isPlusMode{nullptr};
  std::atomic<QELSysIRDriverHandleExceptionFunc> handleException{nullptr};
  std::atomic<QELSysIRDriverHandleSessionInfoFunc> handleSessionInfo{nullptr};
};
WatchDogEntryPoints& EntryPoints();

// The slot of the "WATCHDOG" channel (null while the configuration does not list it).
QELSysTrace*& WatchDogChannel();
// An info line of text on the channel when it exists.
void WatchDogInfo(const char* text);

struct WatchDogCallsForTest {
  int initializeCalls;
  int finalizeCalls;
  int argc;     // the arguments of the first QELSysWatchDogInitialize, which the install keeps
  char** argv;
};

VEK_API WatchDogCallsForTest WatchDogCallsSoFarForTest();

}  // namespace vek::trace
