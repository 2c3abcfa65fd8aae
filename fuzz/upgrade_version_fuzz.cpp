// The version comparison on any two texts (split at the first line feed): an order, so the two
// directions are opposite and a text equals itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <veksys/appupgrade.h>

namespace {
VEKUnicodeString Text(const std::string& bytes) {
  VEKUnicodeString out;
  const std::string cut = bytes.substr(0, bytes.find('\0'));
  out.BuildFromUTF8(cut.data(), cut.size());
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const VEKUnicodeString a = Text(input.substr(0, split));
  const VEKUnicodeString b = Text(split == std::string::npos ? std::string() : input.substr(split + 1));
  const VEKUnicodeString separators(".-");
  const int forward = QELSysAppUpgradeToolsCompareVersion(a, b, separators);
  const int backward = QELSysAppUpgradeToolsCompareVersion(b, a, separators);
  if (forward < -1 || forward > 1 || forward != -backward) std::abort();
  if (QELSysAppUpgradeToolsCompareVersion(a, a, separators) != 0) std::abort();
  return 0;
}
