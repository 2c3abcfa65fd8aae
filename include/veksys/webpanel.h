// The interactive login panel of an outside library (a dialog with a browser) as the sign-in code
// drives it, and the web logon panel's CAS address.
#pragma once

#include <functional>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

// The panel's operations in their slot order; an outside library's panel implements all of them.
// Run answers 1 (done), 2 (cancelled) or another value (failure, with the last error set).
class IQELSysWebPanel {
 public:
  using EndOfBrowse = std::function<bool(IQELSysWebPanel*)>;

  virtual int Run() = 0;
  virtual HRESULT SetStartURL(const VEKUnicodeString& address) = 0;
  // The address to open; null clears it.
  virtual HRESULT Navigate(const char* address) = 0;
  virtual HRESULT SetURL(const VEKUnicodeString& address) = 0;
  virtual HRESULT SetUserName(const VEKUnicodeString& user) = 0;
  virtual HRESULT SetPassword(const VEKUnicodeString& password) = 0;
  virtual HRESULT SetParams(const VEKUnicodeString& params) = 0;
  virtual HRESULT SetAuxText(const char* text) = 0;
  virtual HRESULT SetComment(const VEKUnicodeString& comment) = 0;
  virtual HRESULT SetErrorMessage(const VEKUnicodeString& message) = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT SetMode(int mode) = 0;
  // Called after each page; true ends the browsing. An empty callable clears it.
  virtual HRESULT SetEndOfBrowseCallback(EndOfBrowse callback) = 0;
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT GetCurrentURL(VEKUnicodeString& address) = 0;
  virtual HRESULT GetPageText(VEKUnicodeString& text) = 0;
  virtual HRESULT GetPageInfo(VEKUnicodeString& info) = 0;
  virtual HRESULT GetUserName(VEKUnicodeString& user) = 0;
  virtual HRESULT GetPassword(VEKUnicodeString& password) = 0;
  virtual HRESULT SetPasswordRequired(bool required) = 0;
  virtual bool IsLogonDone() = 0;
  virtual HRESULT Close(int code) = 0;
  // With 1 the panel deletes itself.
  virtual HRESULT Release(int destroy) = 0;

 protected:
  virtual ~IQELSysWebPanel() = default;
};

class VEK_API WebLogonPanel {
 public:
  // TYARROWINER_CAS_URL with a "/" added unless it ends with one, newly allocated (free); null when
  // unset or shorter than eight characters.
  static char* GetCASUrl();
};
