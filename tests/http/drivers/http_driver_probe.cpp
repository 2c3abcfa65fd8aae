// The driver core in a process of its own, for what is read once per process (the hub, the
// certificate policy) and for its trace lines:
//   http_driver_probe hub      URL rewriting with the communication hub on
//   http_driver_probe basic    a Basic challenge answered from the Passwd setting, traced
//   http_driver_probe basic    (also with the credentials library on the search path)
//   http_driver_probe binary   a body that is not text, traced by its ends
//   http_driver_probe policy   an https send failing with a certificate error under the policy
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/client/registry_values.h"
#include "tests/support/scripted_transport.h"

using vek::test::ScriptedAnswer;
using vek::test::ScriptedTransportDriver;

namespace {

int Hub() {
  ScriptedTransportDriver driver({});
  if (driver.OpenRequest("GET", "https://Host:443/p", 0, nullptr) != 0) return 2;
  std::printf("https://Host:443/p -> %s\n", driver.GetLastRedirectUrl());
  ScriptedTransportDriver plain({});
  if (plain.OpenRequest("GET", "http://h/p", 0, nullptr) != 0) return 3;
  std::printf("%s X-QEL-HTTP:%d\n", plain.GetLastRedirectUrl(), plain.HasHeader("X-QEL-HTTP") ? 1 : 0);
  return 0;
}

int Basic() {
  ScriptedTransportDriver driver({{"HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n", 0},
                                  {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n\r\ntoken=tk-123&x", 0}});
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  const long result = driver.Get("http://h/x", 0, &body, &length, &keepAlive);
  std::free(body);
  if (result != 0 || driver.sent.size() != 2) return 2;
  const std::string& headers = driver.sent[1].headers;
  const size_t at = headers.find("Authorization: Basic ");
  if (at == std::string::npos) return 3;
  const size_t end = headers.find("\r\n", at);
  std::printf("basic:%s\n", headers.substr(at + 21, end - at - 21).c_str());
  return 0;
}

int Binary() {
  std::string body(300, 'b');
  body[0] = '\x01';
  body.replace(100, 4, "MIDL");
  body[299] = 'Z';
  ScriptedTransportDriver driver({{"HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n" + body, 0}});
  char* read = nullptr;
  int length = 0, keepAlive = 0;
  const long result = driver.Get("http://h/x", 0, &read, &length, &keepAlive);
  std::free(read);
  std::printf("binary:%ld %d\n", result, length);
  return 0;
}

int Policy() {
  LONG created = 0;
  if (vek::http::WriteDwordValue(HKEY_CURRENT_USER, "Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                 0, "PreventIgnoreCertErrors", 1, &created) != 0)
    return 2;
  ScriptedTransportDriver driver({{"", static_cast<long>(static_cast<int32_t>(0x80072F05u))}});
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  const long result = driver.Get("https://h/x", 0, &body, &length, &keepAlive);
  std::free(body);
  std::printf("policy:%lX requests:%zu\n", static_cast<unsigned long>(static_cast<uint32_t>(result)), driver.sent.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string mode = argv[1];
  if (mode == "hub") return Hub();
  if (mode == "basic") return Basic();
  if (mode == "policy") return Policy();
  if (mode == "binary") return Binary();
  return 1;
}
