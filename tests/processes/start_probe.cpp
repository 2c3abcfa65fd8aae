// Runs VEKStartProcessEx or VEKStartShellExecuteEx for one scenario in a process of its own, so
// that the trace configuration and VEKStartProcessCreationMode come from its environment:
//   start_probe call FLAGS PROGRAM ARGS...   one start; prints "result:rc=R pid=P status=S"
//   start_probe env FLAGS PROGRAM ARGS...    the same with the custom environment from $CUSTOM_ENV
//                                            (entries separated by ';')
//   start_probe shell FLAGS FILE             VEKStartShellExecuteEx
// FLAGS is hexadecimal. P is 1 when a positive identifier came back, else the value itself.
#include <veksys/startprocess.h>
#include <veksys/unicodestring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

VEKUnicodeString Utf8(const char* text) {
  VEKUnicodeString s;
  s.BuildFromUTF8(text, std::strlen(text));
  return s;
}

void Report(int rc, int pid, int status) {
  std::printf("result:rc=%d pid=%d status=%d\n", rc, pid > 0 ? 1 : pid, status);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  const std::string mode = argv[1];
  const int flags = static_cast<int>(std::strtol(argv[2], nullptr, 16));
  std::fflush(stdout);
  int pid = -7;
  int status = -7;
  if (mode == "shell") {
    const int rc = VEKStartShellExecuteEx(Utf8(argv[3]), flags, &pid, &status);
    Report(rc, pid, status);
    return 0;
  }
  std::vector<VEKUnicodeString> arguments;
  for (int i = 4; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  std::vector<VEKUnicodeString> environment;
  if (mode == "env") {
    std::string list = std::getenv("CUSTOM_ENV") != nullptr ? std::getenv("CUSTOM_ENV") : "";
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      environment.push_back(Utf8(list.substr(start, end - start).c_str()));
      start = end + 1;
    }
    environment.emplace_back();
  }
  const int rc = VEKStartProcessEx(Utf8(argv[3]), static_cast<int>(arguments.size()),
                                   arguments.empty() ? nullptr : arguments.data(), flags, &pid, &status,
                                   mode == "env" ? environment.data() : nullptr);
  Report(rc, pid, status);
  return 0;
}
