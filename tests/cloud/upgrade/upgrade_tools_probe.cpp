// A child process for the update checker's per-process state and its running executable (the
// activation test, the registry fallback keyed by the executable's folder). Usage:
// upgrade_tools_probe MODE; prints "key=value" lines.
//   appdata  the install data (strip on) and what it filled
//   active   the activation flag and checking type, asked twice and from two threads
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <veksys/appupgrade.h>

namespace {

int AppData() {
  QELSysAppUpgradeParamCheck description;
  description.m_installationType = "untouched";
  const HRESULT result = QELSysAppUpgradeToolsGetAppData(&description, true);
  std::printf("hr=0x%08X\ntype=%s\ninstallationType=%s\npkgId=%s\nspLevel=%s\nosds=%s\nproducts=",
              static_cast<unsigned>(result), description.m_type.ConvertToChar(),
              description.m_installationType.ConvertToChar(), description.m_pkgId.ConvertToChar(),
              description.m_spLevel.ConvertToChar(), description.m_osds.ConvertToChar());
  for (const VEKUnicodeString& product : description.m_products) std::printf("%s,", product.ConvertToChar());
  std::printf("\n");
  return 0;
}

int Active() {
  QELSysAppUpgradeCheckingType_t type = QELSysAppUpgradeCheckingStandard;
  bool fromThread = false;
  std::thread other([&] { fromThread = QELSysAppUpgradeToolsIsAppUpgradeActive(); });
  const bool active = QELSysAppUpgradeToolsIsAppUpgradeActive(type);
  other.join();
  std::printf("active=%d\ntype=%d\nagain=%d\nthread=%d\n", active ? 1 : 0, static_cast<int>(type),
              QELSysAppUpgradeToolsIsAppUpgradeActive() ? 1 : 0, fromThread ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "appdata") == 0) return AppData();
  if (std::strcmp(argv[1], "active") == 0) return Active();
  return 2;
}
