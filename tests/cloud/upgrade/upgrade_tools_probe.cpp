// A child process for the update checker's per-process state and its running executable (the
// activation test, the registry fallback keyed by the executable's folder). Usage:
// upgrade_tools_probe MODE; prints "key=value" lines.
//   appdata  the install data (strip on) and what it filled
//   active   the activation flag and checking type, asked twice and from two threads
//   launcher URL  a manager given URL, started twice
//   function URL SERVICE  a media install function with a fixed ticket and cipher text, after Init
//   corbelle [VALUE]  the app-registry URL, VALUE being the argument "CorbelleURL"
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <veksys/appupgrade.h>
#include <veksys/cmdargs.h>

struct QELSysAppUpgradeManagerAccess {
  static HRESULT Function(QELSysAppUpgradeManager& m, const char* service) {
    return m.PostFunction(service, "TICKET-SECRET", "CIPHER-SECRET", QELSysAppUpgradeManager::FunctionMediaInstall);
  }
};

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

int Launcher(const char* url) {
  QELSysAppUpgradeManager manager(url);
  std::printf("first=0x%08X\n", static_cast<unsigned>(manager.Init()));
  std::printf("second=0x%08X\ninstruction=%d\n", static_cast<unsigned>(manager.Init()),
              static_cast<int>(manager.GetUpdateInstruction()));
  return 0;
}

int Function(const char* url, const char* service) {
  QELSysAppUpgradeManager manager(url);
  std::printf("init=0x%08X\n", static_cast<unsigned>(manager.Init()));
  std::printf("function=0x%08X\n", static_cast<unsigned>(QELSysAppUpgradeManagerAccess::Function(manager, service)));
  return 0;
}

int Corbelle(const char* argument) {
  if (argument != nullptr) {
    const VEKUnicodeString value(argument);
    QELSysTSAddArg("CorbelleURL", &value);
  }
  std::printf("url=%s\n", QELSysAppUpgradeToolsGetCorbelleUrl().ConvertToChar());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "appdata") == 0) return AppData();
  if (std::strcmp(argv[1], "active") == 0) return Active();
  if (std::strcmp(argv[1], "launcher") == 0 && argc > 2) return Launcher(argv[2]);
  if (std::strcmp(argv[1], "function") == 0 && argc > 3) return Function(argv[2], argv[3]);
  if (std::strcmp(argv[1], "corbelle") == 0) return Corbelle(argc > 2 ? argv[2] : nullptr);
  return 2;
}
