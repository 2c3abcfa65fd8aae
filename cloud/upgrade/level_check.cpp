// The cloud level check: the running installation described to the pod's "CodeLevelV4::status"
// service, and its reply read into a level record.
#include <cstdio>
#include <string>

#include <veksys/appupgrade.h>
#include <veksys/httpclient.h>
#include <veksys/httptools.h>
#include <veksys/jsonreader.h>

#include "cloud/upgrade/upgrade_request.h"
#include "cloud/upgrade/install_data.h"
#include "cloud/upgrade/upgrade_trace.h"
#include "platform/system/environ.h"

using namespace vek::upgrade;

namespace {

// One level of the reply into record: the fields in order, the first absent or mistyped one
// ending the reading (those before it stay).
HRESULT AppUpgradeParseInstallLevel(const VEKUnicodeString& codeType, QELSysJSONValue& value,
                                    QELSysAppUpgradeInfo& record) {
  if (!value.IsObject()) return kInvalidFormat;
  QELSysJSONValue& type = value["codeType"];
  if (!type.IsString()) return kInvalidFormat;
  record.SetCodeType(type.ToString(true));
  // The type must be the one asked for. The check comes before the other fields are read, so a
  // level of another type leaves nothing but its type in the record.
  if (!record.IsSameCodeType(codeType)) return kInvalidFormat;
  QELSysJSONValue& codeLevel = value["codeLevel"];
  if (!codeLevel.IsString()) return kInvalidFormat;
  record.SetCodeLevel(codeLevel.ToString(true));
  // Derived from the code level, so it has to follow SetCodeLevel.
  record.SetBuildTimeFromCodeLevel();
  QELSysJSONValue& name = value["commercialName"];
  if (!name.IsString()) return kInvalidFormat;
  record.SetCommercialName(name.ToString(true));
  QELSysJSONValue& release = value["release"];
  if (!release.IsString()) return kInvalidFormat;
  record.SetRelease(release.ToString(true));
  QELSysJSONValue& status = value["status"];
  if (!status.IsInteger()) return kInvalidFormat;
  record.SetStatus(static_cast<int>(status.ToInteger()));
  QELSysJSONValue& target = value["targetSPLevel"];
  if (!target.IsString()) return kInvalidFormat;
  record.SetSPlevel(target.ToString(true));
  return S_OK;
}

// Collects everything in working and assigns it to level only at the end, so a malformed envelope,
// install or place leaves the caller's record alone. A failure inside AppUpgradeParseInstallLevel
// is different: the partly filled record is still handed over, together with the error.
HRESULT ReadLevelReply(QELSysAppUpgradeInfo& level, const char* text, const VEKUnicodeString& codeType) {
  QELSysAppUpgradeInfo working;
  RpcReply reply;
  const HRESULT envelope = reply.Read(text);
  if (envelope == E_FAIL) VEK_UPGRADE_WARNING("%s", Utf8(reply.Error().ToString(true)).c_str());
  if (envelope != S_OK) return envelope;
  QELSysJSONValue& result = reply.Result();
  QELSysJSONValue& installs = result["installs"];
  // The request describes a single installation, so exactly one is expected back; none or several
  // is a format error.
  if (!installs.IsArray() || installs.ToArray().Count() != 1) return kInvalidFormat;
  QELSysJSONValue& install = *installs.ToArray().Begin();
  if (!install.IsObject()) return kInvalidFormat;
  QELSysJSONValue& instruction = install["instruction"];
  if (!instruction.IsInteger()) return kInvalidFormat;
  long long value = static_cast<long long>(instruction.ToInteger());
  if (vek::platform::GetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_NOMANDATORY")) {
    // With the variable set, 3 becomes 1 and 4 becomes 2; any other value passes through unchanged
    // and nothing is logged.
    const long long relaxed = value == 3 ? 1 : value == 4 ? 2 : value;
    if (relaxed != value)
      VEK_UPGRADE_INFO(
          "QELSysAppUpgradeParseJSONRpc received instruction has been changed because the NOMANDATORY variable is set");
    value = relaxed;
  }
  // The number is not range-checked here. A value outside the known instructions reaches the
  // default branch of LaunchLastUgrade, which returns E_FAIL.
  working.SetInstruction(static_cast<QELSysAppUpgradeInfo::Instruction_t>(value));

  std::string days;
  // The variable wins over the reply's daysRemaining. "12" gives 12, and so does "12 days", since
  // sscanf stops at the first character that does not fit.
  if (vek::platform::GetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_DAYSREMAINING", &days)) {
    // Not a decimal number: unknown, as without the variable and the member.
    int number = -1;
    working.SetDaysRemaining(std::sscanf(days.c_str(), "%d", &number) == 1 ? number : -1);
  } else {
    QELSysJSONValue& remaining = install["daysRemaining"];
    // Unlike the other fields this one is optional: an absent or mistyped value becomes -1 and
    // does not fail the reply.
    working.SetDaysRemaining(remaining.IsInteger() ? static_cast<int>(remaining.ToInteger()) : -1);
  }

  QELSysJSONValue& levels = install["levels"];
  // An empty list is rejected here, because the loop below would otherwise end with S_OK and no
  // level read.
  if (!levels.IsArray() || levels.ToArray().Count() < 1 || !levels.ToArray().Begin()->IsObject())
    return kInvalidFormat;
  long long best = -1;
  HRESULT read = S_OK;
  QELSysJSONArray& list = levels.ToArray();
  for (QELSysJSONValue* entry = list.Begin(); entry != list.End() && read == S_OK; ++entry) {
    if (!entry->IsObject()) return kInvalidFormat;
    QELSysJSONValue& place = (*entry)["place"];
    if (!place.IsInteger()) return kInvalidFormat;
    const long long rank = static_cast<long long>(place.ToInteger());
    // The level with the highest place wins, and the first of equals stays. With places 1, 3, 2
    // the first two entries are parsed in turn, the second overwriting the first, and the third is
    // skipped.
    if (rank > best) {
      best = rank;
      read = AppUpgradeParseInstallLevel(codeType, *entry, working);
    }
  }
  VEK_UPGRADE_INFO("%s", text);
  level = working;
  return read;
}

}  // namespace

// Decodes a reply text the caller already holds, with no request sent; GetInfoFull shares the same
// reader.
HRESULT QELSysAppUpgradeParseJSONRpc(QELSysAppUpgradeInfo& level, const char* reply,
                                     const VEKUnicodeString& codeType) {
  if (reply == nullptr) return E_FAIL;
  return ReadLevelReply(level, reply, codeType);
}

// Posts the description of the installation to the pod's web service and reads the answer into
// level. pod must already be filled, which lets LaunchLastUgrade reuse the one from its launcher
// check and spare a second lookup.
HRESULT QELSysAppUpgradeGetInfoFull(QELSysAppUpgradeInfo& level, const QELSysAppUpgradePodInfo& pod,
                                    const QELSysAppUpgradeParamCheck& installation) {
  if (installation.m_corbelleUrl.IsEmpty() || installation.m_products.empty() || pod.m_webServiceUrl.IsEmpty() ||
      CurrentProduct(installation).IsEmpty())
    return E_INVALIDARG;
  QELSysJSONArray processes;
  // All products are listed here, whereas the install entry below names only the current one.
  for (const VEKUnicodeString& product : installation.m_products) {
    QELSysJSONValue entry;
    entry.Set(product, true);
    processes.Add(entry);
  }
  QELSysJSONObject install;
  install.Add(QELSysJSONPair("ID", installation.m_pkgId, true));
  install.Add(QELSysJSONPair("process", CurrentProduct(installation), true));
  install.Add(QELSysJSONPair("SPLevel", installation.m_spLevel, true));
  QELSysJSONArray installs;
  installs.Add(QELSysJSONValue(install));
  QELSysJSONObject params;
  params.Add(QELSysJSONPair("podID", pod.m_podId, true));
  params.Add(QELSysJSONPair("clusterID", pod.m_clusterId, true));
  params.Add(QELSysJSONPair("type", installation.m_type, true));
  params.Add(QELSysJSONPair("os", installation.m_osds, true));
  params.Add(QELSysJSONPair("processes", QELSysJSONValue(processes)));
  params.Add(QELSysJSONPair("installs", QELSysJSONValue(installs)));
  QELSysJSONObject request;
  // The request id comes from the hash of the URL and not from a counter.
  request.Add(QELSysJSONPair("id", static_cast<__int64>(installation.m_corbelleUrl.ComputeHashKey())));
  request.Add(QELSysJSONPair("method", "CodeLevelV4::status", true));
  request.Add(QELSysJSONPair("params", QELSysJSONValue(params)));
  VEKUnicodeString text;
  request.SaveAsJSON(text, false, VEKUnicodeString(""));

  VEKHttpClient client;
  const UpgradeReply reply = UpgradePost(client, Utf8(pod.m_webServiceUrl), Utf8(text));
  // Separates a service that responded without a usable answer, E_FAIL, from one that could not be
  // reached at all.
  if (!reply.Answered()) return HasWebServiceAnswered(reply.result) ? E_FAIL : kEndpointUnreachable;
  if (QELSysAppUpgradeToolsCheckForLoginRedirect(client)) return kEndpointAccessDenied;
  // The installation type is what each parsed level's codeType has to match.
  return ReadLevelReply(level, reply.body.c_str(), installation.m_installationType);
}

// For callers without a pod: looks it up from the Corbelle URL first and passes a lookup failure
// on unchanged.
HRESULT QELSysAppUpgradeGetInfo(QELSysAppUpgradeInfo& level, const QELSysAppUpgradeParamCheck& installation) {
  if (installation.m_corbelleUrl.IsEmpty()) return E_INVALIDARG;
  QELSysAppUpgradePodInfo pod;
  const HRESULT found = QELSysAppUpgradeToolsGetPodInfo(pod, installation.m_corbelleUrl);
  if (FAILED(found)) return found;
  return QELSysAppUpgradeGetInfoFull(level, pod, installation);
}

// installation is both input and output. An empty Corbelle URL is filled in, and
// QELSysAppUpgradeToolsGetAppData then receives the same structure, so the caller's copy can
// differ afterwards, even when a later step fails.
HRESULT QELSysAppUpgradeCheckForUpgrade(QELSysAppUpgradeInfo& level, QELSysAppUpgradeParamCheck* installation) {
  if (installation == nullptr) return E_INVALIDARG;
  if (installation->m_corbelleUrl.IsEmpty()) installation->m_corbelleUrl = QELSysAppUpgradeToolsGetCorbelleUrl();
  if (installation->m_corbelleUrl.IsEmpty()) {
    VEK_UPGRADE_ERROR("QELSysAppUpgradeCheckForUpgrade has not Corbelle URL");
    return E_INVALIDARG;
  }
  const HRESULT data = QELSysAppUpgradeToolsGetAppData(installation, true);
  if (FAILED(data)) return data;
  return QELSysAppUpgradeGetInfo(level, *installation);
}
