// One scenario of the HTTP tools or the hub client in a process of its own, so that the request
// counter, the trace configuration and the once-per-process settings start fresh:
//   http_probe ids                      the first two request numbers
//   http_probe trace                    error returns and masked lines on the "HTTP" channel
//   http_probe flags                    the exit mode and the callback-off flag, before and after
//   http_probe webview                  QELSysDlgWebViewIsSet
//   http_probe hub-port                 the hub port (asked twice) and whether the hub is on
//   http_probe hub-start PATH|- [listen] StartQELCommunicationHub (listening first on the hub
//                                       port as this user with "listen"), then the environment
//   http_probe hub-env TEXT|-           SetQELCommunicationHubEnv, then the environment
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <veksys/communicationhub.h>
#include <veksys/httptools.h>
#include <veksys/sockets.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include "http/client/exit_flags.h"
#include "http/client/http_trace.h"
#include "platform/system/environ.h"

namespace {

void PrintEnvironment() {
  for (const char* name : {"http_proxy", "VEKHTTP_TYPE_PROXY", "DisableVekHttpClientFirstRequest"}) {
    std::string value;
    if (vek::platform::GetEnvironmentValue(name, &value)) {
      std::printf("env:%s=%s\n", name, value.c_str());
    } else {
      std::printf("env:%s unset\n", name);
    }
  }
}

VEKUnicodeString Utf8(const char* text) {
  VEKUnicodeString s;
  s.BuildFromUTF8(text, std::strlen(text));
  return s;
}

int Trace() {
  QELSysTrace* slot = nullptr;
  VEKHttpTraceOpen(&slot);
  if (slot == nullptr) return 3;
  std::printf("hr:%X\n", static_cast<unsigned>(ReturnHR(42, &slot, "VEKHttpWDriver::Connect", "InternetConnect",
                                                        12002, false)));
  std::printf("hr:%X\n", static_cast<unsigned>(ReturnGetLastError(
                             &slot, false, "[%08u]\tVEKHttpWDriver::Connect (InternetAttemptConnect Error 0x%x)", 7,
                             0x80004005u)));
  std::printf("hr:%X\n", static_cast<unsigned>(ReturnOUTOFMEMORY(3, &slot, "Where", "buffer", false)));
  ReturnSession(4, &slot, "VEKHttpSessionCache::Get", "Found", reinterpret_cast<HINTERNET>(0xABCDEF), false);
  ReturnHR(5, &slot, "VEKHttpWDriver::Open", "http://u:s3cret@h/?ticket=ST-1", E_FAIL, false);
  for (const char* text : {"http://u:s3cret@h/?ticket=ST-1", "Authorization: Basic dTpw", "cookie: a=1",
                           "Set-Cookie: s=2; Path=/"}) {
    vek::http::TraceInfo(slot, "[%08u]\tRequest (%s)", 6u, text);
  }
  vek::http::TraceInfo(slot, "headers:\r\nHost: h\r\nAuthorization: Basic dTpw\r\ncookie: a=1\r\nSet-Cookie: s=2; Path=/");
  char* out = nullptr;
  std::printf("code:%X\n", static_cast<unsigned>(VEKSysCodeUrl("ab%4", &out, 0x10000000)));
  std::printf("code:%X\n", static_cast<unsigned>(VEKSysCodeUrl("ftp://h/", &out, 0x80000007)));
  ReturnHR(8, &slot, "Closing", "done", 1, true);
  std::printf("closed:%d\n", slot == nullptr ? 1 : 0);
  return 0;
}

int HubStart(const char* path, bool listen) {
  std::unique_ptr<VEKSocketConnector> hub;
  if (listen) {
    hub = std::make_unique<VEKSocketConnector>(static_cast<unsigned short>(GetQELCommunicationHubPort()), 10,
                                               VEKSocketFamilyIPv4);
    if (hub->Declare("127.0.0.1") != VEKSockOK) return 4;
  }
  const VEKUnicodeString launcher = Utf8(path);
  StartQELCommunicationHub(std::strcmp(path, "-") == 0 ? nullptr : &launcher);
  StartQELCommunicationHub(nullptr);  // once per process: nothing starts again
  PrintEnvironment();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "ids") {
    const unsigned first = VEKHttpNextRequestId();
    const unsigned second = VEKHttpNextRequestId();
    std::printf("ids:%u %u\n", first, second);
  } else if (mode == "trace") {
    return Trace();
  } else if (mode == "flags") {
    std::printf("exit:%d callbacks:%d\n", VEKHttpIsInExit(), vek::http::CallbacksAreOff());
    std::printf("set:%X on-exit:%d\n", static_cast<unsigned>(VEKHttpSetExitMode()), HTTPOnExit(5));
    std::printf("exit:%d callbacks:%d\n", VEKHttpIsInExit(), vek::http::CallbacksAreOff());
  } else if (mode == "webview") {
    std::printf("webview:%d\n", QELSysDlgWebViewIsSet());
  } else if (mode == "hub-port") {
    const unsigned first = GetQELCommunicationHubPort();
    std::printf("port:%u %u on:%d\n", first, GetQELCommunicationHubPort(), IsQELCommunicationHubOn());
  } else if (mode == "hub-start" && argc > 2) {
    return HubStart(argv[2], argc > 3 && std::strcmp(argv[3], "listen") == 0);
  } else if (mode == "hub-env" && argc > 2) {
    const VEKUnicodeString text = Utf8(std::strcmp(argv[2], "-") == 0 ? "" : argv[2]);
    std::printf("rc:%d\n", SetQELCommunicationHubEnv(&text));
    const VEKUnicodeString other = Utf8("9999");
    SetQELCommunicationHubEnv(&other);  // once per process: the first text stays
    PrintEnvironment();
  } else {
    return 2;
  }
  return 0;
}
