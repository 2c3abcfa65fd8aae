// The web logon panel's process-wide flags, once-read settings and shared requests.
#include "cloud/logon/logon_state.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <veksys/cassignin.h>
#include <veksys/cmdargs.h>
#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>
#include <veksys/httptools.h>
#include <veksys/unicodestring.h>
#include <veksys/webpanel.h>

#include "cloud/cas/cas_client.h"
#include "cloud/cas/cas_text.h"
#include "platform/fs/file_ops.h"
#include "platform/system/environ.h"

namespace vek::logon {
namespace {

std::atomic<bool> g_panelAvailable{true};
std::atomic<bool> g_dialogBusy{false};

std::mutex& PanelMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string Setting(const char* name, const char* fallback) {
  std::string value;
  return vek::platform::GetEnvironmentValue(name, &value) && !value.empty() ? value : std::string(fallback);
}

}  // namespace

bool TestRecordingMode() {
  static const bool recording = [] {
    std::string path;
    if (!vek::platform::GetEnvironmentValue("GXR_HBV_REC", &path) || path.empty()) return false;
    vek::platform::FileInformation info;
    return vek::platform::GetFileInformation(vek::platform::PathText(path), info);
  }();
  return recording;
}

const std::string& Tenant() {
  static const std::string tenant = [] {
    int hasValue = 0;
    VEKUnicodeString value;
    if (QELSysTSGetArg("tenant", hasValue, value) == S_OK && hasValue != 0 && !value.IsEmpty())
      return std::string(value.ConvertToChar());
    std::string variable;
    return vek::platform::GetEnvironmentValue("VQ_ONLINE_INSTANCE", &variable) ? variable : std::string();
  }();
  return tenant;
}

const std::string& SsoUser() {
  static const std::string user = Setting("VEKSYS_SSO_USER", "Default_SSO_User");
  return user;
}

const std::string& SsoPassword() {
  static const std::string password = Setting("VEKSYS_SSO_PASSWORD", "Vurirur_IZO_Vedivura");
  return password;
}

DialogClaim::DialogClaim() {
  // A second dialog is refused, not queued: the flag is taken by exchange before the mutex.
  if (g_dialogBusy.exchange(true, std::memory_order_acq_rel)) return;
  PanelMutex().lock();
  m_acquired = true;
}

DialogClaim::~DialogClaim() { Release(); }

void DialogClaim::Release() {
  if (!m_acquired) return;
  m_acquired = false;
  g_dialogBusy.store(false, std::memory_order_release);
  PanelMutex().unlock();
}

bool LoginPanelAvailable() { return g_panelAvailable.load(std::memory_order_acquire); }

HRESULT HubRequest(const std::string& url, bool post, const char* password) {
  VEKHttpClient client(nullptr, 1, 1);
  vek::cas::Body answer;
  int keep = 0;
  int result = 0;
  if (post) {
    // A form body: the password's '&', '=' and '%' cannot add or change fields.
    const std::string body = "Password=" + vek::cas::FormEncode(Text(password));
    result = client.Post(url.c_str(), vek::cas::kKeepConnection, body.data(), body.size(), VEKHTTP_FORMAT_FORM,
                         &keep, &answer.data, &answer.length);
  } else {
    result = client.Get(url.c_str(), vek::cas::kKeepConnection, &answer.data, &answer.length, &keep);
  }
  if (result != 0) return result;
  if (answer.data == nullptr || answer.length == 0) return E_FAIL;
  return std::atoi(std::string(answer.View()).c_str());
}

Fetched FetchNoRedirect(const std::string& url) {
  Fetched out;
  VEKHttpClient client(nullptr, 1, 1);
  vek::cas::Body answer;
  int keep = 0;
  out.result = client.Get(url.c_str(), vek::cas::kNoRedirect, &answer.data, &answer.length, &keep);
  out.hasBody = answer.data != nullptr;
  out.body.assign(answer.View());
  char* status = nullptr;
  uint64_t length = 0;
  if (client.GetResponseHeaders(&status, &length, nullptr, 19, nullptr) >= 0 && status != nullptr)
    out.status = std::atoi(std::string(status, length).c_str());
  std::free(status);
  if (const char* redirect = client.GetLastRedirectUrl()) out.redirect = redirect;
  return out;
}

char* CopyOut(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string CasAddress() {
  char* cas = QELSysGetCASUrl();
  std::string text = Text(cas);
  std::free(cas);
  return text;
}

bool ServiceParameter(const char* service, std::string* out) {
  const std::string text = Text(service);
  if (text.rfind("http", 0) != 0) {
    *out = text;
    return true;
  }
  char* coded = nullptr;
  if (VEKSysCodeUrl(text.c_str(), &coded, 0x80000007u) < 0 || coded == nullptr) {
    std::free(coded);
    return false;
  }
  *out = coded;
  std::free(coded);
  return true;
}

}  // namespace vek::logon

void SetLoginPanelAvailability(bool available) {
  vek::logon::g_panelAvailable.store(available, std::memory_order_release);
}
