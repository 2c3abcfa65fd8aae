// The update checker's shared pieces: the "AppUpgrade" trace channel and the result codes.
#pragma once

#include <string>

#include <veksys/trace.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

#include "cloud/tenants/services_internal.h"

namespace vek::upgrade {

// The update checker's result codes of the Windows Web Services family.
inline constexpr HRESULT kInvalidFormat = static_cast<HRESULT>(0x803D0000);
inline constexpr HRESULT kEndpointAccessDenied = static_cast<HRESULT>(0x803D0005);
inline constexpr HRESULT kEndpointNotAllowed = static_cast<HRESULT>(0x803D0007);
inline constexpr HRESULT kEndpointNotFound = static_cast<HRESULT>(0x803D000D);
inline constexpr HRESULT kEndpointUnreachable = static_cast<HRESULT>(0x803D0010);
inline constexpr HRESULT kEndpointActionNotSupported = static_cast<HRESULT>(0x803D0011);
inline constexpr HRESULT kEndpointTooBusy = static_cast<HRESULT>(0x803D0012);
// The installer's codes (SPAPI family): not run or failed, and the launcher not back in time.
inline constexpr HRESULT kInstallerFailed = static_cast<HRESULT>(0x800F0248);
inline constexpr HRESULT kInstallerTimedOut = static_cast<HRESULT>(0x800F0239);

// The "AppUpgrade" channel, created on first use; null while the configuration does not name it.
QELSysTrace* UpgradeTrace();

// The discovery's UTF-8 conversions serve here too.
using vek::tenants::FromUtf8;
using vek::tenants::Utf8;

}  // namespace vek::upgrade

#define VEK_UPGRADE_INFO(...) \
  do { if (QELSysTrace* t_ = ::vek::upgrade::UpgradeTrace()) t_->Info(__VA_ARGS__); } while (0)
#define VEK_UPGRADE_WARNING(...) \
  do { if (QELSysTrace* t_ = ::vek::upgrade::UpgradeTrace()) t_->Warning(__VA_ARGS__); } while (0)
#define VEK_UPGRADE_ERROR(...) \
  do { if (QELSysTrace* t_ = ::vek::upgrade::UpgradeTrace()) t_->Error(__FILE__, __LINE__, __VA_ARGS__); } while (0)
