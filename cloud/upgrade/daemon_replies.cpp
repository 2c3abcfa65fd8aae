// The launcher daemon's replies: a JSON object with an integer "returnCode" (0 for success) and a
// "content" member read per request.
#include <veksys/appupgrade.h>
#include <veksys/jsonreader.h>

#include "cloud/upgrade/upgrade_trace.h"

using namespace vek::upgrade;

namespace {

// The parsed reply and its return code: false when it does not parse or has no integer code.
struct DaemonReply {
  QELSysJSONValue root;
  long long returnCode = 0;
  // Must succeed before Content is used. A missing or non-integer code counts as a malformed
  // reply, so the caller reports kInvalidFormat and not a refusal by the daemon.
  bool Read(const char* text) {
    QELSysJSON parser;
    if (FAILED(parser.Load(root, text))) return false;
    QELSysJSONValue& code = root["returnCode"];
    if (!code.IsInteger()) return false;
    returnCode = static_cast<long long>(code.ToInteger());
    return true;
  }
  // The reference points into root and lives no longer than this reply, so callers copy out what
  // they keep.
  QELSysJSONValue& Content() { return root["content"]; }
};

}  // namespace

// A malformed reply gives kInvalidFormat, a code other than 0 gives E_FAIL.
HRESULT QELSysAppUpgradeManager::DecodeJSONGetVersion(const char* text) {
  if (text == nullptr) return E_FAIL;
  DaemonReply reply;
  if (!reply.Read(text)) return kInvalidFormat;
  if (reply.returnCode != 0) {
    VEK_UPGRADE_ERROR("JSON about getVersion returnCode:%lli", reply.returnCode);
    return E_FAIL;
  }
  QELSysJSONValue& content = reply.Content();
  if (!content.IsObject()) return kInvalidFormat;
  QELSysJSONValue& daemon = content["daemon"];
  if (!daemon.IsString()) return kInvalidFormat;
  // Stored before "msi" is checked, so a reply without "msi" has already changed the daemon
  // version when kInvalidFormat is returned.
  m_daemonVersion = daemon.ToString(false);
  QELSysJSONValue& msi = content["msi"];
  if (!msi.IsString()) return kInvalidFormat;
  m_launcherVersion = msi.ToString(false);
  return S_OK;
}

HRESULT QELSysAppUpgradeManager::DecodeJSONIsDaemonBusy(const char* text) {
  if (text == nullptr) return E_FAIL;
  DaemonReply reply;
  if (!reply.Read(text)) return kInvalidFormat;
  if (reply.returnCode != 0) return E_FAIL;
  QELSysJSONValue& content = reply.Content();
  if (!content.IsBoolean()) return kInvalidFormat;
  // Both answers are success codes: S_OK for busy, S_FALSE for idle. A caller must compare with
  // S_OK, as SUCCEEDED holds for both.
  return content.ToBoolean() ? S_OK : S_FALSE;
}

HRESULT QELSysAppUpgradeManager::DecodeJSONFunctionInstall(const char* text) {
  if (text == nullptr) return E_FAIL;
  DaemonReply reply;
  if (!reply.Read(text)) return kInvalidFormat;
  if (reply.returnCode != 0) {
    VEK_UPGRADE_ERROR("JSON about function returnCode:%lli", reply.returnCode);
    return E_FAIL;
  }
  // With a given URL the return code alone decides; otherwise the content must be an array, whose
  // elements aren't looked at here.
  if (m_givenUrl) return S_OK;
  return reply.Content().IsArray() ? S_OK : kInvalidFormat;
}

HRESULT QELSysAppUpgradeManager::DecodeJSONFunctionListInstall(const char* text) {
  if (text == nullptr) return E_FAIL;
  DaemonReply reply;
  if (!reply.Read(text)) {
    VEK_UPGRADE_ERROR("JSON about discoverAllInstall error, no returnCode");
    return kInvalidFormat;
  }
  if (reply.returnCode != 0) {
    VEK_UPGRADE_ERROR("JSON about discoverAllInstall returnCode %lli", reply.returnCode);
    return E_FAIL;
  }
  QELSysJSONValue& content = reply.Content();
  // Exactly one installation is accepted; none or several count as a wrong format, because there
  // is only one pair of members to fill. The count is checked before Begin is dereferenced.
  if (!content.IsArray() || content.ToArray().Count() != 1) return kInvalidFormat;
  QELSysJSONValue& install = *content.ToArray().Begin();
  if (!install.IsObject()) return kInvalidFormat;
  QELSysJSONValue& id = install["id"];
  QELSysJSONValue& osds = install["osds"];
  // Both members are checked before either is stored, so a bad reply leaves the previous id and
  // osds together.
  if (!id.IsString() || !osds.IsString()) return kInvalidFormat;
  m_installId = id.ToString(false);
  m_osds = osds.ToString(false);
  return S_OK;
}

HRESULT QELSysAppUpgradeManager::DecodeJSONFunctionSelfUpdate(const char* text) {
  if (text == nullptr) return E_FAIL;
  DaemonReply reply;
  if (!reply.Read(text)) return kInvalidFormat;
  // Success needs nothing beyond the return code; the content is not read.
  return reply.returnCode != 0 ? E_FAIL : S_OK;
}
