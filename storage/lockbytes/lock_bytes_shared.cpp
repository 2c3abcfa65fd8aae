// storage/lockbytes: byte arrays behind the lock-bytes interface, the file primitives and the
// lock-bytes services. Calls platform/fs and platform/system, the trace, the identifiers, OpenSSL
// and the HTTP client through its hook.
// What every lock bytes shares: the interface identifiers, the status-record helpers and the
// "ILB" trace channel.
#include <veksys/lockbytes.h>
#include <veksys/trace.h>

#include <cstring>
#include <mutex>

#include "storage/lockbytes/lock_bytes_internal.h"

const IID IID_VEKILockBytes = {0x0000000A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_VEKILockBytes2 = {0xABC61A3F, 0xC4B6, 0x0000, {0x02, 0x80, 0x03, 0x11, 0x0E, 0x00, 0x00, 0x00}};
const IID IID_VEKIFileLockBytes2 = {0xB1F5F678, 0xBA7B, 0x0000, {0x02, 0x80, 0x03, 0x10, 0x74, 0x00, 0x00, 0x00}};
const IID IID_VEKILockBytesTmp = {0xABD43BEB, 0x44E0, 0x0000, {0x02, 0x80, 0x03, 0x11, 0x0E, 0x00, 0x00, 0x00}};
const IID IID_VEKMemLockBytes = {0x020FE718, 0x45D1, 0x11D4, {0x86, 0x48, 0x00, 0x10, 0x83, 0x35, 0x44, 0x38}};
const IID IID_VEKSegMemLockBytes = {0xAB56DDC3, 0xBA3D, 0x0000, {0x02, 0x80, 0x03, 0x11, 0x0E, 0x00, 0x00, 0x00}};

void InitStat(STATSTG* record) {
  if (record == nullptr) return;
  std::memset(record, 0, sizeof *record);
  record->pwcsName = nullptr;
}

void CopyStat(STATSTG* to, const STATSTG* from) {
  if (to == nullptr || from == nullptr) return;
  char16_t* const previousName = to->pwcsName;
  *to = *from;
  to->pwcsName = previousName;
  if (from->pwcsName == nullptr) {
    to->pwcsName = nullptr;
    return;
  }
  char16_t* const copy = vek::storage::DuplicateStatName(from->pwcsName);
  if (copy == nullptr) return;  // the name stays as it was
  to->pwcsName = copy;
}

char16_t* vek::storage::DuplicateStatName(const char16_t* name) {
  size_t units = 0;
  while (name[units] != u'\0') ++units;
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((units + 1) * sizeof(char16_t)));
  if (copy != nullptr) std::memcpy(copy, name, (units + 1) * sizeof(char16_t));
  return copy;
}

namespace {

QELSysTrace* s_lockBytesTrace = nullptr;
std::once_flag s_lockBytesTraceOnce;

}  // namespace

QELSysTrace* LockBytesTrace() {
  std::call_once(s_lockBytesTraceOnce, [] { QELSysTraceCreate__(&s_lockBytesTrace, "ILB"); });
  return s_lockBytesTrace;
}
