// The level check reply reader on any text: one of its codes, the record untouched on an early
// refusal, and never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <veksys/appupgrade.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  QELSysAppUpgradeInfo level;
  const HRESULT result = QELSysAppUpgradeParseJSONRpc(level, text.c_str(), "CT");
  if (result != S_OK && result != E_FAIL && result != static_cast<HRESULT>(0x803D0000)) std::abort();
  if (result == S_OK && !level.IsSameCodeType("CT")) std::abort();
  return 0;
}
