// Stand-in library "alpha": two normal registrations and a priority one (which joins the priority
// list, not the library's own).
namespace {
constexpr const char* kLibraryName = "alpha";
}  // namespace

#include "tests/system/startup/lifecycle_testlib.h"

namespace {

struct Registrar {
  Registrar() {
    QELSysLifeCycleGlobalFactory(Init1, State1, Sys1);
    QELSysLifeCycleGlobalFactory(Init2, State2, nullptr);
    QELSysLifeCycleGlobalFactoryPrivate(0xA0F0, InitP, StateP, nullptr);
  }
} g_registrar;

}  // namespace
