// PerMonitorDPIHelper over the per-monitor entry points of "User32.dll" and "Shcore.dll" when a
// loaded module offers them, and the display layer's plain services otherwise.
#include <veksys/displayscaling.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/system/display.h"
#include "platform/system/loader.h"

namespace {

using GetDpiForWindowFn = UINT (*)(HWND);
using GetDpiForMonitorFn = HRESULT (*)(void*, int, UINT*, UINT*);
using GetProcessDpiAwarenessFn = HRESULT (*)(void*, int*);
using GetSystemMetricsForDpiFn = int (*)(int, UINT);
using AdjustWindowRectExForDpiFn = BOOL (*)(RECT*, DWORD, BOOL, DWORD, UINT);

constexpr int kMdtEffectiveDpi = 0;

// An entry point of a module that is already loaded; none is loaded for it. Each is looked up
// once: a missing one stays missing for the life of the process.
template <typename Fn>
Fn LoadedEntryPoint(const char* module, const char* name) {
  void* handle = vek::platform::LoaderFindLoaded(module);
  return handle == nullptr ? nullptr : reinterpret_cast<Fn>(vek::platform::LoaderGetFunction(handle, name));
}

template <typename Fn>
struct EntryPoint {
  std::once_flag once;
  Fn fn = nullptr;

  Fn Get(const char* module, const char* name) {
    std::call_once(once, [&] { fn = LoadedEntryPoint<Fn>(module, name); });
    return fn;
  }
};

EntryPoint<GetDpiForWindowFn> g_dpiForWindow;
EntryPoint<GetDpiForMonitorFn> g_dpiForMonitor;
EntryPoint<GetProcessDpiAwarenessFn> g_processAwareness;
EntryPoint<GetSystemMetricsForDpiFn> g_metricsForDpi;
EntryPoint<AdjustWindowRectExForDpiFn> g_adjustForDpi;

}  // namespace

UINT PerMonitorDPIHelper::GetDpiForWindow(HWND window) {
  if (auto fn = g_dpiForWindow.Get("User32.dll", "GetDpiForWindow")) {
    const UINT dpi = fn(window);
    if (dpi != 0) return dpi;
  }
  if (auto fn = g_dpiForMonitor.Get("Shcore.dll", "GetDpiForMonitor")) {
    UINT dpiX = 0, dpiY = 0;
    void* monitor = vek::platform::MonitorNearestWindow(window);
    if (monitor != nullptr && fn(monitor, kMdtEffectiveDpi, &dpiX, &dpiY) == S_OK) return dpiX;
  }
  return vek::platform::DeviceLogPixelsX(window);
}

UINT PerMonitorDPIHelper::GetSystemDPI() { return vek::platform::DeviceLogPixelsX(nullptr); }

UINT PerMonitorDPIHelper::GetPerMonitorDPIAware() {
  if (auto fn = g_processAwareness.Get("Shcore.dll", "GetProcessDpiAwareness")) {
    int awareness = 0;
    return fn(nullptr, &awareness) == S_OK ? UINT(awareness) : 0;
  }
  return vek::platform::ProcessIsDpiAware() ? 1 : 0;
}

int PerMonitorDPIHelper::GetSystemMetricsForDpi(int index, UINT dpi) {
  if (auto fn = g_metricsForDpi.Get("User32.dll", "GetSystemMetricsForDpi")) return fn(index, dpi);
  return vek::platform::SystemMetric(index);
}

BOOL PerMonitorDPIHelper::AdjustWindowRectExForDpi(RECT* rect, DWORD style, BOOL hasMenu, DWORD extendedStyle,
                                                   UINT dpi) {
  if (auto fn = g_adjustForDpi.Get("User32.dll", "AdjustWindowRectExForDpi")) {
    return fn(rect, style, hasMenu, extendedStyle, dpi);
  }
  return vek::platform::AdjustWindowRectForStyle(rect, style, hasMenu, extendedStyle);
}

int PerMonitorDPIHelper::MultiplyByScaleFactor(int value, UINT dpi) {
  // Round half away from zero, as MulDiv does; the 64-bit product never overflows.
  // A result past the int range saturates instead of wrapping.
  const long long product = static_cast<long long>(value) * static_cast<long long>(dpi);
  const long long rounded = product >= 0 ? (product + 48) / 96 : -((-product + 48) / 96);
  return static_cast<int>(std::clamp<long long>(rounded, INT_MIN, INT_MAX));
}
