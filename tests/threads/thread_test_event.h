// A library event owned by a test, for handing the go-ahead between a test and a thread body.
#pragma once

#include <veksys/locks.h>

namespace vek::test {

struct Event {
  VEKEvent* e = CreateVEKEvent(0);
  ~Event() { delete e; }
  void Set() { e->Set(); }
  // True once set within ms milliseconds.
  bool Wait(int ms = 10000) { return WaitForSingleEvent(e, ms) == 0; }
};

}  // namespace vek::test
