// The update-check tools: activation, access locks, the app-registry URL, the pod description,
// version comparison and the login-redirection test.
#include <strings.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include <veksys/appupgrade.h>
#include <veksys/cassignin.h>
#include <veksys/cmdargs.h>
#include <veksys/httpclient.h>
#include <veksys/httptools.h>
#include <veksys/jsonreader.h>
#include <veksys/processutils.h>
#include <veksys/tenants.h>
#include <veksys/token.h>

#include "cloud/upgrade/pod_reply.h"
#include "cloud/upgrade/upgrade_request.h"
#include "cloud/upgrade/upgrade_trace.h"
#include "platform/system/environ.h"
#include "platform/text/format.h"

using namespace vek::upgrade;

namespace {

// Decides whether update checking is active in this process and gathers what a check needs: access
// locks, service URL, pod description and version order. The activation verdict is worked out once
// and shared through file-level variables, while the other functions read their sources anew on
// each call. Environment variables take precedence over the command line, the tenant data or the
// caller's URL. The pod description is fetched over HTTP, tested for a login redirection and only
// then parsed as JSON.
struct ActiveExecutable {
  const char* name;
  QELSysAppUpgradeCheckingType_t type;
};
// Every name must end in a four-character suffix, since FindActiveExecutable cuts off exactly four
// characters for the bare form.
constexpr ActiveExecutable kActiveExecutables[] = {
    {"panorvia.exe", QELSysAppUpgradeCheckingWithCEF},
    {"plx5maopen.exe", QELSysAppUpgradeCheckingWithCEF},
    {"davidivideredadiza.exe", QELSysAppUpgradeCheckingStandard},
    {"trovikopen.exe", QELSysAppUpgradeCheckingStandard},
    {"trovikstart.exe", QELSysAppUpgradeCheckingStandard},
    {"trovikstart2.exe", QELSysAppUpgradeCheckingStandard},
    {"vekmdlauncher.exe", QELSysAppUpgradeCheckingStandard},
    {"veduruvizizerizid.exe", QELSysAppUpgradeCheckingStandard},
};

// Guards s_active and s_checkingType together. Both overloads go through this one flag, so they
// report the same verdict whichever is called first.
std::once_flag s_activeOnce;
bool s_active = false;
QELSysAppUpgradeCheckingType_t s_checkingType = QELSysAppUpgradeCheckingStandard;

// Linux executables carry no ".exe": a table name matches with or without it.
const ActiveExecutable* FindActiveExecutable(const std::string& name) {
  for (const ActiveExecutable& row : kActiveExecutables) {
    const std::string full = row.name;
    const std::string bare = full.substr(0, full.size() - 4);
    // "trovikopen.exe" and "TrovikOpen" both find the trovikopen row; the whole name must match,
    // not just its beginning.
    if (::strcasecmp(name.c_str(), full.c_str()) == 0 || ::strcasecmp(name.c_str(), bare.c_str()) == 0) return &row;
  }
  return nullptr;
}

// The file name of the running executable, at most 260 characters of its path.
std::string ExecutableName() {
  std::string path = Utf8(QEL::GetFilePathExecutable());
  if (path.size() > 260) path.resize(260);
  // Both separators are accepted; a path without either is already the file name.
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Settles the verdict in three steps, the first that applies winning: outside the cloud it is
// inactive, then the environment variable forces it, then the executable's name decides. It writes
// the shared variables without a lock, so it has to run under s_activeOnce.
void QELSysAppUpgradeToolsIsAppUpgradeActiveImpl() {
  s_active = QELSysIsCloud();
  s_checkingType = QELSysAppUpgradeCheckingStandard;
  UpgradeTrace();
  if (!s_active) {
    VEK_UPGRADE_INFO("QELSysAppUpgradeToolsIsAppUpgradeActive deactivate because not on Cloud env");
    return;
  }
  std::string forced;
  if (vek::platform::GetEnvironmentValue("QEL_ZORL_CHECK_UPDATE", &forced)) {
    if (forced == "withCEF") {
      s_checkingType = QELSysAppUpgradeCheckingWithCEF;
      VEK_UPGRADE_INFO("QELSysAppUpgradeToolsIsAppUpgradeActive activation with CEF dependency forced by env variable");
    } else {
      // Any value but "off" activates the standard type, and the comparison is case-sensitive:
      // "OFF" activates, and so does "withcef", though without the CEF type.
      s_active = forced != "off";
      VEK_UPGRADE_INFO("QELSysAppUpgradeToolsIsAppUpgradeActive %sactivation forced by env variable",
                       s_active ? "" : "de");
    }
    return;
  }
  // Being on the cloud is only a precondition; from here a table row is needed to become active.
  s_active = false;
  const std::string name = ExecutableName();
  VEK_UPGRADE_INFO("QELSysAppUpgradeToolsIsAppUpgradeActive exe name is %s", name.c_str());
  if (const ActiveExecutable* row = FindActiveExecutable(name)) {
    s_active = true;
    s_checkingType = row->type;
  }
  VEK_UPGRADE_INFO("QELSysAppUpgradeToolsIsAppUpgradeActive %sactive%s", s_active ? "" : "not ",
                   s_active && s_checkingType == QELSysAppUpgradeCheckingWithCEF ? " with CEF dependency" : "");
}

bool QELSysAppUpgradeToolsIsAppUpgradeActive() {
  // Runs on the first call only, so a later change of the environment variable has no effect in
  // this process. Concurrent first callers wait for the verdict.
  std::call_once(s_activeOnce, QELSysAppUpgradeToolsIsAppUpgradeActiveImpl);
  return s_active;
}

bool QELSysAppUpgradeToolsIsAppUpgradeActive(QELSysAppUpgradeCheckingType_t& type) {
  std::call_once(s_activeOnce, QELSysAppUpgradeToolsIsAppUpgradeActiveImpl);
  // Set even when the answer is false; the type is then the standard one.
  type = s_checkingType;
  return s_active;
}

HRESULT QELSysAppUpgradeToolsGetAccessLocks(QELSysAppUpgradeAccessLocks& locks, const VEKUnicodeString& /*unused*/) {
  std::string value;
  int bits = 0;
  // A missing variable or one that does not start with a number means no locks. A value of 5 has
  // bits 1 and 4, so it sets m_lock0 and m_lock2 and leaves m_lock1 clear.
  if (vek::platform::GetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_ACCESSLOCKS", &value) &&
      vek::platform::Scan(value.c_str(), "%d", &bits) != 1)
    bits = 0;
  locks.m_lock0 = (bits & 1) != 0;
  locks.m_lock1 = (bits & 2) != 0;
  locks.m_lock2 = (bits & 4) != 0;
  // The result is S_FALSE whatever the variable held: it passes SUCCEEDED but not a comparison
  // with S_OK.
  return S_FALSE;
}

VEKUnicodeString QELSysAppUpgradeToolsGetCorbelleUrl() {
  VEKUnicodeString url;
  std::string value;
  // An empty variable does not count as an answer, so the search goes on to the command line and
  // then to the current tenant.
  if (vek::platform::GetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_CORBELLE", &value) && !value.empty()) {
    url = FromUtf8(value);
  } else {
    int hasValue = 0;
    VEKUnicodeString argument;
    if (QELSysTSGetArg("CorbelleURL", hasValue, argument) == S_OK && !argument.IsEmpty()) {
      url = argument;
    } else {
      QELSysTenantData tenant;
      // When the tenant data cannot be read the URL stays empty, which is how the caller learns
      // that no source had one.
      if (SUCCEEDED(QELSysGetCurrentTenantDataNoCAS(tenant))) url = tenant.GetCorbelleUrl();
    }
  }
  if (url.IsEmpty()) {
    VEK_UPGRADE_ERROR("Corbelle URL not found");
  } else {
    VEK_UPGRADE_INFO("Corbelle URL used: %s", url.ConvertToChar());
  }
  return url;
}

namespace vek::upgrade {

HRESULT ReadPodReply(QELSysAppUpgradePodInfo& pod, const std::string& body) {
  QELSysJSON reply;
  if (FAILED(reply.Set(body.c_str()))) return kInvalidFormat;
  struct Member {
    const char* name;
    VEKUnicodeString* field;
    const char* missing;
  } members[] = {
      {"build", &pod.m_podId, "Could NOT retrieve build id"},
      {"onlineInstallURL", &pod.m_webServiceUrl, "Could NOT retrieve onlineInstallURL"},
      {"clusterID", &pod.m_clusterId, "Could NOT retrieve clusterID"},
  };
  // Stops at the first member that is missing or not a string. The fields before it are already
  // filled: without "clusterID" the pod keeps its build id and web service URL although the result
  // is kInvalidFormat.
  for (const Member& m : members) {
    QELSysJSONValue value = reply.GetValue(m.name);
    if (!value.IsString()) {
      VEK_UPGRADE_WARNING("%s", m.missing);
      return kInvalidFormat;
    }
    *m.field = value.ToString(false);
  }
  return S_OK;
}

}  // namespace vek::upgrade

namespace {

HRESULT AskPod(QELSysAppUpgradePodInfo& pod, const std::string& url) {
  VEKHttpClient client;
  const UpgradeReply reply = UpgradeGet(client, url, 0x400000);
  // Tested before the general failure branch, which would otherwise turn it into E_FAIL or
  // kEndpointUnreachable.
  if (reply.result == -500) return kEndpointActionNotSupported;
  if (reply.result != 0) {
    // Separates a service that answered with a failure from one that could not be reached; only
    // the latter is traced here.
    if (HasWebServiceAnswered(reply.result)) return E_FAIL;
    VEK_UPGRADE_WARNING("QELSysAppUpgradeToolsGetPodInfo GET failed with %i", reply.result);
    return kEndpointUnreachable;
  }
  if (!reply.hasBody) return E_FAIL;
  // Must come before parsing: a login page also arrives with a body, and would be reported as a
  // bad format instead of denied access.
  if (QELSysAppUpgradeToolsCheckForLoginRedirect(client)) return kEndpointAccessDenied;
  return ReadPodReply(pod, reply.body);
}

}  // namespace

HRESULT QELSysAppUpgradeToolsGetPodInfo(QELSysAppUpgradePodInfo& pod, const VEKUnicodeString& url) {
  // Cleared before anything can fail, so the pod never keeps values from an earlier call.
  pod.m_podId = VEKUnicodeString();
  pod.m_webServiceUrl = VEKUnicodeString();
  pod.m_clusterId = VEKUnicodeString();
  std::string podUrl;
  if (vek::platform::GetEnvironmentValue("QXDriveMediaPodReleaseIdUrl", &podUrl))
    VEK_UPGRADE_INFO("QXDriveMediaPodReleaseIdUrl env varr found (%s)", podUrl.c_str());
  // The variable replaces the whole URL, while the argument is only a base to which the path is
  // added; with neither there is nothing to ask.
  if (podUrl.empty() && !url.IsEmpty()) podUrl = Utf8(url) + "/infos/build";
  if (podUrl.empty()) return E_INVALIDARG;
  const HRESULT result = AskPod(pod, podUrl);
  std::string environmentUrl;
  // The override applies even when the pod could not be asked, for example on
  // kEndpointUnreachable, but not after a malformed reply. The result is returned unchanged either
  // way.
  if (result != kInvalidFormat && vek::platform::GetEnvironmentValue("QXDriveMediaEnvironmentUrl", &environmentUrl))
    pod.m_webServiceUrl = FromUtf8(environmentUrl);
  return result;
}

int QELSysAppUpgradeToolsCompareVersion(VEKUnicodeString first, VEKUnicodeString second,
                                        const VEKUnicodeString& separators) {
  if (first == second) return 0;
  VEKToken a(first, 0), b(second, 0);
  // Declared outside the loop because a non-numeric field reuses the number before it: "1.x"
  // against "1.1" compares 1 with 1 twice and gives 0.
  int numberA = 0, numberB = 0;
  for (;;) {
    unsigned char foundA = 0, foundB = 0;
    const VEKUnicodeString fieldA = a.GetNextToken(separators, &foundA);
    const VEKUnicodeString fieldB = b.GetNextToken(separators, &foundB);
    if (foundA == 0 && foundB == 0) return 0;
    // A field that is not a number keeps the previous one's; a missing field counts as 0, so that
    // "1.2" and "1.2.0" are the same version.
    if (foundA == 0) {
      numberA = 0;
    } else {
      int value = 0;
      if (fieldA.ConvertToNum(&value, "%d") == 1) numberA = value;
    }
    if (foundB == 0) {
      numberB = 0;
    } else {
      int value = 0;
      if (fieldB.ConvertToNum(&value, "%d") == 1) numberB = value;
    }
    // The first differing field decides, by number and not by text: "1.10" is above "1.9" because
    // 10 > 9.
    if (numberA != numberB) return numberA > numberB ? 1 : -1;
  }
}

bool QELSysAppUpgradeToolsCheckForLoginRedirect(VEKHttpClient& client) {
  char* out = nullptr;
  uint64_t length = 0;
  const int result = client.GetResponseHeaders(&out, &length, nullptr, 19, nullptr);
  if (result < 0 || out == nullptr || length == 0) {
    // The client's buffer is freed here on both paths; freeing null does nothing.
    std::free(out);
    return false;
  }
  // Copied by its length, so the atoi below gets a terminated string.
  const std::string status(out, static_cast<size_t>(length));
  std::free(out);
  // Only a final status of 200 can be a login page reached by redirection; 404, for instance, is
  // answered with false at once.
  if (std::atoi(status.c_str()) != 200) return false;
  return IsRedirectedForLogin(client);
}
