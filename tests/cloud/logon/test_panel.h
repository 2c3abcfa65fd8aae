// A scripted web panel for the logon tests: it "browses" a list of pages (address and text),
// asking the end-of-browsing test after each, and records every call made on it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <veksys/unicodestring.h>
#include <veksys/webpanel.h>

#include "cloud/logon/web_panel_app.h"
#include "platform/system/errors.h"

namespace vek::test::logon {

struct PanelScript {
  std::vector<std::pair<std::string, std::string>> pages;  // address, page text
  int answer = 0;          // Run's answer when not 0; else 1 when a page ended the browsing, 2 when none did
  DWORD lastError = 0;     // set before a failing answer
  std::string userBack;    // GetUserName / GetPassword
  std::string passwordBack;
  bool logonDone = false;
  std::function<void()> during;  // called inside Run, as a second caller would while the dialog shows
  std::function<void()> after;   // called inside Run once the pages are walked, before it answers
  std::vector<std::string> calls;
  int runs = 0;
};

inline PanelScript& Script() {
  static PanelScript script;
  return script;
}

inline std::string Utf8(const VEKUnicodeString& text) {
  const char* bytes = text.ConvertToChar();
  return bytes != nullptr ? bytes : "";
}

class TestPanel : public IQELSysWebPanel {
 public:
  int Run() override {
    PanelScript& s = Script();
    s.calls.push_back("Run");
    ++s.runs;
    if (s.during) s.during();
    bool ended = false;
    for (const auto& [address, text] : s.pages) {
      m_address = address;
      m_text = text;
      if (m_callback && m_callback(this)) {
        ended = true;
        break;
      }
    }
    if (s.after) s.after();
    if (s.answer != 0) {
      vek::platform::SetLastError(s.lastError);
      return s.answer;
    }
    return ended ? 1 : 2;
  }
  HRESULT SetStartURL(const VEKUnicodeString& a) override { return Log("SetStartURL " + Utf8(a)); }
  HRESULT Navigate(const char* a) override { return Log(std::string("Navigate ") + (a != nullptr ? a : "(null)")); }
  HRESULT SetURL(const VEKUnicodeString& a) override { return Log("SetURL " + Utf8(a)); }
  HRESULT SetUserName(const VEKUnicodeString& u) override { return Log("SetUserName " + Utf8(u)); }
  HRESULT SetPassword(const VEKUnicodeString& p) override { return Log("SetPassword " + Utf8(p)); }
  HRESULT SetParams(const VEKUnicodeString& p) override { return Log("SetParams " + Utf8(p)); }
  HRESULT SetAuxText(const char* t) override { return Log(std::string("SetAuxText ") + (t != nullptr ? t : "(null)")); }
  HRESULT SetComment(const VEKUnicodeString& c) override { return Log("SetComment " + Utf8(c)); }
  HRESULT SetErrorMessage(const VEKUnicodeString& m) override { return Log("SetErrorMessage " + Utf8(m)); }
  HRESULT Reserved10() override { return Log("Reserved10"); }
  HRESULT SetMode(int mode) override { return Log("SetMode " + std::to_string(mode)); }
  HRESULT SetEndOfBrowseCallback(EndOfBrowse callback) override {
    m_callback = std::move(callback);
    return Log(m_callback ? "SetEndOfBrowseCallback" : "SetEndOfBrowseCallback (cleared)");
  }
  HRESULT Reserved13() override { return Log("Reserved13"); }
  HRESULT Reserved14() override { return Log("Reserved14"); }
  HRESULT Reserved15() override { return Log("Reserved15"); }
  HRESULT GetCurrentURL(VEKUnicodeString& a) override {
    a = m_address.c_str();
    return S_OK;
  }
  HRESULT GetPageText(VEKUnicodeString& t) override {
    t = m_text.c_str();
    return S_OK;
  }
  HRESULT GetPageInfo(VEKUnicodeString& i) override {
    i = "info";
    return S_OK;
  }
  HRESULT GetUserName(VEKUnicodeString& u) override {
    u = Script().userBack.c_str();
    return S_OK;
  }
  HRESULT GetPassword(VEKUnicodeString& p) override {
    p = Script().passwordBack.c_str();
    return S_OK;
  }
  HRESULT SetPasswordRequired(bool r) override { return Log(std::string("SetPasswordRequired ") + (r ? "1" : "0")); }
  bool IsLogonDone() override { return Script().logonDone; }
  HRESULT Close(int code) override { return Log("Close " + std::to_string(code)); }
  HRESULT Release(int destroy) override {
    Log("Release " + std::to_string(destroy));
    if (destroy == 1) delete this;
    return S_OK;
  }

 private:
  HRESULT Log(const std::string& call) {
    Script().calls.push_back(call);
    return S_OK;
  }
  std::string m_address, m_text;
  EndOfBrowse m_callback;
};

inline IQELSysWebPanel* MakeTestPanel() { return new TestPanel; }

// The test panel stands for the panel library, with a fresh script.
inline PanelScript& UseTestPanel() {
  vek::logon::SetPanelFactory(&MakeTestPanel);
  Script() = PanelScript();
  return Script();
}

inline bool Called(const std::string& call) {
  for (const std::string& c : Script().calls)
    if (c == call) return true;
  return false;
}

}  // namespace vek::test::logon
