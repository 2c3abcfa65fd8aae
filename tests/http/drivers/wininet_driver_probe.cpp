// The Internet driver in a process of its own, for what it reads once per process:
//   wininet_driver_probe localhost      the computer's own name connects to localhost
//   wininet_driver_probe retry          a stale cached connection handle reconnected and reopened
//   wininet_driver_probe policy PORT    an expired leaf under the certificate policy
//   wininet_driver_probe http2 PORT     the session's protocols and a GET of /page over https
//   wininet_driver_probe trace          a GET with credential and cookie headers, traced
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/httpclient.h>

#include "http/client/registry_values.h"
#include "http/drivers/inet_caches.h"
#include "platform/inet/internet.h"
#include "platform/system/computer_name.h"
#include "tests/http/drivers/wininet_driver_support.h"
#include "tests/support/scripted_peer.h"

using vek::test::InspectedWDriver;
using vek::test::ScriptedPeer;

namespace {

using Answer = vek::test::DriverAnswer;
Answer Get(VEKHttpDriver& driver, const std::string& url) { return vek::test::GetThrough(driver, url); }

int Localhost() {
  vek::platform::SetHostNameForTest("VekBox.example");
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("here"));
  InspectedWDriver driver;
  if (std::getenv("VEKHttpDisableLocalhost") != nullptr) {
    // Nothing is sent: the name is kept as given.
    driver.Connect("VekBox", peer.Port(), 0);
    std::printf("host:%s\n", driver.Host().c_str());
    return 0;
  }
  const Answer answer = Get(driver, "http://vekbox:" + std::to_string(peer.Port()) + "/");
  std::printf("result:%ld body:%s host:%s\n", answer.result, answer.body.c_str(), driver.Host().c_str());
  return 0;
}

int Retry() {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("again"));
  InspectedWDriver driver;
  HINTERNET session = driver.Session();
  HINTERNET connection = vek::platform::InternetConnectA(session, "127.0.0.1", peer.Port(), nullptr, nullptr,
                                                         INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET stale = vek::platform::HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
  char host[] = "127.0.0.1";
  if (stale == nullptr || QELSysSetConnection(host, peer.Port(), session, stale, 0) != 0) return 2;
  const Answer answer = Get(driver, "http://127.0.0.1:" + std::to_string(peer.Port()) + "/");
  HINTERNET cached = QELSysGetConnection(host, peer.Port(), session, 0);
  std::printf("result:%ld body:%s fresh:%d\n", answer.result, answer.body.c_str(),
              cached != nullptr && cached != stale && cached == driver.ConnectionHandle() ? 1 : 0);
  vek::platform::InternetCloseHandle(connection);
  return 0;
}

int Policy(const char* port) {
  LONG created = 0;
  if (vek::http::WriteDwordValue(HKEY_CURRENT_USER,
                                 "Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                                 "PreventIgnoreCertErrors", 1, &created) != 0)
    return 2;
  InspectedWDriver driver;
  const Answer answer = Get(driver, std::string("https://localhost:") + port + "/");
  std::printf("policy:%lX dialogs:%d\n", static_cast<unsigned long>(static_cast<uint32_t>(answer.result)),
              driver.dialogs);
  return 0;
}

int Http2(const char* port) {
  // A facade built on the driver keeps it: through the facades alone an https URL would go to
  // the TLS driver.
  auto* driver = new InspectedWDriver();
  DWORD protocols = 0xFF, size = sizeof protocols;
  if (!vek::platform::InternetQueryOptionA(driver->Session(), INTERNET_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, &size))
    return 2;
  VEKHttpClient client(driver);
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  const int result = client.Get((std::string("https://localhost:") + port + "/page").c_str(), 0, &body, &length,
                                &keepAlive);
  const std::string text = body != nullptr && length > 0 ? std::string(body, static_cast<size_t>(length)) : "";
  std::free(body);
  const char* raw = driver->RawHeaders();
  const std::string status = raw != nullptr ? std::string(raw, std::strcspn(raw, " \r\n")) : "";
  std::printf("protocols:%u result:%d body:%s status:%s type:%c\n", static_cast<unsigned>(protocols), result,
              text.c_str(), status.c_str(), static_cast<char>(client.GetType()));
  return 0;
}

int Trace() {
  ScriptedPeer peer;
  peer.Answer(ScriptedPeer::Ok("traced", "Set-Cookie: sid=cookie-secret-9\r\n"));
  InspectedWDriver driver;
  driver.AddRequestHeaders("Authorization: Bearer auth-secret-7\r\nCookie: c=cookie-secret-8\r\n",
                           VEKHTTP_ADDREQ_REPLACE);
  const Answer answer = Get(driver, "http://127.0.0.1:" + std::to_string(peer.Port()) + "/t");
  const std::string wire = peer.Requests().empty() ? "" : peer.Requests()[0].bytes;
  std::printf("result:%ld body:%s sent:%d\n", answer.result, answer.body.c_str(),
              wire.find("Authorization: Bearer auth-secret-7\r\n") != std::string::npos ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string mode = argv[1];
  if (mode == "localhost") return Localhost();
  if (mode == "retry") return Retry();
  if (mode == "trace") return Trace();
  if (mode == "policy" && argc > 2) return Policy(argv[2]);
  if (mode == "http2" && argc > 2) return Http2(argv[2]);
  return 1;
}
