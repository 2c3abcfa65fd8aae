// QELSysDebugTSLogger: messages tagged with the calling thread, to a verbose file, standard
// error or the thread-debug trace.
#include <veksys/debuglogger.h>

#include <veksys/thrdebug.h>
#include <veksys/threads.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/fs/file_io.h"
#include "platform/text/format.h"

namespace {

constexpr uint32_t kModeFile = 1;
constexpr uint32_t kModeThreadDebug = 2;
constexpr size_t kMessageSize = 1024;

// Writes " \nThread %jx : " of id at out (at most 28 bytes) and returns its end; by hand, since
// it precedes every message.
char* AppendTag(char* out, uintmax_t id) {
  static constexpr char kHead[] = " \nThread ";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::memcpy(out, kHead, sizeof kHead - 1);
  out += sizeof kHead - 1;
  char digits[16];
  int n = 0;
  do {
    digits[n++] = kDigits[id & 0xF];
    id >>= 4;
  } while (id != 0);
  while (n > 0) *out++ = digits[--n];
  std::memcpy(out, " : ", 3);
  return out + 3;
}

}  // namespace

QELSysDebugTSLogger::QELSysDebugTSLogger() : m_verboseFile(nullptr), m_mode(0), m_modeSet(0) {}

QELSysDebugTSLogger* QELSysDebugTSLogger::CreateDebugLogger() { return new (std::nothrow) QELSysDebugTSLogger(); }

QELSysDebugTSLogger::~QELSysDebugTSLogger() { UnsetVerboseMode(); }

void QELSysDebugTSLogger::CloseVerboseFile() {
  if (m_verboseFile != nullptr) std::fclose(m_verboseFile);
  m_verboseFile = nullptr;
}

void QELSysDebugTSLogger::LOG(const char* format, ...) {
  const uint32_t mode = m_mode.load(std::memory_order_acquire);
  if ((mode != kModeFile && mode != kModeThreadDebug) || format == nullptr) return;
  std::lock_guard lock(m_mutex);
  // The tag and the message in one buffer, so a message costs one write: " \nThread %jx : "
  // (at most 32 bytes), then the message in its own 1024 bytes.
  char line[32 + kMessageSize];
  char* message = AppendTag(line, VEKThreads::GetCurrentThreadId());
  const size_t tag = static_cast<size_t>(message - line);
  va_list args;
  va_start(args, format);
  // A malformed conversion keeps what was formatted before it.
  const int formatted = vek::platform::FormatV(message, kMessageSize, format, args);
  va_end(args);
  const size_t length = formatted < 0 ? std::strlen(message) : std::min<size_t>(size_t(formatted), kMessageSize - 1);
  // The mode may have changed while this thread waited for the lock.
  switch (m_mode.load(std::memory_order_relaxed)) {
    case kModeFile: {
      FILE* stream = m_verboseFile != nullptr ? m_verboseFile : stderr;
      std::fwrite(line, 1, tag + length, stream);
      std::fflush(stream);
      break;
    }
    case kModeThreadDebug:
      VEKThrDebugPrint("%s\n", message);
      break;
    default: break;
  }
}

int16_t QELSysDebugTSLogger::SetVerboseMode(int mode, const char* path) {
  std::lock_guard lock(m_mutex);
  if (m_modeSet != 0) return 0;
  m_modeSet = 1;
  int16_t result = 0;
  if (mode == static_cast<int>(kModeFile) && path != nullptr) {
    m_verboseFile = vek::platform::OpenCrtStream(path, "a+N");
    if (m_verboseFile == nullptr) result = 1;
  }
  // The thread-debug switch is read only after its set-up.
  if (mode == static_cast<int>(kModeThreadDebug)) VEKThrDebugInit();
  m_mode.store(static_cast<uint32_t>(mode), std::memory_order_release);
  return result;
}

void QELSysDebugTSLogger::UnsetVerboseMode() {
  std::lock_guard lock(m_mutex);
  m_mode.store(0, std::memory_order_release);
  m_modeSet = 0;
  CloseVerboseFile();
}
