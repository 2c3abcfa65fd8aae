// The last error: always a Win32 code, also for errno values the shared table does not know.
#include <gtest/gtest.h>

#include <cerrno>

#include <veksys/syserrors.h>

#include "platform/system/errors.h"

namespace {

TEST(LastError, ErrnoOutsideTheSharedTableGivesAWin32Code) {
  const struct {
    int err;
    DWORD win32;
  } cases[] = {
      {ENOTDIR, ERROR_PATH_NOT_FOUND}, {EPERM, ERROR_ACCESS_DENIED},   {EISDIR, ERROR_ACCESS_DENIED},
      {ELOOP, ERROR_CANT_RESOLVE_FILENAME}, {ENOTEMPTY, ERROR_DIR_NOT_EMPTY}, {ENOTSUP, ERROR_NOT_SUPPORTED},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {ERANGE, ERROR_GEN_FAILURE}, {0, ERROR_GEN_FAILURE},
      {-1, ERROR_GEN_FAILURE},
      // The shared table still decides where it has an entry.
      {ENOENT, ERROR_FILE_NOT_FOUND},  {EACCES, ERROR_ACCESS_DENIED}, {EEXIST, ERROR_FILE_EXISTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    vek::platform::SetLastError(12345);
    EXPECT_EQ(vek::platform::SetLastErrorFromErrno(c.err), c.win32);
    EXPECT_EQ(vek::platform::GetLastError(), c.win32);
    // A Win32 code, never an HRESULT: its HRESULT is in facility 7.
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(vek::platform::GetLastError())) >> 16, 0x8007u);
  }
}

TEST(LastError, ExportedErrnoFunctionKeepsItsOwnTable) {
  for (const int err : {ENOTDIR, EPERM, EISDIR, ELOOP}) EXPECT_EQ(QELSysErrnoToWin32Error(err), E_FAIL) << err;
}

}  // namespace
