// The thread-debug trace: one process-wide sink (standard output, standard error or a TCP debug
// console) chosen by the environment, shared by the thread, socket and lock code.
#pragma once

#include <atomic>

#include <veksys/export.h>

// Process-wide switches, null until VEKThrDebugInit ran; then point at -1 (on) or 0 (off).
// Read them through VEKThrDebugIsOn, or with an acquiring load as it does.
VEK_API extern int* VEKThrDebugSwitch;
VEK_API extern int* VEKSocketDebugSwitch;

// The first call reads VEKThrDebug, VEKThrDebug_Host and VEKSocketDebug and opens the sink;
// later calls only report. Returns 1 when thread debugging is on, else 0. Thread-safe.
VEK_API int VEKThrDebugInit();

// Writes "| tid=<thread id in hex> | <message>" to the sink when thread debugging is on. The
// format is printf-style in the Windows dialect ("%I64d", "%S" for UTF-16 text); the message is
// cut at 1023 bytes; no line end is added. Thread-safe; lines never interleave.
VEK_API void VEKThrDebugPrint(const char* format, ...);
// As VEKThrDebugPrint, whatever the switch (the sink still decides whether anything is written).
VEK_API void VEKThrDebugPrintAlways(const char* format, ...);
// Writes one line to the sink under the trace mutex; nothing before VEKThrDebugInit.
VEK_API void VEKThrDebugEmit(const char* format, ...);

// Opens the TCP sink to host (null: 127.0.0.1) and port: 0 connected, 1 failed (the reason is
// written to standard error with perror), -1 when the connection record cannot be allocated.
VEK_API int VEKThrDebugConnect(const char* host, int port);

// True when VEKThrDebugInit ran and switched thread debugging on.
inline bool VEKThrDebugIsOn() {
  const int* on = std::atomic_ref<int*>(VEKThrDebugSwitch).load(std::memory_order_acquire);
  return on != nullptr && *on != 0;
}
