// The launcher offer reader on any text: one of its codes, an instruction only on success, and
// never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <veksys/appupgrade.h>

// Decodes one text as a launcher offer through an access struct, then holds the result code, the
// returned instruction and the manager's stored instruction against each other.
struct QELSysAppUpgradeManagerAccess {
  static HRESULT Read(QELSysAppUpgradeManager& m, const char* text, QELSysAppUpgradeManager::UpdateInstruction_t& i) {
    return m.DecodeJSONLauncherCheck(text, i);
  }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  QELSysAppUpgradeManager manager;
  // Starts at a value that a failed read must not leave behind: a reader that returned E_FAIL
  // without setting Unknown would abort below.
  QELSysAppUpgradeManager::UpdateInstruction_t instruction = QELSysAppUpgradeManager::UpdateInstructionMandatory;
  const HRESULT result = QELSysAppUpgradeManagerAccess::Read(manager, text.c_str(), instruction);
  if (result == S_OK) {
    // The range test relies on the enumerators' order, from UpToDate up to Mandatory.
    if (instruction < QELSysAppUpgradeManager::UpdateInstructionUpToDate ||
        instruction > QELSysAppUpgradeManager::UpdateInstructionMandatory || instruction != manager.GetUpdateInstruction())
      std::abort();
  } else if (result != E_FAIL && result != static_cast<HRESULT>(0x803D0000)) {
    std::abort();
  } else if (instruction != QELSysAppUpgradeManager::UpdateInstructionUnknown) {
    std::abort();
  }
  return 0;
}
