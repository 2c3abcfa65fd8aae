// A stand-in module "VEKSysTS" (built as libVEKSysTS.so) for a process whose own alias of that
// name was withdrawn: its "VEKBuildHttpDriverWithCopy" gives a driver of kind 's' with the
// source driver's HTTP version.
#include "tests/support/scripted_transport.h"

extern "C" __attribute__((visibility("default"))) VEKHttpDriverBase* VEKBuildHttpDriverWithCopy(
    VEKHttpDriverBase* source) {
  if (source == nullptr) return nullptr;
  return new vek::test::ScriptedTransportDriver({}, 's', source->HttpMajor(), source->HttpMinor());
}
