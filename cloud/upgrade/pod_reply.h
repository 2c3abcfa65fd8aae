// The reader of the pod service's reply.
#pragma once

#include <string>

#include <veksys/appupgrade.h>
#include <veksys/export.h>

namespace vek::upgrade {

// "build", "onlineInstallURL" and "clusterID" of body into pod, in this order: S_OK; 0x803D0000
// for a body that does not parse or lacks one (those before it stay set).
VEK_API HRESULT ReadPodReply(QELSysAppUpgradePodInfo& pod, const std::string& body);

}  // namespace vek::upgrade
