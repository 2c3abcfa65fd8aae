// The records of a stand-in library for the life-cycle tests. A library defines kLibraryName,
// includes this once and makes its registrations from a static initialiser, so that they join the
// library's own list when QELSysLifeCycleDynamicLoad loads it. Every callback prints one
// "LC <what> <name><record> <detail>" line, which the tests read.
#pragma once

#include <veksys/export.h>
#include <veksys/lifecycle.h>

#include <cstdio>

namespace {

void Say(const char* what, const char* record, const char* detail) {
  std::printf("LC %s %s%s %s\n", what, kLibraryName, record, detail);
  std::fflush(stdout);
}
void SayNumber(const char* what, const char* record, int number) {
  std::printf("LC %s %s%s %d\n", what, kLibraryName, record, number);
  std::fflush(stdout);
}
const char* ContextText(void* context) { return context != nullptr ? static_cast<const char*>(context) : "-"; }

[[maybe_unused]] void Init1(void* context) { Say("init", "1", ContextText(context)); }
[[maybe_unused]] void State1(int state) { SayNumber("state", "1", state); }
[[maybe_unused]] void Sys1(int code) { SayNumber("sys", "1", code); }
[[maybe_unused]] void Init2(void* context) { Say("init", "2", ContextText(context)); }
[[maybe_unused]] void State2(int state) { SayNumber("state", "2", state); }
[[maybe_unused]] void InitP(void* context) { Say("init", "P", ContextText(context)); }
[[maybe_unused]] void StateP(int state) { SayNumber("state", "P", state); }

}  // namespace

extern "C" VEK_API const char* LifecycleTestlibName() { return kLibraryName; }
