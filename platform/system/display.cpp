// The headless display: what a Windows session without a monitor attached would report.
#include "platform/system/display.h"

#include "platform/system/errors.h"

namespace vek::platform {

namespace {
constexpr UINT kDefaultDpi = 96;
}  // namespace

UINT DeviceLogPixelsX(HWND) { return kDefaultDpi; }

int SystemMetric(int) { return 0; }

BOOL AdjustWindowRectForStyle(RECT* rect, DWORD, BOOL, DWORD) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;  // no frame, caption or menu bar is drawn, so the client rectangle is the window's
}

BOOL ProcessIsDpiAware() { return 0; }

void* MonitorNearestWindow(HWND) { return nullptr; }

}  // namespace vek::platform
