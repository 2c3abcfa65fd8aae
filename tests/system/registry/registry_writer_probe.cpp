// A second process writing the registry store: "add PREFIX COUNT" adds COUNT values to
// HKEY_CURRENT_USER\Shared once told to go on standard input; "rewrite" replaces one large value
// again and again until killed, reporting each write.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"

namespace {

std::u16string Units(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

int main(int argc, char** argv) {
  using namespace vek::platform;
  if (argc < 2) return 2;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
    return 3;
  if (std::strcmp(argv[1], "add") == 0 && argc == 4) {
    std::printf("ready\n");
    std::fflush(stdout);
    char go[8];
    if (read(0, go, sizeof go) <= 0) return 4;
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      const std::u16string name = Units(std::string(argv[2]) + std::to_string(i));
      const DWORD value = static_cast<DWORD>(i);
      if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != 0) return 5;
    }
    return 0;
  }
  if (std::strcmp(argv[1], "rewrite") == 0) {
    std::vector<BYTE> blob(1 << 20);
    for (unsigned round = 1;; ++round) {
      std::memset(blob.data(), static_cast<int>(round & 0xFF), blob.size());
      if (RegSetValueExW(key, u"blob", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) != 0) return 6;
      std::printf("wrote %u\n", round);
      std::fflush(stdout);
    }
  }
  return 2;
}
