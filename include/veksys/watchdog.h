// The crash-report bridge: installs the outside crash-report driver ("QELSysIRDriver") and its
// optional adapter ("QELSysIRMSysAdapter") for the process arguments, forwards calls to their
// entry points, and offers three small helpers (elevated start, elevation, hiding a file).
#pragma once

#include <cstddef>
#include <cstdint>

#include <veksys/export.h>

class QELSysPath;

// The record handed to the driver's exception entry point; natural alignment, since the driver
// reads it: code at 0, first at 8, second at 16, the two further fields at 24 and 32, 40 bytes.
struct QELSysWDExecuteStruct {
  int32_t code = 0;
  void* first = nullptr;
  void* second = nullptr;
  uint64_t third = 0;
  uint64_t fourth = 0;
};

// The entry points of the two outside libraries as the bridge calls them (extern "C" there).
// Wide texts are UTF-16.
extern "C" {
// Driver: "QELSysIRDriverManagerIntegrateA" (activation value or null, argc, argv, second array;
// 0 integrated), "QELSysIRDriverManagerHandleException2", "QELSysIRDriverManagerHandleSessionInfo",
// "QELSysIRDriverManagerIsPlusMode".
using QELSysIRDriverIntegrateFunc = int (*)(const char* activation, int argc, char** argv, char** secondArgv);
using QELSysIRDriverHandleExceptionFunc = int (*)(QELSysWDExecuteStruct* record);
using QELSysIRDriverHandleSessionInfoFunc = int (*)(void* first, void* second);
using QELSysIRDriverIsPlusModeFunc = int (*)();
// Adapter: "QELSysSetPLMSessionInfo", "QELSysSetPLMServerInfo", "QELSysGetAbendTraceDirectory",
// "QELSysWatchDogSysAdpaterSendMsg", "QELSysWatchDogLaunchLoggerWarningPopUp".
using QELSysAdapterSetPLMSessionInfoFunc = int (*)(const char16_t*, const char16_t*, const char16_t*,
                                                   const char16_t*, const char16_t*);
using QELSysAdapterSetPLMServerInfoFunc = int (*)(const char16_t*, const char16_t*, const char16_t*);
using QELSysAdapterGetAbendTraceDirectoryFunc = int (*)(char* buffer, size_t size);
using QELSysAdapterSendMsgFunc = int (*)(const char* text, uint64_t length, int first, int second);
using QELSysAdapterWarningPopUpFunc = void (*)();
}

// Installs the bridge once per process (QELSysWatchDogInstall); a failed installation prints
// "Could not install watchdog\n" to standard output, once. Every call returns the kept result,
// 0 installed or -1. The driver may keep argv and secondArgv for the life of the process, so they
// must outlive it. flags is not used. Thread-safe.
VEK_API int QELSysWatchDogInitialize(int argc, char** argv, char** secondArgv, int flags);

// Decides on the installation and installs: -1 when already installed, when the activation
// variable QELSysIRManagementActivation is "no" (any case), when it is unset or empty in a test
// run (GXR_HBV_IN, GXR_HBV_OUT or GXR_HBV_TMP set), when the driver or one of its required entry
// points is missing, or when the driver refuses the integration; 0 installed. Loaded libraries
// stay loaded. Writes to the "WATCHDOG" channel.
VEK_API int QELSysWatchDogInstall(int argc, char** argv, char** secondArgv);

// Ends the "WATCHDOG" channel; the libraries and their entry points stay. Must not overlap the
// other functions of the bridge on other threads.
VEK_API void QELSysWatchDogFinalize();

// Hands {code, first, second, 0, 0} to the driver's exception entry point: its result, -1 when
// there is none. Writes "QELSysWatchDogExecute" and "QELSysWatchDogExecute2" to the channel.
VEK_API int QELSysWatchDogExecute(int code, void* first, void* second);
// Hands a pointer to record (a copy) to the exception entry point: its result, or -1.
VEK_API int QELSysWatchDogExecute2(QELSysWDExecuteStruct record);

// The adapter's result for the same arguments (-1 when the entry point is missing).
VEK_API int QELSysWatchDogGetAbendTraceDirectory(char* buffer, size_t size);
VEK_API int QELSysWatchDogSetPLMSessionInfo(const char16_t* first, const char16_t* second, const char16_t* third,
                                            const char16_t* fourth, const char16_t* fifth);
VEK_API int QELSysWatchDogSetSendMsg(const char* text, uint64_t length, int first, int second);
// -1 without the adapter's entry point; its result when that is not 0; else the driver's session
// entry point's result for (null, null), or 0 when the driver has none.
VEK_API int QELSysWatchDogSetPLMServerInfo(const char16_t* first, const char16_t* second, const char16_t* third);
// The driver's plus-mode result, or -1 when it has no such entry point.
VEK_API int QELSysWatchDogIsPlusMode();

// Starts program with parameters (split by the Windows command-line rules into an argument vector,
// never through a shell) with the rights of the superuser: directly when the process is elevated,
// else through pkexec when installed. True when the start succeeded; false for a null program, a
// program that is not found or not executable, and without a way to elevate. show is ignored
// (no window). Thread-safe.
VEK_API bool QELSysWatchDogPlusHelpersRunAs(const char16_t* program, const char16_t* parameters, bool show);
// True when the process runs with effective user id 0.
VEK_API bool QELSysWatchDogPlusIsProcessElevated();

// When path names a file, marks it hidden and system in the file-system layer's attribute record;
// on failure prints "Cannot hide file %s\n" to standard output. Anything else is left untouched.
VEK_API void HideFile(const QELSysPath& path);
