// A stand-in library for the life-cycle tests: its static initialiser makes normal registrations
// that join the library's own list when QELSysLifeCycleDynamicLoad loads it.
#include <veksys/export.h>
#include <veksys/lifecycle.h>

#include <cstdio>

namespace {

void Say(const char* what, const char* record, const char* detail) {
  std::printf("LC %s %s %s\n", what, record, detail);
  std::fflush(stdout);
}
void SayNumber(const char* what, const char* record, int number) {
  std::printf("LC %s %s %d\n", what, record, number);
  std::fflush(stdout);
}

void Init1(void* context) { Say("init", "alpha1", context != nullptr ? static_cast<const char*>(context) : "-"); }
void State1(int state) { SayNumber("state", "alpha1", state); }
void Sys1(int code) { SayNumber("sys", "alpha1", code); }
void Init2(void* context) { Say("init", "alpha2", context != nullptr ? static_cast<const char*>(context) : "-"); }
void State2(int state) { SayNumber("state", "alpha2", state); }
void InitP(void* context) { Say("init", "alphaP", context != nullptr ? static_cast<const char*>(context) : "-"); }
void StateP(int state) { SayNumber("state", "alphaP", state); }

// alpha makes two normal registrations and a priority one (which joins the priority list), beta one.
constexpr bool kSecondRecord = true;

struct Registrar {
  Registrar() {
    QELSysLifeCycleGlobalFactory(Init1, State1, Sys1);
    if (kSecondRecord) QELSysLifeCycleGlobalFactory(Init2, State2, nullptr);
    QELSysLifeCycleGlobalFactoryPrivate(0xA0F0, InitP, StateP, nullptr);
  }
} g_registrar;

}  // namespace

extern "C" VEK_API const char* LifecycleTestlibName() { return "alpha"; }
