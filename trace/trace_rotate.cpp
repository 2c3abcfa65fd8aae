// QELSysTraceRotate: the current file, its numbered series and the rotation between them, over
// the file-system layer; and QELSysSnwprintf over the one formatter.
#include <veksys/tracerotate.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/text/format.h"
#include "platform/fs/path_text.h"

namespace {

constexpr size_t kNumberedNameSize = 260;
constexpr size_t kNumberedFormatSize = 64;
constexpr uint64_t kDefaultMaximumSize = 1024;

const char16_t* Units(const VEKUnicodeString& text) {
  const unsigned short* units = text.ConvertToUCChar();
  return units != nullptr ? reinterpret_cast<const char16_t*>(units) : u"";
}

// The digits of the numbered names: 0 for one file, else the smallest N with 10^N >= count.
int IndexDigits(uint64_t count) {
  if (count <= 1) return 0;
  int digits = 1;
  for (uint64_t power = 10; power < count; ++digits) {
    if (power > UINT64_MAX / 10) return digits + 1;
    power *= 10;
  }
  return digits;
}

// The last-write time (FILETIME) of a numbered file; false when it cannot be read.
bool LastWriteTime(const char16_t* name, uint64_t& time) {
  vek::platform::FileInformation info;
  if (!vek::platform::GetFileInformation(name, info)) return false;
  time = info.lastWriteTime;
  return true;
}

}  // namespace

QELSysTraceRotate::QELSysTraceRotate(const char* name, QELSysTraceRotateCallback callback, void* data,
                                     uint64_t maximumSize, uint64_t fileCount, bool rotateAtDestruction) {
  Build(name, callback, data, maximumSize, fileCount, rotateAtDestruction);
}

QELSysTraceRotate::QELSysTraceRotate(const char* name, uint64_t maximumSize, uint64_t fileCount) {
  Build(name, nullptr, nullptr, maximumSize, fileCount, false);
}

QELSysTraceRotate::~QELSysTraceRotate() {
  Close();
  if (m_rotateAtDestruction != 0) RenameFile();
}

void QELSysTraceRotate::Build(const char* name, QELSysTraceRotateCallback callback, void* data,
                              uint64_t maximumSize, uint64_t fileCount, bool rotateAtDestruction) {
  m_file = nullptr;
  m_maximumSize = maximumSize != 0 ? maximumSize : kDefaultMaximumSize;
  m_nextIndex = m_oldestIndex = 1;
  m_fileCount = fileCount != 0 ? fileCount : 1;
  m_callback = callback;
  m_callbackData = data;
  m_rotateAtDestruction = 0;

  m_fullName = VEKUnicodeString();
  if (name != nullptr) m_fullName.BuildFromUTF8(name, std::strlen(name));
  // The first '.' of the last component splits: a dotted directory must not take the number.
  const std::u16string_view full(Units(m_fullName));
  const size_t separator = full.find_last_of(u"\\/");
  const size_t dot = full.find(u'.', separator == std::u16string_view::npos ? 0 : separator + 1);
  if (dot == std::u16string_view::npos) {
    m_stem = m_fullName;
    m_extension = VEKUnicodeString();
  } else {
    m_stem.BuildFromWChar(full.data(), dot);
    m_extension.BuildFromWChar(full.data() + dot, full.size() - dot);
  }
  m_numberedFormat[0] = 0;
  QELSysSnwprintf(m_numberedFormat, kNumberedFormatSize, static_cast<size_t>(-1), u"%s0%dd%s", u"%s.%",
                  IndexDigits(m_fileCount), u"%s");

  // The oldest numbered file is overwritten first; among equal times the lower index.
  uint64_t candidate = 1;
  bool found = false;
  uint64_t oldest = 0;
  char16_t numbered[kNumberedNameSize];
  for (uint64_t i = 1; i <= m_fileCount; ++i) {
    uint64_t time = 0;
    if (!NumberedName(i, numbered) || !LastWriteTime(numbered, time)) continue;
    if (!found || time < oldest) {
      found = true;
      oldest = time;
      candidate = i;
    }
  }
  m_nextIndex = m_oldestIndex = candidate;
  if (rotateAtDestruction) m_rotateAtDestruction = -1;
}

bool QELSysTraceRotate::NumberedName(uint64_t index, char16_t* name) const {
  // The format was built for one unsigned value; the index is passed at the width it names.
  std::u16string format(m_numberedFormat);
  const size_t d = format.rfind(u'd');
  if (d == std::u16string::npos) return false;
  format.insert(d, u"I64");
  const int n = QELSysSnwprintf(name, kNumberedNameSize, static_cast<size_t>(-1), format.c_str(), Units(m_stem),
                                static_cast<unsigned long long>(index), Units(m_extension));
  return n > 0;
}

uint64_t QELSysTraceRotate::CurrentSize() const { return m_file != nullptr ? m_size : 0; }

bool QELSysTraceRotate::OpenCurrent(const char* mode) {
  m_file = vek::platform::OpenCrtStream(Units(m_fullName), mode, true);
  if (m_file == nullptr) return false;
  // An appending stream reports its position from the end at once, so the first write already
  // sees the size of what an earlier run left.
  m_size = 0;
  if (mode[0] == 'a' && std::fseek(m_file, 0, SEEK_END) == 0) {
    const long end = std::ftell(m_file);
    if (end > 0) m_size = static_cast<uint64_t>(end);
  }
  return true;
}

int QELSysTraceRotate::Open() {
  bool fresh = false;
  if (m_file != nullptr) {
    fresh = CurrentSize() > m_maximumSize;
    std::fclose(m_file);
    m_file = nullptr;
    if (fresh) fresh = MoveIntoSeries();
  }
  return OpenCurrent(fresh ? "wN+" : "aN+") ? 0 : -1;
}

int QELSysTraceRotate::Write(const char* text) {
  if (m_file == nullptr || text == nullptr) return -1;
  const size_t length = std::strlen(text);
  if (length > static_cast<size_t>(INT32_MAX)) return -1;
  PrepareToWrite(length);
  if (m_file == nullptr) return -1;
  const size_t written = std::fwrite(text, 1, length, m_file);
  m_size += written;
  // A line that did not reach the file (a full disk) is a failed write, not a success.
  if (std::fflush(m_file) != 0 || written != length) return -1;
  return static_cast<int>(length);
}

void QELSysTraceRotate::Close() {
  if (m_file == nullptr) return;
  const uint64_t size = CurrentSize();
  std::fclose(m_file);
  m_file = nullptr;
  if (size == 0) vek::platform::DeleteFile(Units(m_fullName));
}

VEKUnicodeString QELSysTraceRotate::GetBaseFileName() const { return m_fullName; }

bool QELSysTraceRotate::IsMoreWriteAllowed(uint64_t length) const {
  const uint64_t size = CurrentSize();
  return size <= m_maximumSize && length <= m_maximumSize - size;
}

void QELSysTraceRotate::PrepareToWrite(uint64_t length) {
  if (IsMoreWriteAllowed(length)) return;
  Close();
  // A current file that could be neither moved nor copied keeps its content: it is appended to,
  // and the next write tries the rotation again.
  OpenCurrent(MoveIntoSeries() ? "wN+" : "aN+");
}

void QELSysTraceRotate::RenameFile() { MoveIntoSeries(); }

bool QELSysTraceRotate::MoveIntoSeries() {
  const char16_t* current = Units(m_fullName);
  // Nothing to keep (Close deleted an empty file): no numbered file is freed for it.
  if (vek::platform::GetFileAttributes(current) == INVALID_FILE_ATTRIBUTES) return true;

  char16_t numbered[kNumberedNameSize];
  const auto moveOrCopy = [&](uint64_t index, bool advance) {
    const std::string utf8 = vek::platform::PathUtf16ToUtf8(numbered);
    if (vek::platform::MoveFile(current, numbered)) {
      if (advance) m_nextIndex = index + 1;
      if (m_callback != nullptr) m_callback(utf8.c_str(), m_callbackData);
      return true;
    }
    if (vek::platform::CopyFile(current, numbered, true)) {
      if (advance) m_nextIndex = index + 1;
      return true;
    }
    return false;
  };

  for (uint64_t i = m_nextIndex; i <= m_fileCount && i != 0; ++i) {
    if (!NumberedName(i, numbered)) continue;
    if (FILE* probe = vek::platform::OpenCrtStream(numbered, "rN")) {
      std::fclose(probe);
      continue;
    }
    return moveOrCopy(i, true);
  }

  // The series is full: overwrite the oldest and move the indexes on round-robin.
  if (!NumberedName(m_oldestIndex, numbered)) return false;
  if (m_oldestIndex < m_fileCount) {
    ++m_oldestIndex;
    m_nextIndex = m_oldestIndex == m_fileCount ? 1 : m_oldestIndex;
  } else {
    m_oldestIndex = 1;
    m_nextIndex = 2;
  }
  if (!vek::platform::DeleteFile(numbered)) return false;
  return moveOrCopy(0, false);
}

int QELSysSnwprintf(char16_t* buffer, size_t capacity, size_t count, const char16_t* format, ...) {
  if (buffer == nullptr || capacity == 0) return -1;
  const size_t limit = count < capacity - 1 ? count : capacity - 1;
  va_list args;
  va_start(args, format);
  const int n = vek::platform::FormatWideV(buffer, limit + 1, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) > limit) return -1;
  return n;
}
