// Where trace files go: the destination directory and its per-process directories, and the small
// text helpers of their names.
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/trace.h>

#include "platform/system/environ.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/path_map.h"
#include "platform/fs/temp_files.h"
#include "platform/system/user_info.h"

namespace {

constexpr size_t kMaxPidDigits = 63;

bool Exists(const std::string& path) { return vek::platform::GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES; }

// A variable naming an existing path of at most size - 2 characters.
bool FromVariable(const char* name, size_t size, std::string& out) {
  std::string value;
  if (!vek::platform::GetEnvironmentValue(name, &value) || value.empty() || value.size() + 2 > size) return false;
  if (!Exists(value)) return false;
  out = std::move(value);
  return true;
}

}  // namespace

int QELSysTraceGetDestinationDirectoryA(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  std::string base;
  bool shared = false;  // under the temporary directory, which other users share: one per user
  if (!FromVariable("VEKTraceDir", size, base) && !FromVariable("VEKTemp", size, base)) {
    const std::string temp = vek::platform::GetTempPath();
    const std::string current = vek::platform::CurrentDirectoryPath();
    if (!temp.empty() && temp.size() < size) {
      base = temp;
      shared = true;
    } else if (!current.empty() && current.size() < size) {
      base = current;
    } else if (size > 4 && Exists("\\tmp")) {
      base = "\\tmp";
      shared = true;
    } else {
      return -1;
    }
  }
  if (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  base += "\\QELSysTrace";
  // One directory per user: another user's (or a planted link) must never receive our files.
  if (shared) base += "-" + std::to_string(vek::platform::EffectiveUserId());
  // A cut name would be some other directory.
  if (base.size() >= size) return -1;
  std::memcpy(buffer, base.c_str(), base.size() + 1);
  // Ours and private wherever it lies: VEKTraceDir or VEKTemp may name a folder others can write
  // to as well, where a planted directory or link would receive the files.
  return vek::platform::CreatePrivateDirectory(buffer) ? 0 : -1;
}

int QELSysTraceFilterNameByPid(const char* name, int processId) {
  if (name == nullptr) return -1;
  const char* p = std::strchr(name, 'P');
  if (p == nullptr) return -1;
  const char* end = std::strchr(p + 1, '_');
  if (end == nullptr) return -1;
  const size_t length = static_cast<size_t>(end - (p + 1));
  if (length < 1 || length > kMaxPidDigits) return -1;
  const std::string digits(p + 1, length);
  return std::atoi(digits.c_str()) == processId ? 0 : -1;
}

char* QELSysTraceStrFastCat(char* destination, size_t size, const char* source) {
  if (destination == nullptr || source == nullptr || size == 0) return nullptr;
  size_t used = strnlen(destination, size);
  if (used >= size) {
    // No terminating zero within size: the text is cut to fit.
    used = size - 1;
    destination[used] = '\0';
  }
  while (*source != '\0' && used + 1 < size) destination[used++] = *source++;
  destination[used] = '\0';
  return destination + used;
}
