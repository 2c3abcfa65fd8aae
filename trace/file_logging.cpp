// QELSysFileLogging: the process-wide log directory and sequence counter, the dated names and
// the appends through the file-system layer.
#include <veksys/filelogging.h>
#include <veksys/path.h>

#include <veksys/systime.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/system/clock.h"
#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/path_text.h"
#include "platform/wait/thread_info.h"
#include "trace/file_logging.h"

namespace {

namespace platform = vek::platform;

constexpr uint32_t kSharedSequence = 1;

std::atomic<DWORD> g_processIdHook{0};

// The log directory (UTF-8, ending in '\') is set once under the mutex and then only read, so
// writers take the published pointer without the lock. It lives until the process ends.
std::mutex g_logDirectoryMutex;
std::atomic<const std::string*> g_logDirectory{nullptr};
// The log directory opened once, as it was checked: files are created relative to it, never
// through its path again. Published before the path.
std::atomic<int> g_logDirectoryFd{-1};
std::atomic<uint32_t> g_sequenceCounter{0};

constexpr int kDaysFrom1900To1970 = 25567;

// The date part of a stamp, "%4d_%2d_%2d__%2d_%2d_%2d" with the widths' blanks turned to '0'
// ("   1" is "0001"), of the UTC second of VEKSysTSTime::SetCurrentTime's clock. Kept per thread
// for the second it was made in: a burst of writes formats it once.
const std::string& DateNow() {
  thread_local long long cachedSecond = -1;
  thread_local std::string cached;
  const long long ms = platform::UtcMillisecondsNow();
  const long long second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  if (second == cachedSecond && !cached.empty()) return cached;
  long long day = second >= 0 ? second / 86400 : (second - 86399) / 86400;
  const long long inDay = second - day * 86400;
  int year = 0, month = 0, dayOfMonth = 0;
  VEKSysTSTime calendar;
  calendar.NumberOfDayToDate(static_cast<int>(day + kDaysFrom1900To1970), year, month, dayOfMonth);
  char text[48];
  const int n = std::snprintf(text, sizeof text, "%4d_%2d_%2d__%2d_%2d_%2d", year, month, dayOfMonth,
                              static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                              static_cast<int>(inDay % 60));
  for (int i = 0; i < n; ++i)
    if (text[i] == ' ') text[i] = '0';
  cached.assign(text, static_cast<size_t>(n));
  cachedSecond = second;
  return cached;
}

// Appends the stamp of now: with the sequence, "%10d__" (blanks as '0') before the date and "__"
// after it.
void AppendStamp(std::string& out, bool withSequence, uint32_t sequence) {
  if (withSequence) {
    char number[16];
    const int value = static_cast<int>(sequence);  // "%10d" shows numbers past 2^31 negative
    int n = std::snprintf(number, sizeof number, "%10d", value);
    for (int i = 0; i < n; ++i)
      if (number[i] == ' ') number[i] = '0';
    out.append(number, static_cast<size_t>(n));
    out += "__";
  }
  out += DateNow();
  if (withSequence) out += "__";
}

std::string_view LogDirectory() {
  const std::string* dir = g_logDirectory.load(std::memory_order_acquire);
  return dir != nullptr ? std::string_view(*dir) : std::string_view();
}

std::string Utf8Of(const unsigned short* units, int n) {
  if (units == nullptr || n <= 0) return {};
  return platform::PathUtf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(units), size_t(n)));
}
std::string Utf8Of(const VEKUnicodeString& s) { return Utf8Of(s.ConvertToUCChar(), s.GetLengthInChar()); }
std::string Utf8Of(const VEKSysTSUnicodeString& s) { return Utf8Of(s.ConvertToUCChar(), s.GetLengthInChar()); }

VEKUnicodeString FromUtf8(const std::string& text) {
  VEKUnicodeString out;
  const std::u16string units = platform::PathUtf8ToUtf16(text);
  out.BuildFromWChar(units.data(), units.size());
  return out;
}

// Creates the missing parents of the directory, then the log directory itself, private to the
// user. A parent that cannot be made shows in the last step's error.
// The given directory and its missing ancestors through the path class, then the process's own
// directory private; a parent that could not be made shows in the last step's error.
HRESULT CreateLogDirectory(const std::string& directory, const std::string& logDirectory, int* fd) {
  QELSysPath parent;
  if (parent.Set(directory.c_str()) >= 0) parent.MakeDir();
  *fd = platform::OpenPrivateDirectory(logDirectory);
  if (*fd >= 0) return S_OK;
  return HRESULT_FROM_WIN32(platform::GetLastError());
}

HRESULT InitLogDirectory(uint32_t& sequence, VEKUnicodeString& kept, const std::string& directory,
                         const VEKUnicodeString& given) {
  std::lock_guard lock(g_logDirectoryMutex);
  if (g_logDirectory.load(std::memory_order_relaxed) != nullptr) return S_OK;
  if (directory.empty()) return E_FAIL;
  sequence = 1;
  kept = given;
  std::string logDirectory = directory;
  if (logDirectory.back() != '\\') logDirectory += '\\';
  AppendStamp(logDirectory, false, 0);
  const DWORD pid = g_processIdHook.load(std::memory_order_relaxed);
  logDirectory += "__" + std::to_string(pid != 0 ? pid : platform::CurrentProcessId()) + "\\";
  int fd = -1;
  const HRESULT created = CreateLogDirectory(directory, logDirectory, &fd);
  // Published only once made: a failed set-up leaves the next InitPath its chance.
  if (SUCCEEDED(created)) {
    g_logDirectoryFd.store(fd, std::memory_order_release);
    g_logDirectory.store(new std::string(std::move(logDirectory)), std::memory_order_release);
  }
  return created;
}

}  // namespace

namespace vek {

void SetFileLoggingProcessIdForTest(DWORD processId) { g_processIdHook.store(processId, std::memory_order_release); }

void ForgetFileLoggingDirectoryForTest() {
  std::lock_guard lock(g_logDirectoryMutex);
  delete g_logDirectory.exchange(nullptr, std::memory_order_acq_rel);
  const int fd = g_logDirectoryFd.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) platform::CloseFileHandle(fd);
}

}  // namespace vek

QELSysFileLogging::QELSysFileLogging(unsigned int flags)
    : m_sequenceNumber((flags & kSharedSequence) != 0 ? g_sequenceCounter.load() : 0), m_flags(flags) {}

QELSysFileLogging::QELSysFileLogging(const QELSysFileLogging& other) = default;

QELSysFileLogging& QELSysFileLogging::operator=(const QELSysFileLogging& other) = default;

QELSysFileLogging::~QELSysFileLogging() { m_sequenceNumber = 0; }

HRESULT QELSysFileLogging::InitPath(const VEKUnicodeString& directory) {
  return InitLogDirectory(m_sequenceNumber, m_directory, Utf8Of(directory), directory);
}

HRESULT QELSysFileLogging::InitPath(const VEKSysTSUnicodeString& directory) {
  VEKUnicodeString given;
  QEL::Copy(given, directory);
  return InitLogDirectory(m_sequenceNumber, m_directory, Utf8Of(directory), given);
}

HRESULT QELSysFileLogging::ResetSequenceNumber() {
  m_sequenceNumber = 1;
  return S_OK;
}

HRESULT QELSysFileLogging::NextSequenceNumber() {
  if ((m_flags & kSharedSequence) != 0) m_sequenceNumber = g_sequenceCounter.fetch_add(1) + 1;
  else ++m_sequenceNumber;
  return S_OK;
}

HRESULT QELSysFileLogging::WriteUtf8Name(const char* name, size_t size, const char* buffer, unsigned int length) {
  const std::string_view leaf(name, size);
  // A separator would take the file out of the log directory ("..\x").
  if (leaf.find_first_of("\\/") != std::string_view::npos) return E_FAIL;
  if (buffer == nullptr && length != 0) return E_FAIL;
  const std::string_view directory = LogDirectory();
  std::string file;
  file.reserve(40 + leaf.size());
  AppendStamp(file, true, m_sequenceNumber);
  file += leaf;
  if (!directory.empty())
    return platform::AppendToPrivateFileAt(g_logDirectoryFd.load(std::memory_order_acquire), file, buffer, length)
               ? S_OK
               : E_FAIL;
  // No directory set up: the name alone, as the caller's relative path.
  return platform::AppendToPrivateFile(file, buffer, length) ? S_OK : E_FAIL;
}

HRESULT QELSysFileLogging::Write(const VEKUnicodeString& name, const char* buffer, unsigned int length) {
  if (name.IsEmpty()) return E_FAIL;
  const std::string leaf = Utf8Of(name);
  return WriteUtf8Name(leaf.data(), leaf.size(), buffer, length);
}

HRESULT QELSysFileLogging::Write(const VEKSysTSUnicodeString& name, const char* buffer, unsigned int length) {
  if (name.GetLengthInChar() <= 0) return E_FAIL;
  const std::string leaf = Utf8Of(name);
  return WriteUtf8Name(leaf.data(), leaf.size(), buffer, length);
}

HRESULT QELSysFileLogging::Write(const VEKUnicodeString& name, unsigned int sequence, const char* buffer,
                                 unsigned int length) {
  m_sequenceNumber = sequence;
  return Write(name, buffer, length);
}

HRESULT QELSysFileLogging::Write(const char* name, const char* buffer, unsigned int length) {
  if (name == nullptr) return E_FAIL;
  return WriteUtf8Name(name, std::char_traits<char>::length(name), buffer, length);
}

HRESULT QELSysFileLogging::Write(const char* name, unsigned int sequence, const char* buffer, unsigned int length) {
  m_sequenceNumber = sequence;
  return Write(name, buffer, length);
}

HRESULT QELSysFileLogging::ComposeDate(VEKUnicodeString& out, unsigned int withSequence) {
  std::string stamp;
  AppendStamp(stamp, withSequence != 0, m_sequenceNumber);
  out = stamp.c_str();
  return S_OK;
}

HRESULT QELSysFileLogging::ComposePathAndFileName(VEKUnicodeString& out, const VEKUnicodeString& name) {
  std::string path(LogDirectory());
  AppendStamp(path, true, m_sequenceNumber);
  path += Utf8Of(name);
  out = FromUtf8(path);
  return S_OK;
}
