// The test-only entry points of the KR4GROUP stand-in (kr4group_testlib.cpp).
#pragma once

#include <veksys/librarymanager.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vek::test {

inline const char* StandInKr4Group() { return VEKSYS_TESTLIB_DIR "/kr4group_testlib"; }

template <class Function>
Function StandInEntry(const char* name) {
  return reinterpret_cast<Function>(VEKThrLibraryManager::GetFunctionAddress(StandInKr4Group(), name).address);
}

inline int RealPathCalls() { return StandInEntry<int (*)()>("KR4GroupTestRealPathCalls")(); }
inline int HttpInfoCalls() { return StandInEntry<int (*)()>("KR4GroupTestHttpInfoCalls")(); }
inline void SetLogicalRoot(const std::u16string& root) {
  StandInEntry<void (*)(const char16_t*)>("KR4GroupTestSetRoot")(root.c_str());
}
inline std::string LastUrl() {
  // The library returns a malloc'ed copy, so it is copied into the string first and then freed.
  char* url = StandInEntry<char* (*)()>("KR4GroupTestLastUrl")();
  std::string out = url != nullptr ? url : "";
  std::free(url);
  return out;
}

}  // namespace vek::test
