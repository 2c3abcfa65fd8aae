// The launcher's comeback over a same-user Unix datagram socket, the package directory and the
// installer setting.
#include "cloud/upgrade/launcher_comeback.h"

#include <string_view>
#include <thread>

#include <veksys/jsonreader.h>
#include <veksys/path.h>

#include "cloud/upgrade/upgrade_trace.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/path_map.h"
#include "platform/net/local_datagram.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"
#include "platform/system/user_info.h"

namespace vek::upgrade {

namespace {

// Waits for the launcher to report back after an install or self-update, and supplies the package
// directory and installer command. InitLauncherModification creates an event and starts a thread
// that reads datagrams from a local socket; one that ReadComebackDatagram accepts goes to
// CallbackLauncherConfig, which sets the event that WaitLauncherComeback waits on. The thread uses
// the event but does not own it, so the subscription has to be destroyed before the event is
// closed.
constexpr char kInstallerSetting[] = "QELSysAppUpgradeInstaller";
constexpr char kPackageDirectory[] = "QELSysUpgrade-";
constexpr int kDeliver = 1;

// Returns a view into the caller's text, not a copy. Removing '\r' lets lines that end in CR LF
// match as well.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Fields without '=' are skipped, and names and values must match in letter case. A repeated field
// overwrites the earlier result: "Task=2;Task=3" leaves task false, so the datagram is refused.
bool ReadComebackDatagram(const char* data, size_t size) {
  if (data == nullptr) return false;
  bool provider = false, id = false, task = false;
  std::string_view rest(data, size);
  while (!rest.empty()) {
    const size_t end = rest.find_first_of(";\n");
    const std::string_view field = rest.substr(0, end);
    // Without a further separator the rest becomes empty, which ends the loop after the last
    // field.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trimmed(field.substr(0, equals));
    const std::string_view value = Trimmed(field.substr(equals + 1));
    if (name == "Provider") provider = value == "Panorvia Launcher";
    else if (name == "EventID") id = value == "257";
    else if (name == "Task") task = value == "2";
  }
  return provider && id && task;
}

class ComebackSubscription {
 public:
  explicit ComebackSubscription(vek::platform::Handle event) : m_event(event) {}
  ~ComebackSubscription() {
    // Stop has to come before join, since the thread may be blocked in Receive, and Close after
    // it, so that the socket is not closed under a running Receive. The joinable test covers a
    // Start that failed before the thread existed.
    m_listener.Stop();
    if (m_thread.joinable()) m_thread.join();
    m_listener.Close();
  }
  bool Start(const std::string& path) {
    if (!m_listener.Open(path)) return false;
    m_thread = std::thread([this] { Listen(); });
    return true;
  }

 private:
  // Datagrams that do not match are dropped and listening goes on; any result other than a
  // datagram ends the thread. The callback's return value is ignored, so a failed delivery does
  // not stop the loop.
  void Listen() {
    std::string datagram;
    while (m_listener.Receive(datagram) == vek::platform::LocalDatagramListener::Received::Datagram)
      if (ReadComebackDatagram(datagram.data(), datagram.size())) CallbackLauncherConfig(kDeliver, m_event, nullptr);
  }

  vek::platform::Handle m_event;
  vek::platform::LocalDatagramListener m_listener;
  std::thread m_thread;
};

// Defined here because the header only declares ComebackSubscription, and delete needs the
// complete type to run its destructor.
void ComebackSubscriptionClose::operator()(ComebackSubscription* subscription) const { delete subscription; }

HRESULT InitLauncherModification(ComebackHandle& subscription, vek::platform::Handle& event) {
  // Ends an earlier listener first, so that its thread and socket are gone before a new one opens.
  subscription.reset();
  // Manual-reset and initially not set: a comeback that arrives before the wait begins keeps the
  // event set and is not lost.
  event = vek::platform::CreateEventObject(true, false);
  if (event == nullptr) {
    VEK_UPGRADE_ERROR("InitLauncherModification: failed to create comeback event");
    return E_FAIL;
  }
  const std::string path = ComebackSocketPath();
  auto listener = std::make_unique<ComebackSubscription>(event);
  if (!path.empty() && listener->Start(path)) {
    subscription.reset(listener.release());
    return S_OK;
  }
  if (path.empty()) VEK_UPGRADE_ERROR("InitLauncherModification: failed to find channel");
  else VEK_UPGRADE_ERROR("InitLauncherModification: failed with %lu", static_cast<unsigned long>(vek::platform::GetLastError()));
  // The listener goes before the event it refers to, and only after the error line, because
  // tearing it down could change the last error.
  listener.reset();
  if (!vek::platform::CloseHandleObject(event))
    VEK_UPGRADE_ERROR("InitLauncherModification: failed to close event handle");
  event = nullptr;
  return E_FAIL;
}

DWORD CallbackLauncherConfig(int action, void* context, const void*) {
  if (action != kDeliver) {
    VEK_UPGRADE_ERROR("CallbackLauncherConfig: incorrect action type (%i)", action);
    return 0xFFFFFFFFu;
  }
  if (context == nullptr) {
    VEK_UPGRADE_ERROR("CallbackLauncherConfig: no context (i.e. no event to sent about Launcher comeback)");
    return 0xFFFFFFFFu;
  }
  // The event stays set, so further comebacks change nothing.
  if (!vek::platform::SetEventObject(static_cast<vek::platform::Handle>(context))) {
    VEK_UPGRADE_ERROR("CallbackLauncherConfig: failed send comeback event");
    return 0xFFFFFFFFu;
  }
  VEK_UPGRADE_INFO("CallbackLauncherConfig: Launcher comeback");
  return 0;
}

// Does not reset the event: once it is set, another wait on it returns S_OK at once. A new cycle
// gets a fresh event from InitLauncherModification.
HRESULT WaitLauncherComeback(vek::platform::Handle event, DWORD timeoutMs) {
  const DWORD waited = vek::platform::WaitForObject(event, timeoutMs);
  if (waited == vek::platform::WAIT_OBJECT_0) return S_OK;
  if (waited == vek::platform::WAIT_TIMEOUT) {
    VEK_UPGRADE_ERROR("WaitLauncherComeback: Launcher did not came back in time");
    return static_cast<HRESULT>(0x800F0239);
  }
  if (waited == vek::platform::WAIT_FAILED)
    VEK_UPGRADE_ERROR("WaitLauncherComeback: failed with %lu", static_cast<unsigned long>(vek::platform::GetLastError()));
  else
    VEK_UPGRADE_ERROR("WaitLauncherComeback: failed with unexpected %lu", static_cast<unsigned long>(waited));
  return E_FAIL;
}

std::string ComebackSocketPath() {
  std::string directory = vek::platform::UserRuntimeDirectory();
  if (directory.empty()) {
    const std::string private_ = PackageDirectory();
    if (private_.empty()) return {};
    vek::platform::NativePath native;
    // The package directory comes in Windows form, while the socket needs a native path; the
    // run-time directory is used without mapping.
    if (vek::platform::MapPath(private_, native) != 0) return {};
    directory = native.path;
  }
  return directory + "/" + kComebackName;
}

std::string PackageDirectory() {
  QELSysPath temp;
  if (FAILED(QELSysPath::getTempDirectory(temp))) return {};
  std::string base = Utf8(temp.ToString());
  while (base.size() > 1 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  // The user id keeps users of a shared temporary directory apart: a base of "C:\Temp\" and id
  // 1000 give "C:\Temp\QELSysUpgrade-1000".
  const std::string path = base + "\\" + kPackageDirectory + std::to_string(vek::platform::EffectiveUserId());
  if (!vek::platform::CreatePrivateDirectory(path)) {
    VEK_UPGRADE_ERROR("Launcher package directory %s refused (%lu)", path.c_str(),
                      static_cast<unsigned long>(vek::platform::GetLastError()));
    return {};
  }
  return path;
}

std::vector<std::string> InstallerCommand() {
  std::string setting;
  if (!vek::platform::GetEnvironmentValue(kInstallerSetting, &setting) || setting.empty()) return {};
  QELSysJSONValue root;
  QELSysJSON parser;
  if (FAILED(parser.Load(root, setting.c_str())) || !root.IsArray()) return {};
  std::vector<std::string> command;
  for (QELSysJSONValue* item = root.ToArray().Begin(); item != root.ToArray().End(); ++item) {
    // One element that is not a string discards the whole command, so a shortened argument list is
    // never returned.
    if (!item->IsString()) return {};
    command.push_back(Utf8(item->ToString(true)));
  }
  // Only the program must not be empty: ["setup", ""] is returned with its empty argument, ["",
  // "-x"] gives nothing.
  if (!command.empty() && command.front().empty()) return {};
  return command;
}

// One object for the whole process, handed out by reference, so a change applies to later readers
// too. Access is not locked; change it before waits start on other threads.
ComebackTimeouts& LauncherComebackTimeouts() {
  static ComebackTimeouts timeouts;
  return timeouts;
}

}  // namespace vek::upgrade
