// The launcher daemon's reply readers on any text: each answers one of its codes and never
// crashes, whatever the JSON holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <veksys/appupgrade.h>

// Runs one text through five reply readers, picked by number through an access struct that
// forwards to the manager's decoding methods. The text ends at its first NUL, because the readers
// get a C string.
struct QELSysAppUpgradeManagerAccess {
  static HRESULT Read(QELSysAppUpgradeManager& m, int reader, const char* text) {
    switch (reader) {
      case 0: return m.DecodeJSONGetVersion(text);
      case 1: return m.DecodeJSONIsDaemonBusy(text);
      case 2: return m.DecodeJSONFunctionInstall(text);
      case 3: return m.DecodeJSONFunctionListInstall(text);
      default: return m.DecodeJSONFunctionSelfUpdate(text);
    }
  }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int reader = 0; reader < 5; ++reader) {
    // A new manager for each reader keeps the result independent of the replies read before.
    QELSysAppUpgradeManager manager;
    const HRESULT result = QELSysAppUpgradeManagerAccess::Read(manager, reader, text.c_str());
    // S_FALSE is accepted from reader 1 alone, the busy query; from the other four it aborts.
    const bool known = result == S_OK || result == E_FAIL || result == static_cast<HRESULT>(0x803D0000) ||
                       (reader == 1 && result == S_FALSE);
    if (!known) std::abort();
  }
  return 0;
}
