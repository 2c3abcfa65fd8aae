// Test hook of the run-once table of VEKSysCallOnFirstThread.
#pragma once

#include <cstdint>

#include <veksys/export.h>

namespace vek::locks {

struct FirstThreadTableShape {
  uint32_t count;     // registered entries
  uint32_t capacity;  // entries the array holds
  bool ran;           // VEKSysRunFirstThreadCalls has run
};

VEK_API FirstThreadTableShape FirstThreadTableShapeForTest();

}  // namespace vek::locks
