// PerMonitorDPIHelper without a display: the per-monitor entry points are missing, so every
// fall-back runs; and the rounding of the scale factor.
#include <gtest/gtest.h>

#include <climits>

#include <veksys/displayscaling.h>

namespace {

TEST(MultiplyByScaleFactor, RoundsToNearestIn64Bits) {
  struct Case {
    int value;
    UINT dpi;
    int expected;
  } cases[] = {
      {10, 144, 15},  {11, 120, 14},  // 13.75 rounds up
      {10, 96, 10},   {1, 48, 1},     // 0.5 rounds away from zero
      {-11, 120, -14}, {0, 144, 0},
      {INT_MAX, 96, INT_MAX},          // the product needs 64 bits
      {INT_MAX, 192, INT_MAX},         // saturates instead of wrapping
      {INT_MIN, 192, INT_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PerMonitorDPIHelper::MultiplyByScaleFactor(c.value, c.dpi), c.expected)
        << c.value << " at " << c.dpi;
  }
}

TEST(PerMonitorDPIHelper, HeadlessFallbacks) {
  int window = 0;
  EXPECT_EQ(PerMonitorDPIHelper::GetDpiForWindow(&window), 96u);
  EXPECT_EQ(PerMonitorDPIHelper::GetDpiForWindow(nullptr), 96u);
  EXPECT_EQ(PerMonitorDPIHelper::GetSystemDPI(), 96u);
  EXPECT_EQ(PerMonitorDPIHelper::GetPerMonitorDPIAware(), 0u);
  // The plain metric, whatever the dpi asked for.
  EXPECT_EQ(PerMonitorDPIHelper::GetSystemMetricsForDpi(0, 192), PerMonitorDPIHelper::GetSystemMetricsForDpi(0, 96));

  RECT rect{10, 20, 110, 220};
  EXPECT_NE(PerMonitorDPIHelper::AdjustWindowRectExForDpi(&rect, 0x00CF0000, 1, 0, 144), 0);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.bottom, 220);
  EXPECT_EQ(PerMonitorDPIHelper::AdjustWindowRectExForDpi(nullptr, 0, 0, 0, 96), 0);
}

}  // namespace
