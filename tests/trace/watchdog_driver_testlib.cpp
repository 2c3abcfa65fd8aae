// Stand-in for the crash-report driver: prints each call with its arguments on standard output
// ("driver ..." lines) and answers the values that the variables WD_TEST_* name.
#include <veksys/export.h>
#include <veksys/watchdog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The fallback applies only when the variable is unset; one set to an empty string answers 0.
int Answer(const char* variable, int fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr ? std::atoi(value) : fallback;
}

void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// Null is spelled out because what %p prints for it depends on the C library.
std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return p != nullptr ? text : "null";
}

}  // namespace

// Arguments are joined by single spaces, so "-x" and "y z" print as -x y z and their boundary is
// lost. A null argv prints as empty brackets, but the entries below argc must not be null. Of the
// second vector only the address is shown.
extern "C" VEK_API int QELSysIRDriverManagerIntegrateA(const char* activation, int argc, char** argv,
                                                       char** secondArgv) {
  std::string line = std::string("driver integrate activation=") + (activation != nullptr ? activation : "null") +
                     " argc=" + std::to_string(argc) + " argv=[";
  for (int i = 0; argv != nullptr && i < argc; ++i) line += std::string(i > 0 ? " " : "") + argv[i];
  Print(line + "] second=" + Pointer(secondArgv) + "\n");
  return Answer("WD_TEST_INTEGRATE", 0);
}

#ifndef WD_TEST_PARTIAL_DRIVER
// Left out with the two functions below when WD_TEST_PARTIAL_DRIVER is defined, so looking them up
// by name then fails. The record is read without a check and must not be null.
extern "C" VEK_API int QELSysIRDriverManagerHandleException2(QELSysWDExecuteStruct* record) {
  Print("driver exception code=" + std::to_string(record->code) + " first=" + Pointer(record->first) +
        " second=" + Pointer(record->second) + " third=" + std::to_string(record->third) +
        " fourth=" + std::to_string(record->fourth) + "\n");
  return Answer("WD_TEST_EXCEPTION", 42);
}

extern "C" VEK_API int QELSysIRDriverManagerHandleSessionInfo(void* first, void* second) {
  Print("driver session first=" + Pointer(first) + " second=" + Pointer(second) + "\n");
  return Answer("WD_TEST_SESSION", 5);
}

// The answer is fixed at 3; no variable changes it.
extern "C" VEK_API int QELSysIRDriverManagerIsPlusMode() {
  Print("driver plus\n");
  return 3;
}
#endif
