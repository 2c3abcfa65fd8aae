// The update checker: the level records and what goes with them, the description of the running
// installation and its pod, the tools (activation, access locks, app-registry URL, pod, version
// comparison, login redirection) and the client of the launcher daemon.
#pragma once

#include <cstdint>
#include <vector>

#include <veksys/export.h>
#include <veksys/json.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class VEKHttpClient;

// What the upgrade checking of this process needs: 0 nothing more, 1 the embedded browser (CEF).
enum QELSysAppUpgradeCheckingType_t : int32_t {
  QELSysAppUpgradeCheckingStandard = 0,
  QELSysAppUpgradeCheckingWithCEF = 1,
};

// The progress codes handed to an upgrade flow's callback.
enum UpgradeProgress_t : int32_t {
  UpgradeProgressLauncherDownloadStart = 0,
  UpgradeProgressLauncherDownloadEnd = 1,
  UpgradeProgressLauncherInstallerRun = 2,
  UpgradeProgressLauncherInstallEnd = 3,
  UpgradeProgressLauncherSelfUpdateStart = 4,
  UpgradeProgressLauncherSelfUpdateEnd = 5,
  UpgradeProgressMediaInstallStart = 6,
  UpgradeProgressMediaInstallEnd = 7,
};

// A level: what is installed (client side, SetLevelClient) or what the cloud offers (server side).
// Copies are independent; one object is used by one thread at a time.
class VEK_API QELSysAppUpgradeInfo {
 public:
  // What to do with a level.
  enum Instruction_t : int32_t {
    InstructionNothing = 0,
    InstructionUpdate = 1,             // an update of the installed release (media install)
    InstructionNewRelease = 2,         // a new release (media reinstall)
    InstructionMandatoryUpdate = 3,
    InstructionMandatoryNewRelease = 4,
  };

  // Server side, everything else empty or 0, days remaining -1; creates the "AppUpgrade" channel.
  QELSysAppUpgradeInfo();
  QELSysAppUpgradeInfo(const QELSysAppUpgradeInfo& other);
  QELSysAppUpgradeInfo& operator=(const QELSysAppUpgradeInfo& other);
  virtual ~QELSysAppUpgradeInfo();

  VEKUnicodeString GetCodeLevel() const { return m_codeLevel; }
  VEKUnicodeString GetCodeType() const { return m_codeType; }
  VEKUnicodeString GetRelease() const { return m_release; }
  VEKUnicodeString GetCodeVersion() const { return m_codeVersion; }
  VEKUnicodeString GetCommercialName() const { return m_commercialName; }
  VEKUnicodeString GetSPlevel() const { return m_spLevel; }
  long long GetCodeBuildTime() const { return m_buildTime; }
  Instruction_t GetInstruction() const { return m_instruction; }
  int GetDaysRemaining() const { return m_daysRemaining; }

  void SetCodeLevel(const VEKUnicodeString& value) { m_codeLevel = value; }
  void SetCodeType(const VEKUnicodeString& value) { m_codeType = value; }
  void SetRelease(const VEKUnicodeString& value) { m_release = value; }
  void SetCommercialName(const VEKUnicodeString& value) { m_commercialName = value; }
  void SetSPlevel(const VEKUnicodeString& value) { m_spLevel = value; }
  void SetInstruction(Instruction_t value) { m_instruction = value; }
  void SetDaysRemaining(int value) { m_daysRemaining = value; }
  void SetStatus(int value) { m_status = value; }

  // Build time from the code level, as ConvertXmlDateTimeToTimeT reads it.
  void SetBuildTimeFromCodeLevel();
  // "YYYYMMDD?HHMMSS" (15 characters, the ninth not read) as UTC seconds since 1970; 0 when a
  // piece is not a number or the text is shorter.
  long long ConvertXmlDateTimeToTimeT(VEKUnicodeString text);
  // Describes the running installation, from the product family's library "KR4GROUP": release,
  // version, commercial name and build date (local time, daylight saving on); without that library
  // the code level and version are empty and the build time 0.
  void SetLevelClient();
  // The code type equals text exactly.
  bool IsSameCodeType(VEKUnicodeString text);
  // -1, 0 or 1: the release texts, a server release carrying one leading character more ("R24.1"
  // against "24.1" compares equal).
  int CompareReleaseVersion(const QELSysAppUpgradeInfo& other) const;

  // Equal build times, or else equal commercial names.
  bool operator==(const QELSysAppUpgradeInfo& other) const;
  // By release, then by build time.
  bool operator<(const QELSysAppUpgradeInfo& other) const;
  bool operator>(const QELSysAppUpgradeInfo& other) const;

 private:
  bool m_serverSide;
  int32_t m_status;
  long long m_buildTime;
  VEKUnicodeString m_codeLevel;
  VEKUnicodeString m_codeType;
  VEKUnicodeString m_release;
  VEKUnicodeString m_codeVersion;
  VEKUnicodeString m_commercialName;
  VEKUnicodeString m_spLevel;
  Instruction_t m_instruction;
  int32_t m_daysRemaining;
};

// The running installation as the cloud and the daemon are told of it.
struct QELSysAppUpgradeParamCheck {
  VEKUnicodeString m_corbelleUrl;  // the app-registry service
  VEKUnicodeString m_type;
  VEKUnicodeString m_installationType;  // the code type the cloud's levels must carry
  VEKUnicodeString m_pkgId;
  VEKUnicodeString m_spLevel;
  VEKUnicodeString m_osds;
  uint64_t m_currentProductIndex = 0;
  std::vector<VEKUnicodeString> m_products;  // the "prd" entries
};

// The installation's pod.
struct QELSysAppUpgradePodInfo {
  VEKUnicodeString m_podId;          // "build"
  VEKUnicodeString m_webServiceUrl;  // "onlineInstallURL"
  VEKUnicodeString m_clusterId;      // "clusterID"
};

// Three test switches, filled by QELSysAppUpgradeToolsGetAccessLocks.
struct VEK_API QELSysAppUpgradeAccessLocks {
  QELSysAppUpgradeAccessLocks() = default;
  QELSysAppUpgradeAccessLocks(const QELSysAppUpgradeAccessLocks& other) = default;
  QELSysAppUpgradeAccessLocks& operator=(const QELSysAppUpgradeAccessLocks& other);
  QELSysAppUpgradeAccessLocks& operator=(QELSysAppUpgradeAccessLocks&& other) noexcept;

  uint8_t m_lock0 = 0;
  uint8_t m_lock1 = 0;
  uint8_t m_lock2 = 0;
};

// The client of the launcher daemon, the program on the user's machine that installs and updates
// the applications and itself. Used by one thread at a time; every request has a client of its own.
class VEK_API QELSysAppUpgradeManager {
 public:
  // What an upgrade flow may do and whom it tells about its progress.
  struct QELSysUpgradeParamAction {
    // 0 nothing (a needed launcher change ends the flow), 1 skip an optional launcher update,
    // 2 update the launcher, 3 update it and install it when it is missing.
    int32_t m_actionKind = 0;
    VEKUnicodeString m_casUrl;      // login service, for transient tickets
    VEKUnicodeString m_helvaneUrl;  // sent as "HelvaneURL"
    VEKUnicodeString m_tenant;      // sent as "tenant" and "oiid"
    VEKUnicodeString m_clusterId;   // sent as "clusterID"
    // Called with (progress code, 0, context); may be null.
    void (*m_progress)(int progress, int reserved, void* context) = nullptr;
    void* m_context = nullptr;
  };
  // The launcher package the cloud offers.
  struct QELSysAppUpgradeManagerInfo {
    VEKUnicodeString m_version;
    VEKUnicodeString m_md5;
    long long m_size = 0;
    VEKUnicodeString m_url;
  };
  // The launcher's state.
  enum UpdateInstruction_t : int32_t {
    UpdateInstructionUnknown = 0,
    UpdateInstructionNotFound = 1,  // no daemon answered
    UpdateInstructionUpToDate = 2,
    UpdateInstructionAvailable = 3,
    UpdateInstructionMandatory = 4,
  };
  enum BasicPostType_t : int32_t { BasicPostIsDaemonBusy = 0, BasicPostGetVersion = 1 };
  enum FunctionType_t : int32_t { FunctionMediaInstall = 0, FunctionDiscoverInstall = 1, FunctionSelfUpdate = 2 };

  // Nothing known; creates the "AppUpgrade" channel.
  QELSysAppUpgradeManager();
  // With a daemon URL of the caller's (a test set-up): its first failure is reported once.
  explicit QELSysAppUpgradeManager(VEKUnicodeString url);
  QELSysAppUpgradeManager(const QELSysAppUpgradeManager&) = delete;
  QELSysAppUpgradeManager& operator=(const QELSysAppUpgradeManager&) = delete;
  virtual ~QELSysAppUpgradeManager();

  // Forgets everything, the given URL included.
  void Reset();
  // Finds the daemon, then reads its version: the last result (S_OK, S_FALSE when the daemon was
  // found by this call; E_FAIL, 0x803D0000, 0x803D000D).
  HRESULT Init();
  UpdateInstruction_t GetUpdateInstruction() const { return m_updateInstruction; }

  // Whether the launcher and the installed release are up to date: discovery, the daemon's
  // version, the launcher check, then the cloud level check; the last step's result (E_INVALIDARG
  // without a description or app-registry URL).
  HRESULT CheckForUgrade(QELSysAppUpgradeInfo& level, UpdateInstruction_t& instruction,
                         QELSysAppUpgradeParamCheck* installation);
  // The cloud level check alone (QELSysAppUpgradeCheckForUpgrade); the daemon is not contacted.
  HRESULT CheckForUgrade(QELSysAppUpgradeInfo& level, QELSysAppUpgradeParamCheck* installation);
  // Brings the launcher (as the action allows) and then the media up to date through the daemon:
  // S_OK; S_FALSE when the cloud offers nothing; 0x803D0007 when the action forbids the launcher
  // change needed; 0x803D000D, 0x803D0011, 0x803D0012, E_FAIL, E_INVALIDARG, or a step's code.
  // Fills the description from the install data when its SP level is empty.
  HRESULT LaunchLastUgrade(const QELSysUpgradeParamAction& action, QELSysAppUpgradeParamCheck& installation);
  // A text pair for the install or uninstall variables the daemon receives; kept until Reset.
  void AddInstVarData(const char* key, const char* value);
  void AddUninstVarData(const char* key, const char* value);

 private:
  friend struct QELSysAppUpgradeManagerAccess;

  HRESULT CheckLauncherUpdate(const VEKUnicodeString& url, UpdateInstruction_t& instruction,
                              QELSysAppUpgradePodInfo& pod);
  HRESULT CheckLauncherUpdate(const VEKUnicodeString& url, UpdateInstruction_t& instruction);
  HRESULT DecodeJSONLauncherCheck(const char* reply, UpdateInstruction_t& instruction);
  HRESULT InstallLauncher(const QELSysUpgradeParamAction& action, const QELSysAppUpgradeParamCheck& installation,
                          QELSysAppUpgradePodInfo& pod);
  HRESULT UpgradeLauncher(const QELSysUpgradeParamAction& action, const QELSysAppUpgradeParamCheck& installation);
  void NotifyProgress(const QELSysUpgradeParamAction& action, UpgradeProgress_t progress);
  HRESULT BuildJSONLauncherSelfUpdate(VEKUnicodeString& output, QELSysAppUpgradeManagerInfo offer);
  HRESULT BuildJSONListInstall(VEKUnicodeString& output, const VEKUnicodeString& level,
                               const VEKUnicodeString& installationType);
  HRESULT BuildJSONInstallation(VEKUnicodeString& output, QELSysAppUpgradePodInfo pod,
                                const QELSysUpgradeParamAction& action, const QELSysAppUpgradeParamCheck& installation,
                                const QELSysAppUpgradeInfo& level, const QELSysJSONPair& instVarData,
                                const VEKUnicodeString& oiid);
  HRESULT BuildJSONReinstallation(VEKUnicodeString& output, QELSysAppUpgradePodInfo pod,
                                  const QELSysUpgradeParamAction& action,
                                  const QELSysAppUpgradeParamCheck& installation, const QELSysAppUpgradeInfo& level,
                                  const QELSysJSONPair& instVarData, const QELSysJSONPair& uninstVarData,
                                  const VEKUnicodeString& oiid);

  HRESULT CheckLauncherPort();
  HRESULT CheckLauncher(BasicPostType_t type);
  HRESULT EncryptAndPost(const VEKUnicodeString& serviceUrl, const VEKUnicodeString& casUrl,
                         const VEKUnicodeString& payload, FunctionType_t type);
  HRESULT PostFunction(const VEKUnicodeString& serviceUrl, const VEKUnicodeString& ticket, const char* cipher,
                       FunctionType_t type);
  HRESULT DecodeJSONGetVersion(const char* reply);
  HRESULT DecodeJSONIsDaemonBusy(const char* reply);
  HRESULT DecodeJSONFunctionInstall(const char* reply);
  HRESULT DecodeJSONFunctionListInstall(const char* reply);
  HRESULT DecodeJSONFunctionSelfUpdate(const char* reply);

  VEKUnicodeString m_launcherUrl;
  VEKUnicodeString m_daemonVersion;
  VEKUnicodeString m_launcherVersion;
  QELSysAppUpgradeManagerInfo m_launcherInfo;
  QELSysJSONObject m_instVarData;
  QELSysJSONObject m_uninstVarData;
  UpdateInstruction_t m_updateInstruction;
  VEKUnicodeString m_installId;
  VEKUnicodeString m_osds;
  bool m_givenUrl;
  bool m_givenUrlTried;
};

// Install data. The description from "..\InstallData\registry.json" beside an installation
// folder (VEKInstallPath), else from the installer's keys of the machine hive (read only):
// S_OK; E_INVALIDARG for a null description; 0x803D0000 for a file not in the expected form;
// 0x80070002 when neither is found (with QEL_ZORL_CHECK_UPDATE_NOREGISTRYFALLBACK defined, the
// file's own failure and no key read).
VEK_API HRESULT QELSysAppUpgradeToolsGetAppData(QELSysAppUpgradeParamCheck* description, bool strip);
// The install data file parsed into value: the parse result; 0x80070002 when not found; the file
// layer's code when it cannot be opened or read (an empty file: success, value null).
VEK_API HRESULT QELSysAppUpgradeToolsGetRegistryJson(QELSysJSONValue& value);
// The "prd" list of the install data file: S_OK; E_FAIL without a readable file; 0x803D0000.
// With strip, "ABC.prd" becomes "ABC" (a name starting with "." stays whole).
VEK_API HRESULT QELSysAppUpgradeToolsGetPrdList(std::vector<VEKUnicodeString>& products, const bool& strip);

// Tools. Whether update checking is on for this process (worked out once, thread-safe), and of
// which kind.
VEK_API bool QELSysAppUpgradeToolsIsAppUpgradeActive();
VEK_API bool QELSysAppUpgradeToolsIsAppUpgradeActive(QELSysAppUpgradeCheckingType_t& type);
// The switches from bits 0 to 2 of QEL_ZORL_CHECK_UPDATE_ACCESSLOCKS (all off when unset). S_FALSE.
VEK_API HRESULT QELSysAppUpgradeToolsGetAccessLocks(QELSysAppUpgradeAccessLocks& locks, const VEKUnicodeString& unused);
// The app-registry URL: QEL_ZORL_CHECK_UPDATE_CORBELLE, the argument "CorbelleURL", or the tenant's;
// empty when none is known.
VEK_API VEKUnicodeString QELSysAppUpgradeToolsGetCorbelleUrl();
// GETs the pod description (QXDriveMediaPodReleaseIdUrl, else url + "/infos/build"): S_OK;
// E_INVALIDARG without a URL; 0x803D0011 for a status 500; 0x803D0010 when nothing answered;
// 0x803D0005 for the login page; 0x803D0000 for a reply without the three members; E_FAIL.
VEK_API HRESULT QELSysAppUpgradeToolsGetPodInfo(QELSysAppUpgradePodInfo& pod, const VEKUnicodeString& url);
// -1, 0 or 1 over the numeric fields between separators; a missing field counts as 0, so "1.2"
// equals "1.2.0".
VEK_API int QELSysAppUpgradeToolsCompareVersion(VEKUnicodeString first, VEKUnicodeString second,
                                                const VEKUnicodeString& separators);
// The client's last answer was a status 200 from the login service.
VEK_API bool QELSysAppUpgradeToolsCheckForLoginRedirect(VEKHttpClient& client);

// The cloud level check. For the description (the app-registry URL from the tools when it has
// none), filled from the install data: E_INVALIDARG for a null description or no URL; the install
// data's or QELSysAppUpgradeGetInfo's code.
VEK_API HRESULT QELSysAppUpgradeCheckForUpgrade(QELSysAppUpgradeInfo& level, QELSysAppUpgradeParamCheck* installation);
// The pod of the description's URL, then QELSysAppUpgradeGetInfoFull.
VEK_API HRESULT QELSysAppUpgradeGetInfo(QELSysAppUpgradeInfo& level, const QELSysAppUpgradeParamCheck& installation);
// Asks the pod's service for the current level: S_OK; E_INVALIDARG for an incomplete description
// or pod; E_FAIL when the service answered with an error; 0x803D0010 when it did not answer;
// 0x803D0005 for the login page; the reader's code.
VEK_API HRESULT QELSysAppUpgradeGetInfoFull(QELSysAppUpgradeInfo& level, const QELSysAppUpgradePodInfo& pod,
                                            const QELSysAppUpgradeParamCheck& installation);
// Reads a level check reply: the best-placed level of codeType, the instruction and the days
// remaining into level: S_OK; E_FAIL for a null text or an "error" text; 0x803D0000.
VEK_API HRESULT QELSysAppUpgradeParseJSONRpc(QELSysAppUpgradeInfo& level, const char* reply,
                                             const VEKUnicodeString& codeType);
