// The errno translation: the table by errno symbol, E_FAIL for the rest, and the one table that
// the platform layer's last-error calls share.
#include <veksys/syserrors.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/system/errors.h"

TEST(ErrnoMap, TranslatesByErrnoSymbol) {
  const struct {
    int err;
    HRESULT win32;
  } cases[] = {
      {ENOENT, 2},   {EINTR, 995}, {EBADF, 6},   {ENOMEM, 8},         {EACCES, 5},
      {EEXIST, 80},  {EINVAL, 87}, {ENFILE, 18}, {EMFILE, 4},         {ENOSPC, 112},
      {EROFS, 19},   {ENAMETOOLONG, 123},         {EOVERFLOW, 534},
      // Unlisted values, the ones an errno may hold on Linux included.
      {0, E_FAIL},   {ERANGE, E_FAIL}, {EPERM, E_FAIL}, {ENOTDIR, E_FAIL}, {EAGAIN, E_FAIL},
      {132, E_FAIL},  // EOVERFLOW's number on Windows is ERFKILL here
      {38, E_FAIL},   // ENAMETOOLONG's number on Windows is ENOSYS here
      {-1, E_FAIL},  {100000, E_FAIL},
  };
  for (const auto& c : cases) EXPECT_EQ(QELSysErrnoToWin32Error(c.err), c.win32) << c.err;
}

TEST(ErrnoMap, PlatformLastErrorUsesTheSameTable) {
  for (int err = -2; err < 200; ++err) {
    EXPECT_EQ(static_cast<HRESULT>(vek::platform::Win32FromErrno(err)),
              QELSysErrnoToWin32Error(err))
        << err;
  }
  EXPECT_EQ(vek::platform::SetLastErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(vek::platform::GetLastError(), ERROR_FILE_NOT_FOUND);
}
