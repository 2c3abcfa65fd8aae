// The display services that the scaling helper falls back on, for a machine without a display:
// device contexts report 96 logical pixels per inch, every system metric is 0, the window frame
// adds nothing to a rectangle, and the process is not scaling-aware.
#pragma once

#include <veksys/displayscaling.h>

namespace vek::platform {

// GetDC(window) + GetDeviceCaps(LOGPIXELSX) + ReleaseDC; a null window is the screen.
UINT DeviceLogPixelsX(HWND window);
// GetSystemMetrics(index).
int SystemMetric(int index);
// AdjustWindowRectEx: nonzero on success; a null rect fails (0, last error 87).
BOOL AdjustWindowRectForStyle(RECT* rect, DWORD style, BOOL hasMenu, DWORD extendedStyle);
// IsProcessDPIAware.
BOOL ProcessIsDpiAware();
// MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST); null without a display.
void* MonitorNearestWindow(HWND window);

}  // namespace vek::platform
