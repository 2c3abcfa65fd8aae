// Helper process for the trace tests under failing allocations: the manager that cannot be
// built, and a long message whose formatting buffer cannot be allocated.
//   trace_alloc_probe <manager|message>
#include <cstdio>
#include <cstring>
#include <string>

#include <veksys/trace.h>

#include "tests/support/failing_allocations.h"

using vek::test::Check;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "manager") == 0) {
    int created = 0;
    vek::test::FailAllocations(0, 1);
    Check(QELSysTraceCreateManager("-E A", &created) == -1, "an unallocated manager is a failure");
    vek::test::FailAllocations(0, 0);
    Check(created == 0, "created flag untouched");
    Check(QELSysTraceManagerAddOptionToTrace("STDERR", 4, 1) == -1, "no manager published");
    QELSysTrace* slot = nullptr;
    vek::test::FailAllocations(0, 1);
    QELSysTraceCreate__(&slot, "A");
    vek::test::FailAllocations(0, 0);
    Check(slot == nullptr, "an unallocated channel leaves the slot empty");
    Check(QELSysTraceCreateManager("-E A", &created) == 0 && created == 1, "the next call builds it");
  } else if (std::strcmp(argv[1], "message") == 0) {
    int created = 0;
    Check(QELSysTraceCreateManager("-E A", &created) == 0, "manager");
    QELSysTrace channel("A");
    const std::string message(5000, 'm');
    // A format without conversions: the formatter itself needs no memory.
    vek::test::FailAllocations(0, 1);
    Check(channel.Info(message.c_str()) == 0, "the cut message is written");
    vek::test::FailAllocations(0, 0);
  } else {
    return 2;
  }
  QELSysTraceDestroyManager();
  return vek::test::g_failures != 0;
}
