// The web panel application: the panel factory, the dialogs it runs and the end-of-browsing tests
// that read the sign-in pages.
#include "cloud/logon/web_panel_app.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <veksys/cassignin.h>
#include <veksys/cmdargs.h>
#include <veksys/httptools.h>
#include <veksys/internetnumbers.h>
#include <veksys/librarymanager.h>
#include <veksys/trace.h>

#include "cloud/logon/logon_text.h"
#include "platform/inet/internet.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"
#include "platform/text/format.h"
#include "trace/secret_mask.h"

namespace {

// One dialog runs at a time, but its end-of-browsing tests run on the panel's own thread.
struct Shared {
  // Guards all the fields below, which the dialog methods and the end-of-browsing tests share. The
  // mutex is not recursive: a method that holds it must not call PageSettings, Store or one of the
  // tests. Trace does not take it, so tracing under it is fine.
  std::mutex lock;
  VEKUnicodeString pageAddress;
  VEKUnicodeString comment;
  VEKUnicodeString casAddress;
  VEKUnicodeString pageInfo;
  VEKUnicodeString endPageUser;
  int identifierLength = 0;
  VEKUnicodeString identifier;
  bool success = false;
  bool casFlag = false;
};

// Built at the first call, so it does not depend on the order in which static objects of other
// files are set up.
Shared& State() {
  static Shared shared;
  return shared;
}

// Serialises the creation and the teardown of the trace and the panel. Trace does not take this
// mutex, because the constructor and the destructor call it while they hold it.
std::mutex& TraceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out the slot itself and not a copy of the pointer, since the create and destroy calls need
// its address. While it is null, Trace writes nothing.
QELSysTrace*& DialogTrace() {
  static QELSysTrace* slot = nullptr;
  return slot;
}

// Every line goes through the trace masker: addresses may carry tickets in their query.
void Trace(const char* format, ...) {
  QELSysTrace* trace = std::atomic_ref<QELSysTrace*>(DialogTrace()).load(std::memory_order_acquire);
  if (trace == nullptr) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  vek::platform::FormatV(line, sizeof(line), format, args);
  va_end(args);
  // The finished line goes in as an argument of "%s": a percent sign in an address, as in "%3D",
  // would otherwise be read as a conversion.
  trace->Info("%s", vek::trace::MaskMessage(line).c_str());
}

// The page address and the comment the setters stored.
std::pair<VEKUnicodeString, VEKUnicodeString> PageSettings() {
  // Both values are copied under one hold of the lock, so a caller can configure and run the panel
  // without it. Holding it during Run would block the tests, which take it on the panel's thread.
  const std::lock_guard<std::mutex> hold(State().lock);
  return {State().pageAddress, State().comment};
}

// A setter's two trace lines, then the text stored in field.
int Store(const char* name, const char* line, VEKUnicodeString Shared::*field, const char* text) {
  Trace("%s", name);
  // Here line is a format with a single %s. Both traces are written before the lock is taken, and
  // a null text is traced as an empty one.
  Trace(line, text != nullptr ? text : "");
  const std::lock_guard<std::mutex> hold(State().lock);
  State().*field = text;
  return 0;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Copies the UTF-16 units, so the result does not depend on the lifetime of text. A null buffer or
// a length of zero or less gives an empty string.
std::u16string Units(const VEKUnicodeString& text) {
  const unsigned short* units = text.ConvertToUCChar();
  const int length = text.GetLengthInChar();
  if (units == nullptr || length <= 0) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(length));
}

VEKUnicodeString FromUnits(const std::u16string& units) {
  VEKUnicodeString out;
  out.BuildFromUTF16(reinterpret_cast<const unsigned short*>(units.data()), units.size());
  return out;
}

// Null bytes become an empty string, because building a std::string from a null pointer is
// undefined.
std::string Narrow(const VEKUnicodeString& text) {
  const char* bytes = text.ConvertToChar();
  return bytes != nullptr ? bytes : "";
}

std::string CurrentAddress(IQELSysWebPanel* panel) {
  VEKUnicodeString address;
  panel->GetCurrentURL(address);
  return Narrow(address);
}

// Both libraries export the factory under the same entry name, so only the library name is chosen
// here.
vek::logon::WebPanelFactory LookUpFactory() {
  const char* library = QELSysDlgWebViewIsSet() ? "QELSysDlgWebView" : "QELSysDlg";
  return reinterpret_cast<vek::logon::WebPanelFactory>(
      VEKThrLibraryManager::GetFunctionAddress(library, "GetWebPanel").address);
}

// A flag apart from the pointer, because null is a valid hook: after SetPanelFactory(nullptr),
// PanelFactory answers null and does not fall back to the library lookup.
std::atomic<bool> g_factoryHooked{false};
std::atomic<vek::logon::WebPanelFactory> g_hookedFactory{nullptr};

}  // namespace

namespace vek::logon {

WebPanelFactory PanelFactory() {
  // The hook is tested at each call, ahead of the cached lookup. It therefore takes effect even
  // after the library factory was found, and a hook set early keeps the libraries from being
  // looked up.
  if (g_factoryHooked.load(std::memory_order_acquire)) return g_hookedFactory.load(std::memory_order_acquire);
  static const WebPanelFactory factory = LookUpFactory();
  return factory;
}

void SetPanelFactory(WebPanelFactory factory) {
  // The pointer is stored before the flag: a thread that reads the flag as true with acquire order
  // then also sees this factory, or a later one. The reverse order could give it the initial null.
  g_hookedFactory.store(factory, std::memory_order_release);
  g_factoryHooked.store(true, std::memory_order_release);
}

}  // namespace vek::logon

// A factory or panel that is missing is no error here: m_panel stays null and each dialog method
// then answers kNoPanel.
CWebPanelApp::CWebPanelApp(bool passwordRequired, bool option) : m_option(option) {
  {
    const std::lock_guard<std::mutex> hold(TraceMutex());
    // The trace must exist before the first Trace call below, which would otherwise be dropped. A
    // trace that is already there is kept.
    if (DialogTrace() == nullptr) QELSysTraceCreate__(&DialogTrace(), "QELSysDlg");
    Trace("CWebPanelApp::CWebPanelApp (iIsPasswordRequired=<%s>)", TrueFalse(passwordRequired));
    if (const vek::logon::WebPanelFactory factory = vek::logon::PanelFactory()) m_panel = factory();
    if (m_panel != nullptr) m_panel->SetPasswordRequired(passwordRequired);
  }
  // The results of an earlier dialog are cleared here, and the page address and the CAS flag with
  // them. SetURL and SetCASFlag must therefore come after the construction. The stored comment is
  // left as it was.
  Shared& shared = State();
  const std::lock_guard<std::mutex> hold(shared.lock);
  shared.pageInfo = "";
  shared.identifierLength = 0;
  shared.success = false;
  shared.pageAddress = "";
  shared.casFlag = false;
}

CWebPanelApp::~CWebPanelApp() {
  // The closing line is written before the trace is destroyed, as Trace finds a null slot or a
  // dead object afterwards.
  const std::lock_guard<std::mutex> hold(TraceMutex());
  Trace("CWebPanelApp::~CWebPanelApp");
  QELSysTraceDestroy__(&DialogTrace());
  if (m_panel != nullptr) m_panel->Release(1);
}

int CWebPanelApp::SetURL(const char* address) {
  return Store("\tCWebPanelApp::SetURL", "\tCWebPanelApp::SetURLUnicode (url=<%s>)", &Shared::pageAddress, address);
}

int CWebPanelApp::SetComment(const char* comment) {
  return Store("\tCWebPanelApp::SetComment", "\tCWebPanelApp::SetCommentUnicode (Comment=<%s>)", &Shared::comment,
               comment);
}

int CWebPanelApp::SetCAS_URL(const char* address) {
  return Store("\tCWebPanelApp::SetCAS_URL", "\tCWebPanelApp::SetCAS_URL (url=<%s>)", &Shared::casAddress, address);
}

// The common last step of the dialogs. The caller has checked that m_panel is not null and has
// configured it. The shared success flag is read after Run and only goes into the trace: the
// return value comes from the panel's answer alone.
int CWebPanelApp::RunPanel(const char* name, bool closeOnCancel, bool withLogonDone) {
  const int answer = m_panel->Run();
  bool success = false;
  {
    const std::lock_guard<std::mutex> hold(State().lock);
    success = State().success;
  }
  if (withLogonDone) {
    m_logonDone = m_panel->IsLogonDone();
    Trace("%s (%sSuccess + LogonDone(%s) + %x)", name, success ? "" : "No ", TrueFalse(m_logonDone), answer);
  } else {
    Trace("%s (%sSuccess + %x)", name, success ? "" : "No ", answer);
  }
  // The panel is left open on a 1, so that the caller can still read from it, as LoginVorlith does
  // with the user name and the password.
  if (answer == 1) return 1;
  if (answer == 2) {
    if (closeOnCancel) m_panel->Close(0);
    return 2;
  }
  // The error is read before Close, which may change the thread's last error.
  const DWORD error = vek::platform::GetLastError();
  m_panel->Close(0);
  // Puts the Win32 code in the low half of a failure HRESULT: error 5 gives 0x80070005. The result
  // is negative as an int, so it cannot be mistaken for 1 or 2.
  return static_cast<int>(0x80070000u | error);
}

int CWebPanelApp::GetCredential() {
  Trace("\tCWebPanelApp::GetCredential");
  if (m_panel == nullptr) return vek::logon::kNoPanel;
  const auto [address, comment] = PageSettings();
  m_panel->SetURL(address);
  m_panel->SetComment(comment);
  m_panel->SetEndOfBrowseCallback(&CWebPanelApp::IsEndOfBrowse);
  const int answer = RunPanel("\tCWebPanelApp::GetCredential", false, false);
  // The panel can answer 1 after an end page that reported no success, since IsEndOfBrowse ends
  // the browsing for such a page too. That case becomes 0, a value the other dialogs do not give.
  if (answer == 1) {
    const std::lock_guard<std::mutex> hold(State().lock);
    if (!State().success) return 0;
  }
  return answer;
}

HRESULT CWebPanelApp::GetUsername(VEKUnicodeString& user) {
  Trace("\tCWebPanelApp::GetUsername");
  const std::lock_guard<std::mutex> hold(State().lock);
  // The user name may still be that of an earlier dialog, as the constructor does not clear it.
  // The success flag is what tells whether it may be handed out.
  if (!State().success) return E_FAIL;
  user = State().endPageUser;
  Trace("\tCWebPanelApp::GetUsername (Username=<%s>)", user.IsEmpty() ? "NULL" : user.ConvertToChar());
  return S_OK;
}

HRESULT CWebPanelApp::GetPassword(VEKUnicodeString& password) {
  Trace("\tCWebPanelApp::GetPassword");
  const std::lock_guard<std::mutex> hold(State().lock);
  if (!State().success) return E_FAIL;
  // The identifier read from the end page serves as the password. Unlike the user name, it is not
  // traced.
  password = State().identifier;
  return S_OK;
}

int CWebPanelApp::LoginCAS(const VEKUnicodeString& user, const VEKUnicodeString& password) {
  Trace("\tCWebPanelApp::LoginCAS");
  if (m_panel == nullptr) return vek::logon::kNoPanel;
  VEKUnicodeString casUser, email;
  // On this path the panel is not run, so no end-of-browsing test is called and neither the
  // success flag nor the CAS flag changes.
  if (CheckIfCASValidV2(casUser, email, nullptr, 0) >= 0) {
    // The CAS server knows the user already: nothing to show.
    m_panel->SetUserName(casUser);
    return 1;
  }
  const auto [address, comment] = PageSettings();
  m_panel->SetURL(address);
  m_panel->SetComment(comment);
  m_panel->SetUserName(user);
  m_panel->SetPassword(password);
  int hasValue = 0;
  VEKUnicodeString argument;
  // The arguments "User" and "Password" are applied after the caller's values and so take
  // precedence over them.
  if (QELSysTSGetArg("User", hasValue, argument) == S_OK && hasValue != 0) m_panel->SetUserName(argument);
  // Both are reset so that nothing of the "User" lookup can pass for a password.
  hasValue = 0;
  argument = "";
  if (QELSysTSGetArg("Password", hasValue, argument) == S_OK && hasValue != 0) m_panel->SetPassword(argument);
  m_panel->SetMode(3);
  m_panel->SetEndOfBrowseCallback(&CWebPanelApp::IsEndOfBrowseLoginCAS);
  return RunPanel("\tCWebPanelApp::LoginCAS", true, false);
}

int CWebPanelApp::LoginVorlith(const VEKUnicodeString& user, const VEKUnicodeString& password,
                               const VEKUnicodeString& params) {
  Trace("\tCWebPanelApp::LoginVorlith");
  // Cleared before the first return, so that a cancelled or failed sign-in, or a host without a
  // panel, leaves no values of an earlier one for the two getters.
  m_userName = "";
  m_password = "";
  if (m_panel == nullptr) return vek::logon::kNoPanel;
  const auto [address, comment] = PageSettings();
  // An empty callback replaces the test of an earlier dialog while the panel is being set up. The
  // real test goes in last, just before the run.
  m_panel->SetEndOfBrowseCallback({});
  // An empty address leaves the panel's own one in place, while the start address below is set in
  // either case.
  if (!address.IsEmpty()) m_panel->SetURL(address);
  m_panel->SetComment(comment);
  m_panel->SetStartURL(address);
  m_panel->SetUserName(user);
  m_panel->SetPassword(password);
  m_panel->SetParams(params);
  m_panel->SetEndOfBrowseCallback(&CWebPanelApp::IsEndOfBrowseLoginVorlith);
  const int answer = RunPanel("\tCWebPanelApp::LoginVorlith", true, true);
  if (answer == 1) {
    m_panel->GetUserName(m_userName);
    m_panel->GetPassword(m_password);
  }
  return answer;
}

int CWebPanelApp::LoginGeneric() {
  Trace("\tCWebPanelApp::LoginGeneric");
  if (m_panel == nullptr) return vek::logon::kNoPanel;
  const auto [address, comment] = PageSettings();
  m_panel->SetURL(address);
  m_panel->SetComment(comment);
  // Only the user ends this dialog.
  m_panel->SetEndOfBrowseCallback([](IQELSysWebPanel*) { return false; });
  return RunPanel("\tCWebPanelApp::LoginGeneric", true, true);
}

// Shows the role selection on the panel this object already holds. A cancel leaves that panel
// open, as closeOnCancel is false.
int CWebPanelApp::SetSecurityContextVorlith() {
  Trace("\tCWebPanelApp::SetSecurityContextVorlith (UserName=<%s>", Narrow(m_userName).c_str());
  if (m_panel == nullptr) return vek::logon::kNoPanel;
  const auto [address, comment] = PageSettings();
  m_panel->SetURL(address);
  m_panel->SetComment(comment);
  m_panel->SetEndOfBrowseCallback(&CWebPanelApp::IsEndOfBrowseSelectRoleVorlith);
  return RunPanel("\tCWebPanelApp::SetSecurityContextVorlith", false, false);
}

// Goes to the address it is given and ignores the stored address and comment. A null address is
// traced as empty but passed on as null.
int CWebPanelApp::ConsumeTransient(const char* address) {
  Trace("\tCWebPanelApp::ConsumeTransient %s\n", address != nullptr ? address : "");
  if (m_panel == nullptr) return vek::logon::kNoPanel;
  m_panel->Navigate(address);
  m_panel->SetAuxText("");
  m_panel->SetMode(3);
  m_panel->SetEndOfBrowseCallback([](IQELSysWebPanel* panel) { return QELSysIsEndOfBrowseLoginAumbrel(panel, nullptr); });
  return RunPanel("\tCWebPanelApp::ConsumeTransient", true, false);
}

int CWebPanelApp::DisplayError(const VEKUnicodeString& message) {
  Trace("\tCWebPanelApp::DisplayError");
  if (m_panel == nullptr) return vek::logon::kNoPanel;
  m_panel->Navigate(nullptr);
  m_panel->SetAuxText(nullptr);
  // The user name and the password are emptied before the message is shown, so that values of an
  // earlier sign-in are not left on the panel.
  m_panel->SetUserName(VEKUnicodeString(""));
  m_panel->SetPassword(VEKUnicodeString(""));
  m_panel->SetErrorMessage(message);
  return RunPanel("\tCWebPanelApp::DisplayError", false, false);
}

bool CWebPanelApp::IsCASLogin() {
  bool held = false;
  {
    const std::lock_guard<std::mutex> hold(State().lock);
    held = State().casFlag;
  }
  Trace("\tCWebPanelApp::IsCASLogin (HasCASTGC(%s))", TrueFalse(held));
  return held;
}

void CWebPanelApp::SetCASFlag(bool held) {
  const std::lock_guard<std::mutex> hold(State().lock);
  State().casFlag = held;
}

void CWebPanelApp::LoginVorlithGetUserName(VEKUnicodeString& user) {
  user = m_userName;
  Trace("\tCWebPanelApp::LoginVorlithGetUserName (UserName=<%s>", Narrow(user).c_str());
}

void CWebPanelApp::LoginVorlithGetUserPassword(VEKUnicodeString& password) { password = m_password; }

// Reads the text of the current page and ends the browsing once ReadEndPage recognises an end
// page, whether that page reports success or not. Without a panel it answers false, where the
// other three tests answer true.
bool CWebPanelApp::IsEndOfBrowse(IQELSysWebPanel* panel) {
  Trace("\tCWebPanelApp::IsEndOfBrowse");
  if (panel == nullptr) {
    Trace("\tCWebPanelApp::IsEndOfBrowse (false no dlg)");
    return false;
  }
  VEKUnicodeString text;
  panel->GetPageText(text);
  const vek::logon::EndPage page = vek::logon::ReadEndPage(Units(text));
  Shared& shared = State();
  if (!page.found) {
    bool success = false;
    {
      const std::lock_guard<std::mutex> hold(shared.lock);
      success = shared.success;
    }
    Trace("\tCWebPanelApp::IsEndOfBrowse (%sSuccess + false)", success ? "" : "No ");
    return false;
  }
  VEKUnicodeString info;
  // Fetched before the lock is taken, so that the panel is not called while the lock is held.
  panel->GetPageInfo(info);
  {
    const std::lock_guard<std::mutex> hold(shared.lock);
    shared.pageInfo = info;
    // Success is only raised here, never lowered: a later end page without success leaves it set
    // until the next construction. The user name and the identifier are likewise replaced only
    // when the page carries them.
    if (page.success) shared.success = true;
    if (!page.user.empty()) shared.endPageUser = FromUnits(page.user);
    shared.identifierLength = page.identifierLength;
    if (page.hasIdentifier) shared.identifier = FromUnits(page.identifier);
  }
  Trace("\tCWebPanelApp::IsEndOfBrowse (%sSuccess + true)", page.success ? "" : "No ");
  return true;
}

bool CWebPanelApp::IsEndOfBrowseLoginCAS(IQELSysWebPanel* panel) {
  if (panel == nullptr) {
    Trace("\tCWebPanelApp::IsEndOfBrowseLoginCAS (true no dlg)");
    return true;
  }
  Shared& shared = State();
  // The ticket has to be the first query parameter: "/K9?ticket=ST-1" matches,
  // "/K9?a=1&ticket=ST-1" does not.
  if (CurrentAddress(panel).find("/K9?ticket=") != std::string::npos) {
    {
      const std::lock_guard<std::mutex> hold(shared.lock);
      shared.success = true;
      shared.casFlag = true;
    }
    Trace("\tCWebPanelApp::IsEndOfBrowseLoginCAS (Success + true)");
    return true;
  }
  bool success = false;
  {
    const std::lock_guard<std::mutex> hold(shared.lock);
    success = shared.success;
  }
  Trace("\tCWebPanelApp::IsEndOfBrowseLoginCAS (%s + false)", success ? "Success" : "No Success");
  return false;
}

// Does two separate things at each call: it looks for the CAS cookie until the flag is held, then
// tests the address. Finding the cookie does not end the browsing; only the address does.
bool CWebPanelApp::IsEndOfBrowseLoginVorlith(IQELSysWebPanel* panel) {
  if (panel == nullptr) return true;
  Shared& shared = State();
  bool held = false;
  {
    const std::lock_guard<std::mutex> hold(shared.lock);
    held = shared.casFlag;
  }
  std::string cas;
  if (!held && vek::platform::GetEnvironmentValue("TYARROWINER_CAS_URL", &cas)) {
    const std::string address = vek::logon::WithSlash(cas) + "cas/";
    // "HttpOnly" cookies come only with their flag: the ticket-granting cookie is one.
    DWORD size = 0;
    // Called without a buffer to learn the size. With no such cookie, size stays 0 and the block
    // below is skipped.
    vek::platform::InternetGetCookieExA(address.c_str(), "CASTGC", nullptr, &size, INTERNET_COOKIE_HTTPONLY, nullptr);
    if (size > 0) {
      // One character more than reported, filled with zeros, leaves room for a terminator. The
      // resize below then cuts at the first zero, whatever length the call reports.
      std::string cookie(static_cast<size_t>(size) + 1, '\0');
      DWORD length = size + 1;
      if (vek::platform::InternetGetCookieExA(address.c_str(), "CASTGC", cookie.data(), &length, INTERNET_COOKIE_HTTPONLY, nullptr)) {
        cookie.resize(std::strlen(cookie.c_str()));
        // The store answers "CASTGC=value" (the most specific first): the argument holds the
        // first value alone.
        if (cookie.rfind("CASTGC=", 0) == 0) cookie.erase(0, 7);
        // With no semicolon, find gives npos, and erase would throw for a position past the end;
        // min turns it into the size, which erases nothing. For "CASTGC=TGT-1; CASTGC=TGT-2", the
        // 7 characters of the prefix go first, then the cut at position 5 leaves "TGT-1".
        cookie.erase(std::min(cookie.find(';'), cookie.size()));
        const VEKUnicodeString value(cookie.c_str());
        QELSysTSAddArg("Cas", &value);
        Trace("\tCWebPanelApp::IsEndOfBrowseLoginVorlith (CASTGC found)");
        const std::lock_guard<std::mutex> hold(shared.lock);
        // Keeps the later calls from reading the cookie and adding the argument again.
        shared.casFlag = true;
      }
    }
  }
  const std::string current = CurrentAddress(panel);
  // Both selection pages are needed: ".jsp" follows "Selection" directly in the first name, so it
  // does not match the "Process" page.
  for (const char* page : {"wbzSecurityContextSelection.jsp", "wbzSecurityContextSelectionProcess.jsp", "wbzNavigator.jsp"}) {
    if (current.find(page) == std::string::npos) continue;
    const std::lock_guard<std::mutex> hold(shared.lock);
    shared.success = true;
    return true;
  }
  return false;
}

bool CWebPanelApp::IsEndOfBrowseSelectRoleVorlith(IQELSysWebPanel* panel) {
  if (panel == nullptr) return true;
  // The selection pages, which already end LoginVorlith, do not count here: the user is still
  // choosing on them. Only the navigator page shows that the choice is made.
  if (CurrentAddress(panel).find("wbzNavigator.jsp") == std::string::npos) return false;
  const std::lock_guard<std::mutex> hold(State().lock);
  State().success = true;
  return true;
}
