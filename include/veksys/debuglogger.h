// QELSysDebugTSLogger: a switchable logger that tags each message with the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <veksys/export.h>

// Mode 0 writes nothing; mode 1 writes " \nThread <id in hex> : <message>" to the verbose file
// or, without one, to standard error, flushed; mode 2 writes "<message>\n" to the thread-debug
// trace (veksys/thrdebug.h) while it is on. Every operation is thread-safe and serialised.
class VEK_API QELSysDebugTSLogger {
 public:
  // A new logger in mode 0, or null without memory. The caller deletes it.
  static QELSysDebugTSLogger* CreateDebugLogger();
  // Mode 0, and the verbose file closed.
  virtual ~QELSysDebugTSLogger();

  QELSysDebugTSLogger(const QELSysDebugTSLogger&) = delete;
  QELSysDebugTSLogger& operator=(const QELSysDebugTSLogger&) = delete;

  // One message, formatted in the Windows dialect (platform printf forms, "%I64d" ...) and cut
  // to 1023 bytes.
  void LOG(const char* format, ...);

  // Chooses the mode once: mode 1 with a path appends to that file ("a+"). Returns 1 when the
  // file cannot be opened (messages then go to standard error), else 0; while a mode is set the
  // call changes nothing and returns 0.
  int16_t SetVerboseMode(int mode, const char* path);
  // Mode 0, the verbose file closed; SetVerboseMode may choose again.
  void UnsetVerboseMode();

 private:
  QELSysDebugTSLogger();
  void CloseVerboseFile();

  std::mutex m_mutex;
  FILE* m_verboseFile;
  std::atomic<uint32_t> m_mode;  // read without the lock by LOG
  uint8_t m_modeSet;
};
