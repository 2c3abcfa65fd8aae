// Command-line splitter: any line splits without crashing or reading past its NUL, every argument is
// a NUL-terminated heap string no longer than the line, and the release frees all of it. The option
// checker and the replacement then run over the pieces.
#include <veksys/cmdline.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that ASan sees any read past the NUL.
  char* line = static_cast<char*>(std::malloc(size + 1));
  if (!line) return 0;
  if (size) std::memcpy(line, data, size);
  line[size] = '\0';
  const size_t length = std::strlen(line);

  char** args = nullptr;
  int count = 0;
  if (QELSysEnvironBuildArgumentFromCommandLine(line, &args, &count) != 0 || count < 1) std::abort();
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (!args[i]) std::abort();
    total += std::strlen(args[i]);
  }
  if (total > length) std::abort();

  int a = 0, b = 0, c = 0, v = 0, bad = -1;
  char** firstB = nullptr;
  char** firstC = nullptr;
  QELSysEnvironCommandLongOptionStructA longs[] = {
      {"a", 1, nullptr, &a}, {"b", 2, &firstB, &b}, {"c", 0, &firstC, &c}, {nullptr, 0, nullptr, nullptr}};
  QELSysEnvironCommandShortOptionStruct shorts[] = {{'v', &v}, {0, nullptr}};
  const int parsed = QELSysEnvironParseCommandOptionA(count, args, longs, shorts, &bad);
  if ((parsed == 0 && bad != 0) || (parsed != 0 && (bad < 1 || bad >= count))) std::abort();
  if (firstB && (firstB < args || firstB >= args + count)) std::abort();

  if (count >= 3) {
    const size_t keep = std::strlen(args[0]);
    char* replaced = QELSysEnvironStringReplaceA(args[0], args[1], args[2]);
    args[0] = replaced;
    if (!replaced || (!*args[1] && std::strlen(replaced) != keep)) std::abort();
  }
  QELSysEnvironDeleteArgumentArrayA(&args, count);
  if (args) std::abort();
  std::free(line);
  return 0;
}
