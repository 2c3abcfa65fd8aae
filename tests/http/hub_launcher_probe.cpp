// A stand-in for the hub launcher: writes its arguments, one a line and then "end", into the file
// named by HUB_LAUNCHER_RECORD (through a temporary name, so a reader sees all or nothing).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("HUB_LAUNCHER_RECORD");
  if (record == nullptr) return 2;
  const std::string temporary = std::string(record) + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  std::fprintf(file, "end\n");
  std::fclose(file);
  return std::rename(temporary.c_str(), record) == 0 ? 0 : 4;
}
