// The manager's private steps, reached by the tests of the update checker.
#pragma once

#include <string>

#include <veksys/appupgrade.h>

// The manager's private steps, for their tests.
struct QELSysAppUpgradeManagerAccess {
  using M = QELSysAppUpgradeManager;
  // These forwards compile only while the manager grants this struct access to its private
  // members. They return the step's own result, so a test sees exactly what the manager's flow
  // would see.
  static HRESULT Port(M& m) { return m.CheckLauncherPort(); }
  static HRESULT Basic(M& m, M::BasicPostType_t type) { return m.CheckLauncher(type); }
  static HRESULT Encrypt(M& m, const VEKUnicodeString& service, const VEKUnicodeString& cas,
                         const VEKUnicodeString& payload, M::FunctionType_t type) {
    return m.EncryptAndPost(service, cas, payload, type);
  }
  // Takes the ticket and the cipher text ready made, where Encrypt starts from a CAS address and a
  // plain payload. That lets a test exercise the posting by itself.
  static HRESULT Function(M& m, const VEKUnicodeString& service, const VEKUnicodeString& ticket, const char* cipher,
                          M::FunctionType_t type) {
    return m.PostFunction(service, ticket, cipher, type);
  }
  // The number lets one table of replies run through all five readers. Any value outside 0 to 3
  // reaches the self-update reader, so a new reader needs its own case before the default.
  static HRESULT Decode(M& m, int reader, const char* text) {
    switch (reader) {
      case 0: return m.DecodeJSONGetVersion(text);
      case 1: return m.DecodeJSONIsDaemonBusy(text);
      case 2: return m.DecodeJSONFunctionInstall(text);
      case 3: return m.DecodeJSONFunctionListInstall(text);
      default: return m.DecodeJSONFunctionSelfUpdate(text);
    }
  }
  // The getters return copies, which stay valid when the manager later changes or is destroyed.
  static std::string Url(const M& m) { return m.m_launcherUrl.ConvertToChar(); }
  static std::string Daemon(const M& m) { return m.m_daemonVersion.ConvertToChar(); }
  // Launcher versions arrive under the key "msi" in the daemon's version reply, hence a name that
  // differs from the field.
  static std::string Msi(const M& m) { return m.m_launcherVersion.ConvertToChar(); }
  static std::string InstallId(const M& m) { return m.m_installId.ConvertToChar(); }
  static std::string Osds(const M& m) { return m.m_osds.ConvertToChar(); }

  // Instruction and pod are passed by reference, so the test can inspect what the step wrote even
  // when it returns a failure.
  static HRESULT LauncherCheck(M& m, const VEKUnicodeString& url, M::UpdateInstruction_t& instruction,
                               QELSysAppUpgradePodInfo& pod) {
    return m.CheckLauncherUpdate(url, instruction, pod);
  }
  static HRESULT DecodeLauncherCheck(M& m, const char* text, M::UpdateInstruction_t& instruction) {
    return m.DecodeJSONLauncherCheck(text, instruction);
  }
  static HRESULT Install(M& m, const M::QELSysUpgradeParamAction& action, const QELSysAppUpgradeParamCheck& installation,
                         QELSysAppUpgradePodInfo& pod) {
    return m.InstallLauncher(action, installation, pod);
  }
  static HRESULT SelfUpdate(M& m, const M::QELSysUpgradeParamAction& action,
                            const QELSysAppUpgradeParamCheck& installation) {
    return m.UpgradeLauncher(action, installation);
  }
  static HRESULT SelfUpdateBody(M& m, VEKUnicodeString& out, const M::QELSysAppUpgradeManagerInfo& offer) {
    return m.BuildJSONLauncherSelfUpdate(out, offer);
  }
  // The instVarData pair and the last argument are fixed here, so the body varies only with the
  // manager's state and the arguments the test passes.
  static HRESULT InstallBody(M& m, VEKUnicodeString& out, const QELSysAppUpgradePodInfo& pod,
                             const M::QELSysUpgradeParamAction& action, const QELSysAppUpgradeParamCheck& installation,
                             const QELSysAppUpgradeInfo& level) {
    return m.BuildJSONInstallation(out, pod, action, installation, level, QELSysJSONPair("instVarData", 1), "t");
  }
  // The setters put a manager into a chosen state without running the checks that would normally
  // lead there. Values are stored as given.
  static void SetInstruction(M& m, M::UpdateInstruction_t value) { m.m_updateInstruction = value; }
  static void SetVersions(M& m, const char* daemon, const char* msi) {
    m.m_daemonVersion = daemon;
    m.m_launcherVersion = msi;
  }
  // Returns the manager's own member and not a copy: changes through it affect later steps, and
  // the reference must not outlive the manager.
  static M::QELSysAppUpgradeManagerInfo& Offer(M& m) { return m.m_launcherInfo; }
};
