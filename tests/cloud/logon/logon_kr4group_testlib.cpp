// Stand-in for the group library KR4GROUP: the credentials update notes its mode in the variable
// LOGON_TEST_CREDENTIALS_MODE; the message lookup answers "<catalog>/<key>".
#include <string>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

#include "platform/system/environ.h"

extern "C" VEK_API HRESULT QELSysCredentialsUpdate(int mode) {
  vek::platform::SetEnvironmentValue("LOGON_TEST_CREDENTIALS_MODE", std::to_string(mode).c_str());
  return S_OK;
}

extern "C" VEK_API HRESULT GetNLSMessageForVelnorTS(const VEKUnicodeString& catalog, const VEKUnicodeString& key,
                                                    VEKUnicodeString& message) {
  message = catalog + "/" + key;
  return S_OK;
}
