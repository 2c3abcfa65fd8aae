// A stand-in for the group library's outside driver builder: "QELLoadHttpDriver" fills the
// builder for the outside driver name "ext", whose drivers report the kind 'X'.
#include "tests/support/scripted_transport.h"

namespace {

using Builder = VEKHttpDriverBase* (*)(const char* clientName, short major, short minor);

VEKHttpDriverBase* BuildOutside(const char*, short major, short minor) {
  return new vek::test::ScriptedTransportDriver({}, 'X', major, minor);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int QELLoadHttpDriver(const char* name, Builder* builder) {
  if (name == nullptr || builder == nullptr || std::strcmp(name, "ext") != 0) return 0;
  *builder = &BuildOutside;
  return 1;
}
