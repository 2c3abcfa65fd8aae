// Stand-in library "beta": one normal registration.
namespace {
constexpr const char* kLibraryName = "beta";
}  // namespace

#include "tests/system/startup/lifecycle_testlib.h"

namespace {

struct Registrar {
  Registrar() { QELSysLifeCycleGlobalFactory(Init1, State1, Sys1); }
} g_registrar;

}  // namespace
