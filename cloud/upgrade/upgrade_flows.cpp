// The manager's two entry points, the check and the upgrade flow, with the daemon function
// bodies they send and the caller's install and uninstall variables.
#include <string>

#include <veksys/appupgrade.h>

#include "cloud/upgrade/transient_ticket.h"
#include "cloud/upgrade/install_data.h"
#include "cloud/upgrade/upgrade_trace.h"

using namespace vek::upgrade;

namespace {

// A pair of the flow's own: one of that name in the object, however many flows ran.
void Replace(QELSysJSONObject& object, const char* key, const VEKUnicodeString& value) {
  object.Remove(key);
  object.Add(QELSysJSONPair(key, value, true));
}

// The fields both media bodies cannot do without. The emptiness test must stay ahead of front(),
// which is undefined on an empty vector.
bool Complete(const QELSysAppUpgradePodInfo& pod, const QELSysAppUpgradeParamCheck& installation) {
  return !installation.m_products.empty() && !installation.m_products.front().IsEmpty() &&
         !pod.m_webServiceUrl.IsEmpty() && !installation.m_installationType.IsEmpty() && !installation.m_type.IsEmpty();
}

// The media install's parameters up to "codeLevel"... "type", with the install id under idKey and
// the variables pairs in their places.
QELSysJSONObject MediaParams(const QELSysAppUpgradePodInfo& pod, const VEKUnicodeString& osds,
                             const VEKUnicodeString& installId, const char* idKey,
                             const QELSysAppUpgradeParamCheck& installation, const QELSysAppUpgradeInfo& level,
                             const QELSysJSONPair& instVarData, const QELSysJSONPair* uninstVarData,
                             const VEKUnicodeString& oiid) {
  QELSysJSONObject params;
  params.Add(QELSysJSONPair("clusterID", pod.m_clusterId, true));
  params.Add(QELSysJSONPair("osds", osds, true));
  params.Add(QELSysJSONPair("release", level.GetRelease(), true));
  params.Add(QELSysJSONPair("webServiceURL", pod.m_webServiceUrl, true));
  params.Add(QELSysJSONPair("codeType", installation.m_installationType, true));
  params.Add(QELSysJSONPair("levelType", "Both", true));
  params.Add(QELSysJSONPair("codeLevel", level.GetCodeLevel(), true));
  params.Add(QELSysJSONPair("dataStoragePath", QELSysJSONValue()));
  // The same install id travels under "baseInstallIdForHF" for an installation and "installId" for
  // a reinstallation.
  params.Add(QELSysJSONPair(idKey, installId, true));
  QELSysJSONArray process;
  QELSysJSONValue product;
  product.Set(CurrentProduct(installation), true);
  process.Add(product);
  // Builds a list holding one object. For oiid T and current product P it reads
  // [{"oiid":"T","process":["P"]}].
  QELSysJSONObject forOid;
  forOid.Add(QELSysJSONPair("oiid", oiid, true));
  forOid.Add(QELSysJSONPair("process", QELSysJSONValue(process)));
  QELSysJSONArray toInstall;
  toInstall.Add(QELSysJSONValue(forOid));
  params.Add(QELSysJSONPair("processToInstallForOid", QELSysJSONValue(toInstall)));
  params.Add(instVarData);
  // Only a reinstallation passes uninstall variables; for an installation the pointer is null and
  // the key is left out altogether.
  if (uninstVarData != nullptr) params.Add(*uninstVarData);
  params.Add(QELSysJSONPair("type", installation.m_type, true));
  return params;
}

// The envelope shared by the discovery, install and reinstall bodies: the function's name beside
// its parameters.
HRESULT WriteFunction(VEKUnicodeString& output, const char* name, const QELSysJSONObject& params) {
  QELSysJSONObject body;
  body.Add(QELSysJSONPair("functionName", name, true));
  body.Add(QELSysJSONPair("params", QELSysJSONValue(params)));
  return body.SaveAsJSON(output, false, VEKUnicodeString(""));
}

}  // namespace

// Pairs gather in the manager until LaunchLastUgrade sends them. A null key is ignored and a null
// value becomes an empty string. Names the flow sets itself, such as "tenant" or "clusterID", are
// replaced there, so a caller's value for them does not reach the daemon.
void QELSysAppUpgradeManager::AddInstVarData(const char* key, const char* value) {
  if (key == nullptr) return;
  m_instVarData.Add(QELSysJSONPair(key, value != nullptr ? value : "", true));
}

// Works like AddInstVarData, but these pairs are sent only when the flow ends in a reinstallation,
// where "uninstallType" is overwritten with "upgrade".
void QELSysAppUpgradeManager::AddUninstVarData(const char* key, const char* value) {
  if (key == nullptr) return;
  m_uninstVarData.Add(QELSysJSONPair(key, value != nullptr ? value : "", true));
}

// LaunchLastUgrade passes an empty level, so its discovery is narrowed by installation type alone.
HRESULT QELSysAppUpgradeManager::BuildJSONListInstall(VEKUnicodeString& output, const VEKUnicodeString& level,
                                                      const VEKUnicodeString& installationType) {
  QELSysJSONObject params;
  params.Add(QELSysJSONPair("level", level, true));
  params.Add(QELSysJSONPair("instType", installationType, true));
  params.Add(QELSysJSONPair("installPath", QELSysJSONValue()));
  return WriteFunction(output, "discoverAllInstall", params);
}

// The body for an update within the installed release; it carries no uninstall variables. An
// incomplete pod or installation gives E_INVALIDARG and leaves output untouched.
HRESULT QELSysAppUpgradeManager::BuildJSONInstallation(VEKUnicodeString& output, QELSysAppUpgradePodInfo pod,
                                                       const QELSysUpgradeParamAction&,
                                                       const QELSysAppUpgradeParamCheck& installation,
                                                       const QELSysAppUpgradeInfo& level,
                                                       const QELSysJSONPair& instVarData,
                                                       const VEKUnicodeString& oiid) {
  if (!Complete(pod, installation)) return E_INVALIDARG;
  return WriteFunction(output, "installMedia",
                       MediaParams(pod, m_osds, m_installId, "baseInstallIdForHF", installation, level, instVarData,
                                   nullptr, oiid));
}

// The body for a move to a new release. It differs from BuildJSONInstallation in the function
// name, the key of the install id and the added uninstall variables.
HRESULT QELSysAppUpgradeManager::BuildJSONReinstallation(VEKUnicodeString& output, QELSysAppUpgradePodInfo pod,
                                                         const QELSysUpgradeParamAction&,
                                                         const QELSysAppUpgradeParamCheck& installation,
                                                         const QELSysAppUpgradeInfo& level,
                                                         const QELSysJSONPair& instVarData,
                                                         const QELSysJSONPair& uninstVarData,
                                                         const VEKUnicodeString& oiid) {
  if (!Complete(pod, installation)) return E_INVALIDARG;
  return WriteFunction(output, "reinstallMedia",
                       MediaParams(pod, m_osds, m_installId, "installId", installation, level, instVarData,
                                   &uninstVarData, oiid));
}

// Checks the level only; neither the local launcher nor its update is looked at.
HRESULT QELSysAppUpgradeManager::CheckForUgrade(QELSysAppUpgradeInfo& level, QELSysAppUpgradeParamCheck* installation) {
  return QELSysAppUpgradeCheckForUpgrade(level, installation);
}

// Goes from the local launcher to the cloud and stops at the first failure. The version query
// precedes the update check because that check compares m_launcherVersion with the offer. If the
// port or version step fails, instruction is not written, so read it only after success.
HRESULT QELSysAppUpgradeManager::CheckForUgrade(QELSysAppUpgradeInfo& level, UpdateInstruction_t& instruction,
                                                QELSysAppUpgradeParamCheck* installation) {
  if (installation == nullptr || installation->m_corbelleUrl.IsEmpty()) return E_INVALIDARG;
  HRESULT result = CheckLauncherPort();
  if (SUCCEEDED(result)) result = CheckLauncher(BasicPostGetVersion);
  if (SUCCEEDED(result)) result = CheckLauncherUpdate(installation->m_corbelleUrl, instruction);
  if (SUCCEEDED(result)) result = QELSysAppUpgradeCheckForUpgrade(level, installation);
  return result;
}

// Brings the launcher up to date first, as far as the action kind allows, then asks the cloud for
// the level and has the daemon install or reinstall the media. installation is filled in along the
// way when its level is missing. S_FALSE means there was nothing to install.
HRESULT QELSysAppUpgradeManager::LaunchLastUgrade(const QELSysUpgradeParamAction& action,
                                                  QELSysAppUpgradeParamCheck& installation) {
  QELSysAppUpgradePodInfo pod;
  UpdateInstruction_t launcher = UpdateInstructionUnknown;
  HRESULT result = CheckLauncherPort();
  if (SUCCEEDED(result)) result = CheckLauncher(BasicPostGetVersion);
  if (FAILED(result)) {
    // Only a launcher that was not found, together with action kind 3, leads to an installation;
    // any other failure goes straight back to the caller.
    if (result != kEndpointNotFound || action.m_actionKind != 3) return result;
    result = InstallLauncher(action, installation, pod);
    if (FAILED(result)) return result;
    // The launcher has just been installed from the current offer, so the update switch below is
    // skipped. pod was filled by InstallLauncher, just as CheckLauncherUpdate fills it on the
    // other path.
    launcher = UpdateInstructionUpToDate;
    // Run again because the launcher the manager talks to has only now been installed; the
    // self-update below does the same.
    result = Init();
    if (FAILED(result)) return result;
  } else {
    result = CheckLauncherUpdate(installation.m_corbelleUrl, launcher, pod);
    if (FAILED(result)) return result;
  }

  // What a pending launcher update means for each action kind: 0 refuses to go on, 1 continues
  // with the old launcher unless the update is mandatory, 2 and 3 update it first. An available
  // update under kind 1 thus goes straight on to the media.
  if (launcher != UpdateInstructionUpToDate) {
    switch (action.m_actionKind) {
      case 0:
        return kEndpointNotAllowed;
      case 1:
        if (launcher == UpdateInstructionMandatory) return kEndpointNotAllowed;
        break;
      case 2:
      case 3:
        // Rules out instructions that carry no offer, such as Unknown, before a self-update is
        // tried.
        if (launcher != UpdateInstructionAvailable && launcher != UpdateInstructionMandatory) return E_FAIL;
        result = UpgradeLauncher(action, installation);
        if (SUCCEEDED(result)) result = Init();
        if (FAILED(result)) return result;
        break;
      default:
        return kEndpointNotAllowed;
    }
  }

  // An empty level is taken as the sign that the installation's data has not been gathered yet. A
  // caller who supplies m_spLevel must therefore supply the other fields too, since the lookup is
  // then skipped.
  if (installation.m_spLevel.IsEmpty()) {
    result = QELSysAppUpgradeToolsGetAppData(&installation, true);
    if (FAILED(result)) {
      VEK_UPGRADE_ERROR("LaunchLastUgrade: failed to retreive data of current install (%i)", static_cast<int>(result));
      return result;
    }
    VEK_UPGRADE_INFO("LaunchLastUgrade: data of current install retreived");
  }

  QELSysAppUpgradeInfo level;
  result = QELSysAppUpgradeGetInfoFull(level, pod, installation);
  if (FAILED(result)) return result;
  bool reinstall = false;
  switch (level.GetInstruction()) {
    case QELSysAppUpgradeInfo::InstructionNothing:
      // A success code: SUCCEEDED cannot tell it from a finished installation, so callers who care
      // must compare with S_FALSE.
      return S_FALSE;
    case QELSysAppUpgradeInfo::InstructionUpdate:
    case QELSysAppUpgradeInfo::InstructionMandatoryUpdate:
      break;
    case QELSysAppUpgradeInfo::InstructionNewRelease:
    case QELSysAppUpgradeInfo::InstructionMandatoryNewRelease:
      // A new release needs reinstallMedia, which is not requested from a daemon older than 2.6.
      // Version 2.5 ends here, before any media progress is reported or anything is posted; 2.6
      // goes on.
      if (QELSysAppUpgradeToolsCompareVersion(m_daemonVersion, "2.6", ".") < 0) return kEndpointActionNotSupported;
      reinstall = true;
      break;
    default:
      return E_FAIL;
  }

  // From here on nothing returns early. Failures run through result to the end, so this start is
  // always matched by UpgradeProgressMediaInstallEnd.
  NotifyProgress(action, UpgradeProgressMediaInstallStart);
  VEKUnicodeString discover;
  // Discovery is posted before the media body is built, and that body takes m_osds and m_installId
  // from the manager as they stand afterwards, so the two steps must keep this order.
  result = BuildJSONListInstall(discover, VEKUnicodeString(""), installation.m_installationType);
  if (SUCCEEDED(result))
    result = EncryptAndPost(installation.m_corbelleUrl, action.m_casUrl, discover, FunctionDiscoverInstall);
  VEKUnicodeString body;
  if (SUCCEEDED(result)) {
    Replace(m_instVarData, "CorbelleURL", installation.m_corbelleUrl);
    Replace(m_instVarData, "HelvaneURL", action.m_helvaneUrl);
    Replace(m_instVarData, "tenant", action.m_tenant);
    Replace(m_instVarData, "clusterID", action.m_clusterId);
    VEKUnicodeString ticket;
    // The ticket is optional: when none can be had the installation still goes ahead.
    if (SUCCEEDED(GetTransientTicket(action.m_casUrl, ticket)) && !ticket.IsEmpty())
      Replace(m_instVarData, "xzqr_transient_auth_url", ticket);
    // Built only after the Replace calls, because it has to carry the finished set of variables.
    const QELSysJSONPair instVarData("instVarData", QELSysJSONValue(m_instVarData));
    if (reinstall) {
      Replace(m_uninstVarData, "uninstallType", VEKUnicodeString("upgrade"));
      const QELSysJSONPair uninstVarData("uninstVarData", QELSysJSONValue(m_uninstVarData));
      // The tenant serves as the oiid in both kinds of body.
      result = BuildJSONReinstallation(body, pod, action, installation, level, instVarData, uninstVarData,
                                       action.m_tenant);
    } else {
      result = BuildJSONInstallation(body, pod, action, installation, level, instVarData, action.m_tenant);
    }
  }
  if (SUCCEEDED(result)) {
    // Asked just before the post, so the answer is as fresh as it can be. S_OK means busy and
    // becomes kEndpointTooBusy; only S_FALSE, idle, lets the body be sent.
    result = CheckLauncher(BasicPostIsDaemonBusy);
    if (result == S_OK) result = kEndpointTooBusy;
    else if (result == S_FALSE) result = EncryptAndPost(installation.m_corbelleUrl, action.m_casUrl, body,
                                                        FunctionMediaInstall);
  }
  NotifyProgress(action, UpgradeProgressMediaInstallEnd);
  return result;
}
