// The C-runtime stat records from the platform's file records, and file times as seconds since
// 1970 with the optional daylight-saving correction of VEKDSTSETTING.
#include <veksys/filefunctions.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/system/clock.h"
#include "platform/system/environ.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kEpochTicks = 116444736000000000ull;  // 1601-01-01 to 1970-01-01
constexpr int64_t kEpochSeconds = 11644473600;
// The range of the runtime's _mktime64: 1970-01-01 to 3000-12-31 23:59:59 UTC.
constexpr int64_t kLastMkTime64 = 32535215999;

// -1 undecided; 0 plain; 1 local time with the offset. Concurrent first calls decide alike.
std::atomic<int> s_dstMode{-1};
std::atomic<int> s_dstOffset{0};

int DstMode() {
  int mode = s_dstMode.load(std::memory_order_acquire);
  if (mode >= 0) return mode;
  std::string setting;
  const bool defined = vek::platform::GetEnvironmentValue("VEKDSTSETTING", &setting);
  mode = defined ? 1 : 0;
  if (defined) s_dstOffset.store(std::atoi(setting.c_str()), std::memory_order_relaxed);
  s_dstMode.store(mode, std::memory_order_release);
  return mode;
}

uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

int64_t PlainSeconds(uint64_t ticks) {
  if (ticks >= kEpochTicks) return int64_t((ticks - kEpochTicks) / kTicksPerSecond);
  // Before 1970 the count goes negative instead of wrapping to a time in the far future; whole
  // seconds round down, as time_t values do.
  return -int64_t((kEpochTicks - ticks + kTicksPerSecond - 1) / kTicksPerSecond);
}

// The file time as local wall-clock time at the zone's present offset (as the platform's file
// time conversion does), read back as local time; -1 outside _mktime64's range.
int64_t LocalSeconds(uint64_t ticks, bool* daylightSaving) {
  *daylightSaving = false;
  const int64_t local = int64_t(ticks / kTicksPerSecond) + vek::platform::LocalUtcOffsetSecondsNow();
  if (ticks >= (uint64_t(1) << 63) || local < 0) return -1;
  long long utc = 0;
  bool dst = false;
  if (!vek::platform::LocalWallClockToUtcSeconds(local - kEpochSeconds, &utc, &dst)) return -1;
  if (utc < 0 || utc > kLastMkTime64) return -1;
  *daylightSaving = dst;
  return utc;
}

template <class Stat>
HRESULT FillStat(const WIN32_FILE_ATTRIBUTE_DATA* data, Stat* out) {
  if (data == nullptr || out == nullptr) return E_FAIL;
  std::memset(out, 0, sizeof *out);
  __int64 t = 0;
  FileTimeToTimeT(&data->ftLastAccessTime, &t);
  out->st_atime = t;
  FileTimeToTimeT(&data->ftLastWriteTime, &t);
  out->st_mtime = t;
  FileTimeToTimeT(&data->ftCreationTime, &t);
  out->st_ctime = t;
  const uint64_t size = (uint64_t(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
  out->st_size = static_cast<decltype(out->st_size)>(size);
  uint16_t mode = (data->dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0x100 : 0x1C0;
  mode |= (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0x4000 : 0x8000;
  out->st_mode = mode;
  return S_OK;
}

}  // namespace

void FileTimeToTimeT(const FILETIME* fileTime, __int64* out) {
  if (fileTime == nullptr || out == nullptr) return;
  const uint64_t ticks = Ticks(*fileTime);
  if (DstMode() == 0) {
    *out = PlainSeconds(ticks);
    return;
  }
  bool dst = false;
  int64_t seconds = LocalSeconds(ticks, &dst);
  if (dst) seconds += s_dstOffset.load(std::memory_order_relaxed);
  *out = seconds;
}

HRESULT VEKStat64ToStat32(const _stat64& in, _stat64i32& out) {
  if (in.st_size > int64_t(UINT32_MAX)) return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
  std::memset(&out, 0, sizeof out);
  out.st_dev = in.st_dev;
  out.st_ino = in.st_ino;
  out.st_mode = in.st_mode;
  out.st_nlink = in.st_nlink;
  out.st_uid = in.st_uid;
  out.st_gid = in.st_gid;
  out.st_rdev = in.st_rdev;
  // The low 32 bits: sizes from 2 GiB up read as negative in the signed field.
  out.st_size = static_cast<int32_t>(static_cast<uint32_t>(in.st_size));
  out.st_atime = in.st_atime;
  out.st_mtime = in.st_mtime;
  out.st_ctime = in.st_ctime;
  return S_OK;
}

HRESULT WIN32DataToStat(const WIN32_FILE_ATTRIBUTE_DATA* data, _stat64* out) { return FillStat(data, out); }
HRESULT WIN32DataToStat(const WIN32_FILE_ATTRIBUTE_DATA* data, _stat64i32* out) { return FillStat(data, out); }
