// The web panel application: one interactive dialog of the outside panel library, configured,
// run once with its end-of-browsing test, and the results it read from the pages.
#pragma once

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/webpanel.h>
#include <veksys/wintypes.h>

namespace vek::logon {

// The factory entry "GetWebPanel" of the panel library: a new panel, or null.
using WebPanelFactory = IQELSysWebPanel* (*)();

// The factory, looked up once per process in "QELSysDlgWebView" when that variable is set, else in
// "QELSysDlg"; null when neither offers it (a host without a panel).
VEK_API WebPanelFactory PanelFactory();
// Test hook: factory stands for the panel library from now on (null: none).
VEK_API void SetPanelFactory(WebPanelFactory factory);

// HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED): every dialog of a host without a panel.
inline constexpr HRESULT kNoPanel = static_cast<HRESULT>(0x80070032u);

}  // namespace vek::logon

// Drives one dialog. Operations that show it answer 1 (done), 2 (cancelled), kNoPanel without a
// panel, or the thread's last error as an HRESULT after a failed run (the panel closed first).
// One dialog runs at a time: the web logon panel's busy flag and panel mutex see to it.
class VEK_API CWebPanelApp {
 public:
  CWebPanelApp(bool passwordRequired, bool option);
  ~CWebPanelApp();
  CWebPanelApp(const CWebPanelApp&) = delete;
  CWebPanelApp& operator=(const CWebPanelApp&) = delete;

  // Store the page address, the comment and the CAS address (process-wide): 0.
  int SetURL(const char* address);
  int SetComment(const char* comment);
  int SetCAS_URL(const char* address);

  int GetCredential();
  // The end page's user name or identifier: S_OK, or E_FAIL when no success was reported.
  HRESULT GetUsername(VEKUnicodeString& user);
  HRESULT GetPassword(VEKUnicodeString& password);
  int LoginCAS(const VEKUnicodeString& user, const VEKUnicodeString& password);
  int LoginVorlith(const VEKUnicodeString& user, const VEKUnicodeString& password, const VEKUnicodeString& params);
  int LoginGeneric();
  int SetSecurityContextVorlith();
  int ConsumeTransient(const char* address);
  int DisplayError(const VEKUnicodeString& message);
  // The process-wide flag: a ticket-granting cookie is held.
  static bool IsCASLogin();
  void LoginVorlithGetUserName(VEKUnicodeString& user);
  void LoginVorlithGetUserPassword(VEKUnicodeString& password);

  // The end-of-browsing tests; each answers true without a panel.
  static bool IsEndOfBrowse(IQELSysWebPanel* panel);
  static bool IsEndOfBrowseLoginCAS(IQELSysWebPanel* panel);
  static bool IsEndOfBrowseLoginVorlith(IQELSysWebPanel* panel);
  static bool IsEndOfBrowseSelectRoleVorlith(IQELSysWebPanel* panel);

  // Sets the process-wide CAS flag (a legacy sign-in with a CAS address holds the cookie).
  static void SetCASFlag(bool held);

 private:
  // Runs the configured panel: 1, 2 or the failure; closeOnCancel closes the panel on a 2.
  int RunPanel(const char* name, bool closeOnCancel, bool withLogonDone);

  VEKUnicodeString m_userName;
  VEKUnicodeString m_password;
  bool m_logonDone = false;
  bool m_option = false;
  IQELSysWebPanel* m_panel = nullptr;
};
