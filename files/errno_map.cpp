// QELSysErrnoToWin32Error over the library's one errno table in platform/.
#include <veksys/syserrors.h>

#include "platform/system/errors.h"

HRESULT QELSysErrnoToWin32Error(int errnoValue) {
  return static_cast<HRESULT>(vek::platform::Win32FromErrno(errnoValue));
}
