// The launcher's comeback: the manual-reset event an install or self-update waits on, set by a
// listener thread when the launcher (or a test) sends its datagram to "System_LauncherComeback"
// in the user's run-time directory; and the package directory and the installer setting.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/wait/handles.h"

namespace vek::upgrade {

inline constexpr char kComebackName[] = "System_LauncherComeback";

// The launcher's comeback datagram: fields "name=value" separated by ';' or line feeds, in any
// order; it is the launcher's when it holds Provider=Panorvia Launcher, EventID=257 and Task=2.
VEK_API bool ReadComebackDatagram(const char* data, size_t size);

// The listener: open from before the installer or the request starts until the wait ends.
class ComebackSubscription;
struct VEK_API ComebackSubscriptionClose {
  void operator()(ComebackSubscription* subscription) const;
};
using ComebackHandle = std::unique_ptr<ComebackSubscription, ComebackSubscriptionClose>;

// The subscription and the event: S_OK, or E_FAIL with an error line (nothing left open).
VEK_API HRESULT InitLauncherModification(ComebackHandle& subscription, vek::platform::Handle& event);
// The listener's callback: action 1 delivers, context is the event. 0, or 0xFFFFFFFF.
VEK_API DWORD CallbackLauncherConfig(int action, void* context, const void* delivered);
// S_OK when the event is set within timeoutMs; 0x800F0239 on time-out; E_FAIL.
VEK_API HRESULT WaitLauncherComeback(vek::platform::Handle event, DWORD timeoutMs);

// The socket's full name: the run-time directory's, else the package directory's; empty when
// neither can be had.
VEK_API std::string ComebackSocketPath();
// The user's own 0700 directory under the temporary one ("QELSysUpgrade-<uid>"), made or checked;
// Windows form without a trailing separator; empty (with an error line) when refused.
VEK_API std::string PackageDirectory();
// The installer command from the setting "QELSysAppUpgradeInstaller", a JSON array of texts (the
// program first); empty when unset or not such an array.
VEK_API std::vector<std::string> InstallerCommand();

// The comeback waits of an install and of a self-update, in milliseconds; tests shorten them.
struct ComebackTimeouts {
  DWORD install = 60000;
  DWORD selfUpdate = 300000;
};
VEK_API ComebackTimeouts& LauncherComebackTimeouts();

}  // namespace vek::upgrade
