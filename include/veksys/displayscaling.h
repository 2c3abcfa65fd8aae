// PerMonitorDPIHelper: the display scaling of windows, with fall-backs for systems that lack
// per-monitor scaling. Dots per inch are unsigned; 96 is 100 %.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

using HWND = void*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// Every function is static and thread-safe. The per-monitor entry points are looked up once per
// process, in modules already loaded; a missing one selects the fall-back for good. Without a
// display (this build) every fall-back runs: 96 dpi, system metrics 0, rectangles unchanged.
class VEK_API PerMonitorDPIHelper {
 public:
  // The window's scaling: the per-window query, else the monitor's, else its device context's.
  static UINT GetDpiForWindow(HWND window);
  // Horizontal logical pixels per inch of the screen.
  static UINT GetSystemDPI();
  // The process's awareness: 0 unaware, 1 system aware, 2 per-monitor aware.
  static UINT GetPerMonitorDPIAware();
  // The system metric index scaled for dpi, or the plain metric without the per-dpi query.
  static int GetSystemMetricsForDpi(int index, UINT dpi);
  // Adjusts *rect for a window of that style at dpi (the plain adjustment without the per-dpi
  // query); returns the system's result.
  static BOOL AdjustWindowRectExForDpi(RECT* rect, DWORD style, BOOL hasMenu, DWORD extendedStyle, UINT dpi);
  // value * dpi / 96, rounded to the nearest integer, in 64-bit arithmetic.
  static int MultiplyByScaleFactor(int value, UINT dpi);
};
