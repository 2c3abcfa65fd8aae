// The communication hub client: its port, its start, the proxy environment and URL rewriting.
#include <veksys/communicationhub.h>

#include <cstdlib>
#include <new>
#include <string>

#include <veksys/environ.h>
#include <veksys/netinfo.h>
#include <veksys/processparent.h>
#include <veksys/sockets.h>
#include <veksys/unicodestring.h>

#include "http/client/http_trace.h"
#include "http/client/hub_check.h"
#include "platform/inet/internet.h"
#include "platform/system/environ.h"

namespace {

constexpr const char* kHubVariable = "QELCommunicationHub";
constexpr const char* kLauncherName = "QELCommunicationHubLauncher";
// Bounds for a port given in the variable. The value 1 lies below them because it is no port: it
// asks for a free one.
constexpr unsigned int kLowestHubPort = 1025;
constexpr unsigned int kHighestPort = 65535;
constexpr int kConnectAttempts = 3;

// The hub process of the parent/child protocol, kept for the life of the process.
void* g_hubProcess = nullptr;

// atoi of the variable's value: 0 when unset.
int HubSetting(bool* set) {
  std::string value;
  *set = vek::platform::GetEnvironmentValue(kHubVariable, &value);
  return *set ? std::atoi(value.c_str()) : 0;
}

// Converts in two passes: the null buffer asks for the size, then the text is written. The last
// resize trims the string to the size the conversion reported.
std::string NarrowOf(const VEKUnicodeString& text) {
  std::string out;
  size_t size = 0;
  text.ConvertToUTF8(nullptr, &size);
  out.resize(size);
  if (size > 0) text.ConvertToUTF8(out.data(), &size);
  out.resize(size);
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: ":666" turned into ":6660" stays ":6660".
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Runs once per process, from the static in StartQELCommunicationHub. The port comes first, as the
// command line needs it and 0 means the hub is off; then the launch, up to three connects and the
// proxy environment. That last step and S_OK follow even when no connect succeeded.
HRESULT StartOnce(const VEKUnicodeString* launcherPath) {
  QELSysTrace* trace = vek::http::ToolsTrace();
  const std::string path = launcherPath != nullptr ? NarrowOf(*launcherPath) : std::string();
  vek::http::TraceInfo(trace, "[QELCommunicationHub] StartQELCommunicationHub Lambda iPath=<%s>",
                       launcherPath != nullptr ? path.c_str() : "nullptr");
  const unsigned int port = GetQELCommunicationHubPort();
  if (port == 0) return E_FAIL;
  // The given path is quoted because it may hold spaces: /opt/my hub/run with port 5000 gives
  // "/opt/my hub/run" -Port=5000 -LoginWithUI.
  const std::string command = (launcherPath != nullptr ? "\"" + path + "\"" : std::string(kLauncherName)) +
                              " -Port=" + std::to_string(port) + " -LoginWithUI";
  vek::http::TraceInfo(trace, "[QELCommunicationHub] StartQELCommunicationHub Lambda cmd=<%s>", command.c_str());
  bool set = false;
  // True only for the value 1, where this process picked the port itself; with a port number in
  // the variable it is false.
  const bool keepAlive = HubSetting(&set) == 1;
  QELSysProcessParentStartByCommandLine(&g_hubProcess, command.c_str(), keepAlive, nullptr, nullptr, nullptr, nullptr);

  vek::http::TraceInfo(trace, "[QELCommunicationHub] StartQELCommunicationHub Lambda Connect");
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    // Each attempt uses a new socket, closed and deleted even after success: the connection only
    // shows that the hub answers.
    auto* socket = new (std::nothrow) VEKSockets();
    const bool ok = socket != nullptr &&
                    vek::http::ConnectToOwnHub(*socket, static_cast<unsigned short>(port), "localhost") == S_OK;
    if (socket != nullptr) socket->Close();
    delete socket;
    if (ok) {
      vek::http::TraceInfo(trace, "[QELCommunicationHub] StartQELCommunicationHub Lambda Connection OK");
      break;
    }
    // Another user's program on the port counts as no answer: it is not our hub.
    vek::http::TraceInfo(trace, "[QELCommunicationHub] StartQELCommunicationHub Lambda Connect retry nb=<%d>",
                         attempt);
  }
  const VEKUnicodeString portText(std::to_string(port).c_str());
  SetQELCommunicationHubEnv(&portText);
  return S_OK;
}

// The rewriting on narrow text; the other forms convert around it.
HRESULT Transform(std::string& url, std::vector<std::string>& headers, bool* changed) {
  headers.clear();
  constexpr std::string_view kHttp = "http://";
  constexpr std::string_view kHttps = "https://";
  if (url.starts_with(kHttp)) {
    headers.emplace_back("X-QEL-HTTP: true");
  } else if (url.starts_with(kHttps)) {
    url.erase(4, 1);
  } else {
    return E_FAIL;
  }
  // The host runs from after "http://" (and any user information) to a port, path, query or
  // fragment; an IPv6 literal to its closing bracket.
  size_t authorityEnd = url.find_first_of("/?#", kHttp.size());
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  const size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  const size_t host = at != std::string::npos && at >= kHttp.size() ? at + 1 : kHttp.size();
  // The port colon is the first ':' past the host's start, past the closing ']' of a literal.
  size_t colonFrom = host;
  if (host < authorityEnd && url[host] == '[') {
    const size_t close = url.find(']', host);
    // Without a closing bracket inside the authority no port is looked for, and the rest of the
    // authority counts as host.
    colonFrom = close != std::string::npos && close < authorityEnd ? close : authorityEnd;
  }
  const size_t colon = url.find(':', colonFrom);
  const size_t hostEnd = colon != std::string::npos && colon < authorityEnd ? colon : authorityEnd;
  const std::string_view hostText = std::string_view(url).substr(host, hostEnd - host);
  const bool marked = hostText.ends_with(vek::http::kHubDomainSuffix);
  if (!marked) url.insert(hostEnd, vek::http::kHubDomainSuffix);
  if (changed != nullptr) *changed = !marked;
  return S_OK;
}

// "Name: value" as ("Name", "value"): the value from the second character after the ':'.
std::pair<std::string, std::string> SplitHeader(const std::string& line) {
  // Example: "X-QEL-HTTP: true" gives "X-QEL-HTTP" and "true". A line that ends at the ':' gets an
  // empty value, as the length test keeps substr inside the line.
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return {line, std::string()};
  return {line.substr(0, colon), colon + 2 <= line.size() ? line.substr(colon + 2) : std::string()};
}

VEKUnicodeString FromUtf8(const std::string& text) {
  VEKUnicodeString out;
  out.BuildFromUTF8(text.data(), text.size());
  return out;
}

}  // namespace

// The first call settles the port for the life of the process: later changes of the variable have
// no effect, and a free port picked for the value 1 stays the same for launch, connect and proxy
// settings. 0 means the hub is off.
unsigned int GetQELCommunicationHubPort() {
  QELSysTrace* trace = vek::http::ToolsTrace();
  vek::http::TraceInfo(trace, "[QELCommunicationHub] GetQELCommunicationHubPort");
  static const unsigned int port = [trace] {
    vek::http::TraceInfo(trace, "[QELCommunicationHub] GetQELCommunicationHubPort Lambda");
    bool set = false;
    const int value = HubSetting(&set);
    if (!set) return 0u;
    if (value == 1) {
      const unsigned int free = QELSysNetstatInfo().GetLocalFreePort();
      vek::http::TraceInfo(trace, "[QELCommunicationHub] GetQELCommunicationHubPort Lambda GetFreePort=<%d>", free);
      return free;
    }
    // Example: 8080 is returned as it is, while 80, 70000 and text that is no number give 0.
    vek::http::TraceInfo(trace, "[QELCommunicationHub] GetQELCommunicationHubPort Lambda EnvPort=<%d>", value);
    // A number past the last TCP port would name another port once cut to 16 bits.
    return value >= static_cast<int>(kLowestHubPort) && value <= static_cast<int>(kHighestPort)
               ? static_cast<unsigned int>(value)
               : 0u;
  }();
  // The Internet layer checks the peer of every request it sends to this port.
  static const bool handed = (vek::platform::SetInternetHubPort(static_cast<int>(port)), true);
  (void)handed;
  vek::http::TraceInfo(trace, "[QELCommunicationHub] GetQELCommunicationHubPort END port=<%d>", port);
  return port;
}

// Says only that a usable port was settled; whether a hub answers on it is not tried here.
bool IsQELCommunicationHubOn() {
  const bool on = GetQELCommunicationHubPort() != 0;
  vek::http::TraceInfo(vek::http::ToolsTrace(), "[QELCommunicationHub] IsQELCommunicationHubOn <%s>\n",
                       on ? "TRUE" : "FALSE");
  return on;
}

// Only the first call starts the hub; the path of a later call is traced but not used. The return
// value is 0 in each case, and the result of the start goes to the trace alone.
int StartQELCommunicationHub(const VEKUnicodeString* launcherPath) {
  QELSysTrace* trace = vek::http::ToolsTrace();
  std::string path;
  try {
    // This copy serves the trace, so running out of memory just leaves it empty; StartOnce
    // converts the path again.
    if (launcherPath != nullptr) path = NarrowOf(*launcherPath);
  } catch (const std::bad_alloc&) {
  }
  vek::http::TraceInfo(trace, "[QELCommunicationHub] StartQELCommunicationHub iPath=<%s>",
                       launcherPath != nullptr ? path.c_str() : "nullptr");
  static const HRESULT result = [launcherPath] {
    // An exception leaving the initialiser would keep the static unset, and the next call would
    // launch the hub again; lack of memory is therefore turned into a result.
    try {
      return StartOnce(launcherPath);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }();
  vek::http::TraceInfo(vek::http::ToolsTrace(), "[QELCommunicationHub] StartQELCommunicationHub END hr=<%X>",
                       static_cast<unsigned>(result));
  return 0;
}

// The first call decides for the whole process: if the hub is off then, later calls set nothing
// either. A null or empty portText falls back to the settled hub port.
int SetQELCommunicationHubEnv(const VEKUnicodeString* portText) {
  QELSysTrace* trace = vek::http::ToolsTrace();
  vek::http::TraceInfo(trace, "[QELCommunicationHub] SetQELCommunicationHubEnv");
  static const bool done = [portText, trace] {
    vek::http::TraceInfo(trace, "[QELCommunicationHub] SetQELCommunicationHubEnv Lambda");
    if (!IsQELCommunicationHubOn()) return false;
    try {
      std::string port = portText != nullptr ? NarrowOf(*portText) : std::string();
      if (port.empty()) port = std::to_string(GetQELCommunicationHubPort());
      vek::http::TraceInfo(trace, "[QELCommunicationHub] SetQELCommunicationHubEnv Lambda InitEnv");
      const std::string placeholder = ":666";
      const std::string actual = ":" + port;
      struct Template {
        const char* text;
        const char* traced;
      };
      const Template templates[] = {
          {"http_proxy=http=http://127.0.0.1:666", "[QELCommunicationHub] SetQELCommunicationHubEnv Lambda PROXY=<%s>"},
          {"VEKHTTP_TYPE_PROXY=http=http://127.0.0.1:666;https=http://127.0.0.1:666",
           "[QELCommunicationHub] SetQELCommunicationHubEnv Lambda PROXY_WIN=<%s>"},
          {"DisableVekHttpClientFirstRequest=1", nullptr},
      };
      for (const Template& entry : templates) {
        std::string text = entry.text;
        ReplaceAll(text, placeholder, actual);
        if (entry.traced != nullptr) vek::http::TraceInfo(trace, entry.traced, text.c_str());
        QELSysPutEnv(FromUtf8(text));
      }
    } catch (const std::bad_alloc&) {
    }
    return true;
  }();
  (void)done;
  vek::http::TraceInfo(trace, "[QELCommunicationHub] SetQELCommunicationHubEnv END");
  return 0;
}

// Works on a copy and swaps it in only on S_OK, because Transform edits the text as it goes; after
// a refused scheme or lack of memory the caller's url is as it was.
HRESULT QELTransformUrlForHub(std::string& url, std::vector<std::string>& headers, bool* changed) {
  try {
    std::string work = url;
    const HRESULT result = Transform(work, headers, changed);
    if (result == S_OK) url.swap(work);
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The inner call fills a local list of lines, which are split here; headers is emptied first, so
// pairs from an earlier call do not survive.
HRESULT QELTransformUrlForHubPairs(std::string& url, std::vector<std::pair<std::string, std::string>>& headers,
                                   bool* changed) {
  try {
    headers.clear();
    std::vector<std::string> lines;
    const HRESULT result = QELTransformUrlForHub(url, lines, changed);
    for (const std::string& line : lines) headers.push_back(SplitHeader(line));
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Goes through UTF-8 and back; url is assigned only after S_OK, while headers is emptied
// beforehand.
HRESULT QELTransformUrlForHubVUS(VEKUnicodeString& url, std::vector<VEKUnicodeString>& headers, bool* changed) {
  try {
    headers.clear();
    std::string narrow = NarrowOf(url);
    std::vector<std::string> lines;
    const HRESULT result = QELTransformUrlForHub(narrow, lines, changed);
    if (result != S_OK) return result;
    url = FromUtf8(narrow);
    for (const std::string& line : lines) headers.push_back(FromUtf8(line));
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT QELTransformUrlForHubVUSPairs(VEKUnicodeString& url,
                                      std::vector<std::pair<VEKUnicodeString, VEKUnicodeString>>& headers,
                                      bool* changed) {
  try {
    headers.clear();
    std::string narrow = NarrowOf(url);
    std::vector<std::pair<std::string, std::string>> pairs;
    const HRESULT result = QELTransformUrlForHubPairs(narrow, pairs, changed);
    if (result != S_OK) return result;
    url = FromUtf8(narrow);
    for (const auto& [name, value] : pairs) headers.emplace_back(FromUtf8(name), FromUtf8(value));
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
