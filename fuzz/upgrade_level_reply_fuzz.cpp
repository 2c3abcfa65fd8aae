// The level check reply reader on any text: one of its codes, a read level only of the asked code
// type, and never a crash.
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
  // Levels are read from place 0 up: a reply whose places are all negative reads none and still
  // succeeds, with the record's level fields empty.
  if (result == S_OK && !level.GetCodeType().IsEmpty() && !level.IsSameCodeType("CT")) std::abort();
  return 0;
}
