// The child the process tests start: "print ARGS" writes each argument to standard output, "write
// FILE ARGS" to FILE, "env FILE" the environment to FILE, "exit N" exits with N, "hello" greets on
// both streams, "block" waits until killed. Named xdg-open it stands in for the opener and writes
// its arguments to $XDG_STANDIN_OUT.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

int WriteArguments(FILE* out, int argc, char** argv, int from) {
  if (out == nullptr) return 2;
  for (int i = from; i < argc; ++i) std::fprintf(out, "arg:%s\n", argv[i]);
  std::fflush(out);
  return 0;
}

int WriteToFile(const char* path, int argc, char** argv, int from) {
  FILE* out = std::fopen(path, "w");
  const int rc = WriteArguments(out, argc, argv, from);
  if (out != nullptr) std::fclose(out);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  if (self.size() >= 8 && self.compare(self.size() - 8, 8, "xdg-open") == 0) {
    const char* out = std::getenv("XDG_STANDIN_OUT");
    return out != nullptr ? WriteToFile(out, argc, argv, 1) : 3;
  }
  if (argc < 2) return 1;
  const std::string mode = argv[1];
  if (mode == "print") return WriteArguments(stdout, argc, argv, 2);
  if (mode == "write" && argc >= 3) return WriteToFile(argv[2], argc, argv, 3);
  if (mode == "env" && argc >= 3) {
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) return 2;
    for (char** e = environ; *e != nullptr; ++e) std::fprintf(out, "env:%s\n", *e);
    std::fclose(out);
    return 0;
  }
  if (mode == "exit" && argc >= 3) return std::atoi(argv[2]);
  if (mode == "hello") {
    std::printf("hello-from-child\n");
    std::fprintf(stderr, "hello-from-child\n");
    return 0;
  }
  if (mode == "block") {
    for (;;) pause();
  }
  return 1;
}
