// The launcher's own update: the cloud's offer, the package download and install, the daemon's
// self-update, and the comeback wait that follows both.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <veksys/appupgrade.h>
#include <veksys/digest.h>
#include <veksys/httpclient.h>
#include <veksys/jsonreader.h>
#include <veksys/startprocess.h>

#include "cloud/upgrade/launcher_comeback.h"
#include "cloud/upgrade/upgrade_request.h"
#include "cloud/upgrade/upgrade_trace.h"
#include "http/client/body_to_file.h"
#include "platform/fs/confined_names.h"
#include "platform/fs/file_io.h"
#include "platform/fs/path_map.h"
#include "platform/system/environ.h"

using namespace vek::upgrade;

namespace {

// The piece size handed to DownloadBodyToFile. FileDigest reads the file back with its own
// 16384-byte buffer and the digest does not depend on how the bytes are cut up, so the two sizes
// can change independently.
constexpr int kPieceSize = 4096;
constexpr int kPackageNames = 5;

// Index 0 gives PanorviaLauncher.msi, index 1 PanorviaLauncher1.msi, and index 4
// PanorviaLauncher4.msi, the last one Create tries while kPackageNames is 5.
std::string PackageName(int index) {
  return "PanorviaLauncher" + (index == 0 ? std::string() : std::to_string(index)) + ".msi";
}

// The offer's MD5 as 32 hexadecimal digits of the file's content read back from fd.
bool FileDigest(int fd, std::string& hex, long long& size) {
  void* hash = nullptr;
  if (FAILED(QELSysHash_Init(0, &hash))) return false;
  // size is both the byte count and the offset of the next read, so hashing starts at the
  // beginning of the file wherever the download left the descriptor. With full reads a 40000-byte
  // file is read at offsets 0, 16384 and 32768, then at 40000, where nothing is left.
  size = 0;
  char buffer[16384];
  for (;;) {
    size_t done = 0;
    // The digest of a partly read file says nothing about the package, so what Final returns here
    // is freed unread and hex stays untouched.
    if (vek::platform::ReadFully(fd, buffer, sizeof buffer, size, &done) != 0) {
      unsigned char* digest = nullptr;
      uint32_t length = 0;
      QELSysHash_Final(&hash, &digest, &length);
      std::free(digest);
      return false;
    }
    // No error and no bytes means the end of the file. An empty file leaves here on the first pass
    // and still succeeds with size 0, so it is up to the caller to compare the size.
    if (done == 0) break;
    if (FAILED(QELSysHash_Update(&hash, buffer, static_cast<uint32_t>(done)))) return false;
    size += static_cast<long long>(done);
  }
  unsigned char* digest = nullptr;
  uint32_t length = 0;
  if (FAILED(QELSysHash_Final(&hash, &digest, &length))) return false;
  hex.clear();
  // Room for two digits and the terminating null. The digest bytes are unsigned, so a byte such as
  // 0x0a prints as "0a" and a high one is not sign-extended; the 16 bytes of an MD5 become 32
  // characters.
  char two[3];
  for (uint32_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  std::free(digest);
  return true;
}

// Folds ASCII letters only and so does not depend on the locale. FileDigest writes lower-case
// digits while the offer may use either case. The length test comes first, which keeps b[i] within
// range.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The package in the user's private directory: created under the first free name of five, our
// stale file of that name removed first; removed again when the object goes.
class PackageFile {
 public:
  // m_name is set only once Create has opened the file, so an object whose Create failed removes
  // nothing here. The removal goes through m_directory, which as a member is still alive while
  // this body runs.
  ~PackageFile() {
    if (m_fd >= 0) vek::platform::CloseFileHandle(m_fd);
    if (!m_name.empty()) m_directory.RemoveFile(std::string_view(m_name));
  }
  bool Create() {
    m_directoryPath = PackageDirectory();
    if (m_directoryPath.empty() || FAILED(m_directory.Open(m_directoryPath))) return false;
    for (int i = 0; i < kPackageNames; ++i) {
      const std::string name = PackageName(i);
      // Only a file or link of ours goes; a directory (S_FALSE) keeps the name taken.
      m_directory.RemoveFile(std::string_view(name));
      HRESULT opened = S_OK;
      // O_EXCL makes the open fail if anything still holds the name after the removal, and
      // O_NOFOLLOW refuses a link, so the descriptor belongs to a file made by this call. It is
      // opened for reading as well as writing because FileDigest reads back through the same
      // descriptor that took the download.
      m_fd = m_directory.OpenFile(std::string_view(name), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, false, &opened);
      if (m_fd >= 0) {
        m_name = name;
        return true;
      }
    }
    return false;
  }
  int Descriptor() const { return m_fd; }
  // The Linux path the installer is given.
  std::string NativePath() const {
    vek::platform::NativePath native;
    // An unmappable path comes back as an empty string, which RunInstaller turns into
    // kInstallerFailed without starting a process.
    if (vek::platform::MapPath(m_directoryPath + "\\" + m_name, native) != 0) return {};
    return native.path;
  }

 private:
  std::string m_directoryPath;
  vek::platform::ConfinedDirectory m_directory;
  std::string m_name;
  int m_fd = -1;
};

// Reads the body in pieces into the package: S_OK or E_FAIL (with its error line).
HRESULT DownloadInto(VEKHttpClient& client, int fd) {
  int got = 0;
  switch (vek::http::DownloadBodyToFile(client, fd, kPieceSize, &got)) {
    case vek::http::BodyToFile::kDone:
      return S_OK;
    case vek::http::BodyToFile::kReadFailed:
      VEK_UPGRADE_ERROR("Download chunck of Launcher failed (%d)", got);
      return E_FAIL;
    // Leaves the switch for the shared error line below it. That line logs E_ABORT, while the
    // caller receives E_FAIL as it does for a failed read.
    case vek::http::BodyToFile::kWriteFailed:
      break;
  }
  VEK_UPGRADE_ERROR("Download of Launcher failed about file writting (%d)", static_cast<int>(E_ABORT));
  return E_FAIL;
}

// Runs the installer command with the package path last and waits for it.
HRESULT RunInstaller(const std::string& package) {
  const std::vector<std::string> command = InstallerCommand();
  // command[0] is used below, so an empty command has to stop here; an empty package is
  // NativePath's way of reporting that the path could not be mapped.
  if (command.empty() || package.empty()) {
    VEK_UPGRADE_ERROR("Launcher MSI failed because the user refused the UAC");
    return kInstallerFailed;
  }
  std::vector<VEKUnicodeString> arguments;
  // Element 0 is the program itself, so the arguments start at 1. A command of two elements
  // therefore runs the first with two arguments: the second element, then the package.
  for (size_t i = 1; i < command.size(); ++i) arguments.push_back(FromUtf8(command[i]));
  arguments.push_back(FromUtf8(package));
  int processId = 0, exitStatus = 0;
  const VEKLibStatus started =
      VEKStartProcessEx(FromUtf8(command[0]), static_cast<int>(arguments.size()), arguments.data(), VEKLibWaitProcess,
                        &processId, &exitStatus, nullptr);
  // An exit status of -99 is handled like a process that could not be started, and is tested
  // before the general nonzero case so that it gets this message. Both cases return the same code.
  if (started == VEKLibError || exitStatus == -99) {
    VEK_UPGRADE_ERROR("Launcher MSI failed because the user refused the UAC");
    return kInstallerFailed;
  }
  if (exitStatus != 0) {
    VEK_UPGRADE_ERROR("Launcher MSI failed due to %i", exitStatus);
    return kInstallerFailed;
  }
  return S_OK;
}

}  // namespace

// The callback is optional, so the flows can report each stage without testing for it themselves.
void QELSysAppUpgradeManager::NotifyProgress(const QELSysUpgradeParamAction& action, UpgradeProgress_t progress) {
  if (action.m_progress != nullptr) action.m_progress(progress, 0, action.m_context);
}

// For callers that do not need the pod: it is looked up all the same, then dropped.
HRESULT QELSysAppUpgradeManager::CheckLauncherUpdate(const VEKUnicodeString& url, UpdateInstruction_t& instruction) {
  QELSysAppUpgradePodInfo pod;
  return CheckLauncherUpdate(url, instruction, pod);
}

// Looks up the pod for url, posts a check request to its web service and lets
// DecodeJSONLauncherCheck turn the reply into an instruction. On success pod is filled for the
// caller to reuse, and the offer is left in m_launcherInfo for a later install or self-update.
HRESULT QELSysAppUpgradeManager::CheckLauncherUpdate(const VEKUnicodeString& url, UpdateInstruction_t& instruction,
                                                     QELSysAppUpgradePodInfo& pod) {
  if (url.IsEmpty()) return E_FAIL;
  const HRESULT podResult = QELSysAppUpgradeToolsGetPodInfo(pod, url);
  if (FAILED(podResult)) return podResult;

  QELSysJSONObject params;
  params.Add(QELSysJSONPair("refine", pod.m_clusterId, true));
  // This one answer selects both the shape of params and the method name further down; the two
  // have to change together.
  const bool v3 = vek::platform::GetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_RESOURCESV3");
  if (v3) {
    QELSysJSONArray tags;
    QELSysJSONValue tag;
    tag.Set("qx6w:what/dpzqr:category/PanorviaLauncher", true);
    tags.Add(tag);
    tag.Set("qx6w:what/dpzqr:os/Win64", true);
    tags.Add(tag);
    params.Add(QELSysJSONPair("tag", QELSysJSONValue(tags)));
  } else {
    params.Add(QELSysJSONPair("type", "PanorviaLauncher.msi", true));
  }
  QELSysJSONObject request;
  request.Add(QELSysJSONPair("id", static_cast<__int64>(url.ComputeHashKey())));
  request.Add(QELSysJSONPair("method", v3 ? "ResourcesV3::check" : "ResourcesV2::check", true));
  request.Add(QELSysJSONPair("params", QELSysJSONValue(params)));
  VEKUnicodeString text;
  request.SaveAsJSON(text, false, VEKUnicodeString(""));

  VEKHttpClient client;
  const UpgradeReply reply = UpgradePost(client, Utf8(pod.m_webServiceUrl), Utf8(text));
  if (!reply.Answered()) return E_FAIL;
  // Tested before decoding, so that being sent to a login page is reported as denied access and
  // not as a malformed reply.
  if (QELSysAppUpgradeToolsCheckForLoginRedirect(client)) return kEndpointAccessDenied;
  return DecodeJSONLauncherCheck(reply.body.c_str(), instruction);
}

// Each field goes into m_launcherInfo as soon as its type is checked, so a reply that fails
// halfway leaves the earlier fields new and the later ones as they were. m_updateInstruction
// changes only at the very end, while instruction reads Unknown after any failure.
HRESULT QELSysAppUpgradeManager::DecodeJSONLauncherCheck(const char* text, UpdateInstruction_t& instruction) {
  instruction = UpdateInstructionUnknown;
  if (text == nullptr) return E_FAIL;
  RpcReply reply;
  const HRESULT read = reply.Read(text);
  if (read == E_FAIL) VEK_UPGRADE_ERROR("jsonrpc about Launcher error: %s", Utf8(reply.Error().ToString(true)).c_str());
  if (read != S_OK) return read;
  QELSysJSONValue& result = reply.Result();
  QELSysJSONValue& version = result["version"];
  if (!version.IsString()) return kInvalidFormat;
  m_launcherInfo.m_version = version.ToString(true);
  QELSysJSONValue& url = result["url"];
  if (!url.IsString()) return kInvalidFormat;
  m_launcherInfo.m_url = url.ToString(true);
  QELSysJSONValue& md5 = result["md5"];
  if (!md5.IsString()) return kInvalidFormat;
  m_launcherInfo.m_md5 = md5.ToString(true);
  QELSysJSONValue& size = result["size"];
  if (!size.IsInteger()) return kInvalidFormat;
  m_launcherInfo.m_size = static_cast<long long>(size.ToInteger());
  QELSysJSONValue& options = result["options"];
  // Absent or null options, or an absent or null forceUpdate, mean the update is not forced. A
  // value of another type makes the whole reply invalid.
  bool force = false;
  if (options.IsObject()) {
    QELSysJSONValue& forceUpdate = options["forceUpdate"];
    if (forceUpdate.IsBoolean()) force = forceUpdate.ToBoolean();
    else if (!forceUpdate.IsNull()) return kInvalidFormat;
  } else if (!options.IsNull()) {
    return kInvalidFormat;
  }
  // A launcher at 2.5 offered 2.6 gets Available, or Mandatory when forceUpdate is true. An equal
  // or newer launcher is up to date, whatever forceUpdate says.
  const int compared = QELSysAppUpgradeToolsCompareVersion(m_launcherVersion, m_launcherInfo.m_version, ".");
  const UpdateInstruction_t decided =
      compared < 0 ? (force ? UpdateInstructionMandatory : UpdateInstructionAvailable) : UpdateInstructionUpToDate;
  // Kept in the manager because UpgradeLauncher tests this member, not the caller's copy, before
  // it acts.
  m_updateInstruction = decided;
  instruction = decided;
  return S_OK;
}

HRESULT QELSysAppUpgradeManager::BuildJSONLauncherSelfUpdate(VEKUnicodeString& output,
                                                             QELSysAppUpgradeManagerInfo offer) {
  // The daemon is told where the package is and how to check it, so an offer lacking any of the
  // three is refused before a body is built.
  if (offer.m_url.IsEmpty() || offer.m_md5.IsEmpty() || offer.m_size == 0) return E_INVALIDARG;
  QELSysJSONObject params;
  params.Add(QELSysJSONPair("url", offer.m_url, true));
  params.Add(QELSysJSONPair("hash", offer.m_md5, true));
  params.Add(QELSysJSONPair("size", static_cast<__int64>(offer.m_size)));
  params.Add(QELSysJSONPair("ws", QELSysJSONValue()));
  params.Add(QELSysJSONPair("path", QELSysJSONValue()));
  QELSysJSONObject body;
  body.Add(QELSysJSONPair("functionName", "selfUpdate", true));
  body.Add(QELSysJSONPair("params", QELSysJSONValue(params)));
  return body.SaveAsJSON(output, false, VEKUnicodeString(""));
}

HRESULT QELSysAppUpgradeManager::InstallLauncher(const QELSysUpgradeParamAction& action,
                                                 const QELSysAppUpgradeParamCheck& installation,
                                                 QELSysAppUpgradePodInfo& pod) {
  // Tested first because CheckLauncherUpdate below overwrites m_updateInstruction with its own
  // decision.
  if (m_updateInstruction != UpdateInstructionNotFound) return E_FAIL;
  UpdateInstruction_t offered = UpdateInstructionUnknown;
  HRESULT result = CheckLauncherUpdate(installation.m_corbelleUrl, offered, pod);
  if (FAILED(result)) return result;
  // Declared at function level so that the file outlives the installer run and the comeback wait,
  // and is removed on every way out.
  PackageFile package;
  NotifyProgress(action, UpgradeProgressLauncherDownloadStart);

  VEKHttpClient client;
  if (UpgradeGetInPieces(client, Utf8(m_launcherInfo.m_url)) != 0) {
    NotifyProgress(action, UpgradeProgressLauncherDownloadEnd);
    return E_FAIL;
  }
  // With m_givenUrl set the response body is not read and no installer is started; only the
  // subscription and the comeback wait below remain.
  const bool given = m_givenUrl;
  if (!given) {
    // Nothing runs that is not the offer, byte for byte, in a file only this user could write.
    if (!package.Create()) {
      VEK_UPGRADE_ERROR("Launcher package file cannot be created");
      NotifyProgress(action, UpgradeProgressLauncherDownloadEnd);
      return E_FAIL;
    }
    std::string digest;
    long long size = 0;
    if (FAILED(DownloadInto(client, package.Descriptor())) || !FileDigest(package.Descriptor(), digest, size)) {
      NotifyProgress(action, UpgradeProgressLauncherDownloadEnd);
      return E_FAIL;
    }
    // Both values come from the file as read back from disk, so a short or damaged write is caught
    // as well as a wrong download.
    if (size != m_launcherInfo.m_size || !SameIgnoringCase(digest, Utf8(m_launcherInfo.m_md5))) {
      VEK_UPGRADE_ERROR("Launcher package does not match the offer (size %lli, MD5 %s)", size, digest.c_str());
      NotifyProgress(action, UpgradeProgressLauncherDownloadEnd);
      return E_FAIL;
    }
  }
  NotifyProgress(action, UpgradeProgressLauncherDownloadEnd);

  ComebackHandle subscription;
  vek::platform::Handle event = nullptr;
  // Set up before the installer starts, so that a launcher coming back while the installer is
  // still running is not missed.
  result = InitLauncherModification(subscription, event);
  if (FAILED(result)) return result;
  NotifyProgress(action, UpgradeProgressLauncherInstallerRun);
  if (!given) result = RunInstaller(package.NativePath());
  if (SUCCEEDED(result)) result = WaitLauncherComeback(event, LauncherComebackTimeouts().install);
  NotifyProgress(action, UpgradeProgressLauncherInstallEnd);
  // The subscription goes first, so that it no longer exists when the event handle is closed.
  subscription.reset();
  vek::platform::CloseHandleObject(event);
  return result;
}

// Has the running daemon update itself from the offer in m_launcherInfo, so a successful
// CheckLauncherUpdate must come first. The order is: build the body, make sure the daemon is idle,
// subscribe, post, wait. The end notification is sent on failure too.
HRESULT QELSysAppUpgradeManager::UpgradeLauncher(const QELSysUpgradeParamAction& action,
                                                 const QELSysAppUpgradeParamCheck& installation) {
  if (m_updateInstruction != UpdateInstructionAvailable && m_updateInstruction != UpdateInstructionMandatory)
    return E_FAIL;
  NotifyProgress(action, UpgradeProgressLauncherSelfUpdateStart);
  VEKUnicodeString body;
  HRESULT result = BuildJSONLauncherSelfUpdate(body, m_launcherInfo);
  if (SUCCEEDED(result)) {
    result = CheckLauncher(BasicPostIsDaemonBusy);
    // The busy query answers S_OK for busy and S_FALSE for idle. Both count as success to
    // SUCCEEDED, so they are translated here into a failure and a plain S_OK.
    if (result == S_OK) result = kEndpointTooBusy;
    else if (result == S_FALSE) result = S_OK;
  }
  if (SUCCEEDED(result)) {
    ComebackHandle subscription;
    vek::platform::Handle event = nullptr;
    result = InitLauncherModification(subscription, event);
    if (SUCCEEDED(result)) {
      result = EncryptAndPost(installation.m_corbelleUrl, action.m_casUrl, body, FunctionSelfUpdate);
      if (SUCCEEDED(result)) result = WaitLauncherComeback(event, LauncherComebackTimeouts().selfUpdate);
      subscription.reset();
      vek::platform::CloseHandleObject(event);
    }
  }
  NotifyProgress(action, UpgradeProgressLauncherSelfUpdateEnd);
  return result;
}
