// The Internet driver in a process of its own, for what it reads once per process:
//   wininet_driver_probe localhost      the computer's own name connects to localhost
//   wininet_driver_probe retry          a stale cached connection handle reconnected and reopened
//   wininet_driver_probe policy PORT    an expired leaf under the certificate policy
//   wininet_driver_probe http2 PORT     the session's protocols and a GET of /page over https
//   wininet_driver_probe trace          a GET with credential and cookie headers, traced
//   wininet_driver_probe queue          bodies that came whole, beside a small download queue
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>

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

// Where the download of a request ended: on the caller's thread or another.
class EndOfDownload : public QELSysHTTPPerfInfoCB {
 public:
  long RequestStarted(uint64_t) override { return 0; }
  long RequestSent(uint64_t, uint64_t, uint64_t) override { return 0; }
  long RequestEnded(uint64_t, uint64_t, uint64_t) override {
    onCaller = std::this_thread::get_id() == caller;
    ends.fetch_add(1);
    return 0;
  }
  long WriteStarted(uint64_t) override { return 0; }
  long WriteEnded(uint64_t) override { return 0; }
  long SIDLWriteStarted(uint64_t) override { return 0; }
  long SIDLWriteEnded(uint64_t) override { return 0; }
  long ReadStarted(uint64_t) override { return 0; }
  long ReadEnded(uint64_t) override { return 0; }
  long SIDLReadStarted(uint64_t) override { return 0; }
  long SIDLReadEnded(uint64_t) override { return 0; }
  // A download thread may report its end after the caller has the body: wait for it (bounded).
  void WaitForEnds(int count) const {
    for (int waited = 0; ends.load() < count && waited < 10000; waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> onCaller{false};
  std::atomic<int> ends{0};
};

// Run with a queue of two records: a body of one block fits it with its end record and is read
// on the caller's thread; one of three blocks does not, and is left to the download thread.
int Queue() {
  ScriptedPeer peer;
  const std::string small(100, 's'), large(70000, 'l');
  peer.Answer(ScriptedPeer::Ok(small));
  peer.Answer(ScriptedPeer::Ok(large));
  auto* end = new EndOfDownload();
  VEKHttpClient client;
  const uint64_t value = reinterpret_cast<uintptr_t>(end);
  if (client.SetOptions(VEKHTTP_OPTION_SET_PERFO_CALLBACK, &value, sizeof value) != 0) return 2;
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/q";
  int requests = 0;
  for (const std::string* expected : {&small, &large}) {
    char* body = nullptr;
    int length = 0, keepAlive = 0;
    const int result = client.Get(url.c_str(), 0, &body, &length, &keepAlive);
    const bool same = body != nullptr && std::string(body, static_cast<size_t>(length)) == *expected;
    end->WaitForEnds(++requests);
    std::printf("result:%d length:%d same:%d caller:%d\n", result, length, same ? 1 : 0, end->onCaller.load() ? 1 : 0);
    std::free(body);
  }
  end->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string mode = argv[1];
  if (mode == "localhost") return Localhost();
  if (mode == "retry") return Retry();
  if (mode == "trace") return Trace();
  if (mode == "queue") return Queue();
  if (mode == "policy" && argc > 2) return Policy(argv[2]);
  if (mode == "http2" && argc > 2) return Http2(argv[2]);
  return 1;
}
