// The install data reader on any file: a description in the expected form, or 0x803D0000, or the
// file's own failure; never a crash. The file lies in a folder of the fuzzer's own.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <veksys/appupgrade.h>

#include "platform/system/environ.h"

namespace {

std::string g_root;

// The folder goes when the fuzzer exits.
void RemoveRoot() {
  std::remove((g_root + "/InstallData/registry.json").c_str());
  ::rmdir((g_root + "/InstallData").c_str());
  ::rmdir((g_root + "/code").c_str());
  ::rmdir(g_root.c_str());
}

std::string FilePath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/veksys-install-data-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    const std::string root = pattern;
    if (::mkdir((root + "/InstallData").c_str(), 0700) != 0 || ::mkdir((root + "/code").c_str(), 0700) != 0)
      std::abort();
    g_root = root;
    std::atexit(RemoveRoot);
    vek::platform::SetEnvironmentValue("VEKInstallPath", (root + "/code").c_str());
    vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_NOREGISTRYFALLBACK", "");
    return root + "/InstallData/registry.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FilePath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  for (bool strip : {false, true}) {
    QELSysAppUpgradeParamCheck description;
    const HRESULT result = QELSysAppUpgradeToolsGetAppData(&description, strip);
    if (result > 0) std::abort();
    if (result == S_OK && description.m_currentProductIndex != 0) std::abort();
    if (strip)
      for (const VEKUnicodeString& product : description.m_products)
        // A cut name keeps no "."; one starting with "." stays whole.
        if (product.SearchSubString(".", 0) > 0) std::abort();
  }
  return 0;
}
