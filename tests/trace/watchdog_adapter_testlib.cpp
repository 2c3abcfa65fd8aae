// Stand-in for the crash-report adapter: prints each call with its arguments on standard output
// ("adapter ..." lines); the server entry point answers WD_TEST_SERVER (default 0).
#include <veksys/export.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Keeps only the low byte of each unit, so just ASCII text comes out unchanged. A null pointer
// prints as "null" instead of being read.
std::string Narrow(const char16_t* text) {
  if (text == nullptr) return "null";
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// Flushes at once, so a line is out even if the process ends abnormally afterwards.
void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

extern "C" VEK_API int QELSysSetPLMSessionInfo(const char16_t* a, const char16_t* b, const char16_t* c,
                                               const char16_t* d, const char16_t* e) {
  Print("adapter session " + Narrow(a) + " " + Narrow(b) + " " + Narrow(c) + " " + Narrow(d) + " " + Narrow(e) + "\n");
  return 11;
}

// The call is printed before the answer is looked up. A value that isn't a number counts as 0.
extern "C" VEK_API int QELSysSetPLMServerInfo(const char16_t* a, const char16_t* b, const char16_t* c) {
  Print("adapter server " + Narrow(a) + " " + Narrow(b) + " " + Narrow(c) + "\n");
  const char* value = std::getenv("WD_TEST_SERVER");
  return value != nullptr ? std::atoi(value) : 0;
}

extern "C" VEK_API int QELSysGetAbendTraceDirectory(char* buffer, size_t size) {
  Print("adapter abend size=" + std::to_string(size) + "\n");
  constexpr char kDirectory[] = "/var/abend";
  // The directory takes 11 bytes with its terminator, so a size of 10 returns -7 and leaves the
  // buffer untouched.
  if (buffer == nullptr || size < sizeof kDirectory) return -7;
  std::memcpy(buffer, kDirectory, sizeof kDirectory);
  return 0;
}

// Reads exactly length bytes and needs no terminator: "hello world" with length 5 prints "hello".
// The text must hold at least that many bytes.
extern "C" VEK_API int QELSysWatchDogSysAdpaterSendMsg(const char* text, uint64_t length, int first, int second) {
  Print("adapter send " + std::string(text, length) + " length=" + std::to_string(length) + " " +
        std::to_string(first) + " " + std::to_string(second) + "\n");
  return 13;
}

extern "C" VEK_API void QELSysWatchDogLaunchLoggerWarningPopUp() { Print("adapter popup\n"); }
