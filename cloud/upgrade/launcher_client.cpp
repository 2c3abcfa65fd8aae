// The launcher daemon client: the manager's state, finding the daemon, its basic requests and the
// enciphered function post.
#include <cstdint>
#include <string>

#include <veksys/appupgrade.h>
#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>
#include <veksys/sockets.h>
#include <veksys/webpanel.h>

#include "cloud/upgrade/transient_ticket.h"
#include "cloud/upgrade/upgrade_request.h"
#include "cloud/upgrade/upgrade_trace.h"
#include "http/client/hub_check.h"
#include "platform/net/peer_user.h"
#include "platform/system/environ.h"

using namespace vek::upgrade;

namespace {

// Finds a launcher daemon that answers, keeps its address in the manager and posts requests to it.
// Init settles m_launcherUrl through CheckLauncherPort and then asks that address for its version.
// EncryptAndPost has the service encipher the payload, gets a transient ticket and passes both to
// PostFunction, which posts them to the daemon and hands the reply to the decoder for the function
// type. PostFunction refuses to run without m_launcherUrl and m_daemonVersion; Reset empties both,
// so nothing can be posted after it until they are filled again.
constexpr unsigned kLoopbackPorts[] = {20250, 33150, 40550};
constexpr unsigned kPublicPorts[] = {20300, 33200, 40600};
constexpr char kLoopbackBase[] = "http://127.0.0.1:";
constexpr char kNativeApp[] = "NATIVE_APP";
// A media install may take minutes before the daemon answers.
constexpr uint32_t kInstallReceiveTimeoutMs = 300000;

// Settings of this library without a default: the host of the launcher's public HTTPS endpoint
// (unset: not probed) and the build numbers that follow "NATIVE_APP" in a function's body.
constexpr char kLauncherHostSetting[] = "QELSysAppUpgradeLauncherHost";
constexpr char kGenerationSetting[] = "QELSysAppUpgradeNativeAppGeneration";
constexpr char kReleaseSetting[] = "QELSysAppUpgradeNativeAppRelease";
// Passed as the default when a build number is read, so that PostFunction can tell an absent
// setting from a number; 0 stays usable as a real value.
constexpr unsigned long long kUnset = ~0ull;

// Looks at the result alone and not at the reply's body, so an answer here does not yet prove that
// a launcher is behind the address.
bool ProbeAnswers(const std::string& url) {
  VEKHttpClient client;
  return UpgradeGet(client, url, 1).result == 0;
}

// The daemon's address as the URL gives it: scheme, host and port.
struct DaemonAddress {
  bool https = false;
  std::string host;
  unsigned port = 0;
  bool Read(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const std::string name = url.substr(0, scheme);
    https = name == "https";
    if (!https && name != "http") return false;
    std::string rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    // The last colon is taken because an IPv6 host has colons of its own: "[::1]:20250" splits
    // into "[::1]" and "20250", and the brackets are then dropped to leave "::1".
    const size_t colon = rest.rfind(':');
    host = colon == std::string::npos ? rest : rest.substr(0, colon);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    port = https ? 443 : 80;
    if (colon != std::string::npos) {
      const std::string digits = rest.substr(colon + 1);
      // At most five digits get through, so std::stoul can neither throw nor overflow; a value
      // such as 99999 still passes here and is refused by the range check at the end.
      if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
      port = static_cast<unsigned>(std::stoul(digits));
    }
    return !host.empty() && port > 0 && port < 65536;
  }
};

// The transient ticket goes to the TLS-checked endpoint, or to a daemon on the loopback address
// whose listening socket is this user's (the communication hub's check); to no one else.
bool DaemonMayTakeTicket(const DaemonAddress& address) {
  if (address.https) return true;
  VEKSockets socket;
  // The connection serves only the check and is closed at once; the function is posted later over
  // a connection of its own, which OwnDaemonPort covers.
  const HRESULT own = vek::http::ConnectToOwnHub(socket, static_cast<unsigned short>(address.port),
                                                 address.host.c_str());
  socket.Close();
  return own == S_OK;
}

// While the function goes out, the HTTP layers check the POST's own connection as the hub's: a
// listener of another user that took the port after the check above gets nothing.
class OwnDaemonPort {
 public:
  // Port 0 marks an https address, for which nothing is held and nothing released. Copying is
  // deleted because a second object would release the same port twice.
  explicit OwnDaemonPort(const DaemonAddress& address) : m_port(address.https ? 0 : static_cast<int>(address.port)) {
    if (m_port != 0) vek::platform::HoldOwnServerPort(m_port);
  }
  ~OwnDaemonPort() {
    if (m_port != 0) vek::platform::ReleaseOwnServerPort(m_port);
  }
  OwnDaemonPort(const OwnDaemonPort&) = delete;
  OwnDaemonPort& operator=(const OwnDaemonPort&) = delete;

 private:
  int m_port;
};

}  // namespace

HRESULT vek::upgrade::GetTransientTicket(const VEKUnicodeString& casUrl, VEKUnicodeString& ticket) {
  if (casUrl.IsEmpty()) return E_INVALIDARG;
  WebLogonPanel panel(true);
  return panel.GetTransientCASTGC(VEKUnicodeString(""), ticket, casUrl, 0);
}

QELSysAppUpgradeManager::QELSysAppUpgradeManager()
    : m_updateInstruction(UpdateInstructionUnknown), m_givenUrl(false), m_givenUrlTried(false) {
  UpgradeTrace();
  Reset();
}

// The delegated constructor runs first and its Reset clears the URL and the flag, so both have to
// be set afterwards.
QELSysAppUpgradeManager::QELSysAppUpgradeManager(VEKUnicodeString url) : QELSysAppUpgradeManager() {
  m_launcherUrl = url;
  m_givenUrl = true;
}

QELSysAppUpgradeManager::~QELSysAppUpgradeManager() = default;

// Also drops a URL given to the constructor together with its flags; from then on the manager
// behaves as one that was built without a URL.
void QELSysAppUpgradeManager::Reset() {
  m_launcherUrl = VEKUnicodeString();
  m_daemonVersion = VEKUnicodeString();
  m_launcherVersion = VEKUnicodeString();
  m_launcherInfo.m_version = VEKUnicodeString();
  m_launcherInfo.m_md5 = VEKUnicodeString();
  m_launcherInfo.m_url = VEKUnicodeString();
  m_launcherInfo.m_size = 0;
  m_instVarData = QELSysJSONObject();
  m_uninstVarData = QELSysJSONObject();
  m_updateInstruction = UpdateInstructionUnknown;
  m_installId = VEKUnicodeString();
  m_osds = VEKUnicodeString();
  m_givenUrl = false;
  m_givenUrlTried = false;
}

HRESULT QELSysAppUpgradeManager::Init() {
  HRESULT result = CheckLauncherPort();
  // S_FALSE, returned for an address newly found by probing, counts as success here, so the
  // version is requested for it as well.
  if (SUCCEEDED(result)) result = CheckLauncher(BasicPostGetVersion);
  return result;
}

// S_OK means that the address already held still answers, S_FALSE that a new one was found and
// stored. The search takes the first port that answers, loopback before public, in the order of
// the tables.
HRESULT QELSysAppUpgradeManager::CheckLauncherPort() {
  if (!m_launcherUrl.IsEmpty()) {
    if (ProbeAnswers(Utf8(m_launcherUrl))) return S_OK;
    // The first failure of a given URL is reported without a search, and the URL is kept. A later
    // call that fails again falls through to Reset and the normal search.
    if (m_givenUrl && !m_givenUrlTried) {
      m_givenUrlTried = true;
      m_updateInstruction = UpdateInstructionNotFound;
      VEK_UPGRADE_WARNING("Could NOT retrieve Launcher port%s", " (for testing purpose)");
      return kEndpointNotFound;
    }
    Reset();
  }
  // When this variable is found the loopback ports are skipped and only the public endpoint is
  // probed; its value is not read.
  if (!vek::platform::GetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_LAUNCHERHTTP")) {
    for (unsigned port : kLoopbackPorts) {
      const std::string url = kLoopbackBase + std::to_string(port);
      if (ProbeAnswers(url)) {
        m_launcherUrl = FromUtf8(url);
        return S_FALSE;
      }
    }
  }
  std::string host;
  if (vek::platform::GetEnvironmentValue(kLauncherHostSetting, &host) && !host.empty()) {
    for (unsigned port : kPublicPorts) {
      const std::string url = "https://" + host + ":" + std::to_string(port);
      if (ProbeAnswers(url)) {
        m_launcherUrl = FromUtf8(url);
        return S_FALSE;
      }
    }
  }
  m_updateInstruction = UpdateInstructionNotFound;
  VEK_UPGRADE_WARNING("Could NOT retrieve Launcher port%s", "");
  return kEndpointNotFound;
}

HRESULT QELSysAppUpgradeManager::CheckLauncher(BasicPostType_t type) {
  if (m_launcherUrl.IsEmpty()) return E_FAIL;
  // The path starts with a slash and is appended as it is, which fits the probed addresses, stored
  // without a trailing one. Any type other than BasicPostGetVersion asks whether the daemon is
  // busy.
  const std::string path = type == BasicPostGetVersion ? "/getVersion" : "/isDaemonBusy";
  VEKHttpClient client;
  const UpgradeReply reply =
      UpgradePost(client, Utf8(m_launcherUrl) + path, std::string("quivenId=") + kNativeApp);
  if (!reply.Answered()) return E_FAIL;
  return type == BasicPostGetVersion ? DecodeJSONGetVersion(reply.body.c_str())
                                     : DecodeJSONIsDaemonBusy(reply.body.c_str());
}

// The order matters: the ticket is requested only once the service has enciphered the payload and
// has not redirected to a login, so a failure before that costs no ticket. The daemon is contacted
// last.
HRESULT QELSysAppUpgradeManager::EncryptAndPost(const VEKUnicodeString& serviceUrl, const VEKUnicodeString& casUrl,
                                                const VEKUnicodeString& payload, FunctionType_t type) {
  if (serviceUrl.IsEmpty() || payload.IsEmpty()) return E_FAIL;
  // The peers read the payload as it stands: it is not encoded.
  VEKHttpClient client;
  const UpgradeReply cipher =
      UpgradePost(client, Utf8(serviceUrl) + "/security/encrypt", "value=" + Utf8(payload));
  if (!cipher.Answered()) return E_FAIL;
  if (QELSysAppUpgradeToolsCheckForLoginRedirect(client)) return kEndpointAccessDenied;
  VEKUnicodeString ticket;
  const HRESULT got = GetTransientTicket(casUrl, ticket);
  if (FAILED(got)) return got;
  return PostFunction(serviceUrl, ticket, cipher.body.c_str(), type);
}

HRESULT QELSysAppUpgradeManager::PostFunction(const VEKUnicodeString& serviceUrl, const VEKUnicodeString& ticket,
                                              const char* cipher, FunctionType_t type) {
  // An empty version means that no version request has succeeded since the last Reset.
  if (m_launcherUrl.IsEmpty() || m_daemonVersion.IsEmpty() || cipher == nullptr) return E_FAIL;
  DaemonAddress address;
  // Done before the body is built, so that an address which cannot be parsed or is not this user's
  // never gets the ticket.
  if (!address.Read(Utf8(m_launcherUrl)) || !DaemonMayTakeTicket(address)) {
    VEK_UPGRADE_ERROR("Launcher at %s is not this user's: nothing sent", Utf8(m_launcherUrl).c_str());
    return E_ACCESSDENIED;
  }
  const unsigned long long generation = vek::platform::EnvironmentCount(kGenerationSetting, kUnset);
  const unsigned long long release = vek::platform::EnvironmentCount(kReleaseSetting, kUnset);
  if (generation == kUnset || release == kUnset) {
    VEK_UPGRADE_ERROR("%s and %s are not set: no function sent", kGenerationSetting, kReleaseSetting);
    return E_FAIL;
  }
  // With generation 7 and release 2 the body begins "quivenId=NATIVE_APP7-2-0&version=". The
  // daemon receives the cipher together with the service's decrypt address and the ticket, not the
  // plain payload.
  const std::string body = std::string("quivenId=") + kNativeApp + std::to_string(generation) + "-" +
                           std::to_string(release) + "-0" + "&version=" + Utf8(m_daemonVersion) + "&" +
                           "xzqr_transient_auth_url" + "=" + Utf8(ticket) + "&cryptws=" + Utf8(serviceUrl) +
                           "/security/decrypt" + "&arg=" + cipher;
  // Declared before the client, so it is destroyed after it: the port stays held for as long as
  // the client exists, on every return path.
  const OwnDaemonPort held(address);
  VEKHttpClient client;
  if (type == FunctionMediaInstall) {
    const uint32_t timeout = kInstallReceiveTimeoutMs;
    client.SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
  }
  const UpgradeReply reply = UpgradePost(client, Utf8(m_launcherUrl) + "/function", body);
  if (!reply.Answered()) return E_FAIL;
  if (QELSysAppUpgradeToolsCheckForLoginRedirect(client)) return kEndpointAccessDenied;
  switch (type) {
    case FunctionDiscoverInstall:
      return DecodeJSONFunctionListInstall(reply.body.c_str());
    case FunctionSelfUpdate:
      return DecodeJSONFunctionSelfUpdate(reply.body.c_str());
    // FunctionMediaInstall ends up here, as does any type without a case of its own.
    default:
      return DecodeJSONFunctionInstall(reply.body.c_str());
  }
}
