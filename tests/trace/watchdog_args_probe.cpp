// The program that the elevated start runs in the tests: writes its effective user id and each
// argument on a line of its own into the FIFO that WD_TEST_ARGS_FIFO names.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* fifo = std::getenv("WD_TEST_ARGS_FIFO");
  if (fifo == nullptr) return 2;
  FILE* out = std::fopen(fifo, "w");
  if (out == nullptr) return 3;
  std::fprintf(out, "euid=%u\n", static_cast<unsigned>(geteuid()));
  for (int i = 1; i < argc; ++i) std::fprintf(out, "[%s]\n", argv[i]);
  std::fclose(out);
  return 0;
}
