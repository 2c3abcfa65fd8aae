// The TLS driver in a process of its own, for the settings it reads once per process (protocol
// opt-ins, cipher list, session cache mode, https_proxy) and for its trace lines. Prints one
// line per request, "get<i>=<result as 0x%08lx> <body>":
//   tls_driver_probe get URL...    a new driver for each URL, destroyed after its request
//   tls_driver_probe keep URL N    one driver, N requests on it
//   tls_driver_probe copy URL      a socket driver with Authorization, Cookie and X-Keep headers,
//                                  copied as after a redirect from http://other.example/ to URL
//                                  and from http://localhost/, then a GET of URL on each copy
//   tls_driver_probe client URL... one VEKHttpClient (run with HTTPDriver=X) for every URL
//   tls_driver_probe redirect URL  a VEKHttpClient GET of a plain peer that redirects to URL;
//                                  prints the plain peer's request count
//   tls_driver_probe midhandshake   a peer that reads the client's first bytes and closes;
//                                  prints the connections it accepted
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/scripted_peer.h"
#include "tests/support/test_sockets.h"

#include <veksys/httpclient.h>
#include <veksys/httpqxdriver.h>
#include <veksys/httpssldriver.h>

namespace {

constexpr int kKeepAlive = 0x400000;

void Print(int index, long result, char* data, int length) {
  std::string body(data != nullptr ? data : "", data != nullptr ? static_cast<size_t>(length) : 0);
  for (char& c : body)
    if (c == '\n' || c == '\r') c = '|';
  std::printf("get%d=0x%08lx %s\n", index, static_cast<unsigned long>(static_cast<uint32_t>(result)), body.c_str());
  std::fflush(stdout);
}

long Get(VEKHttpDriverBase* driver, const char* url, int index) {
  char* data = nullptr;
  int length = 0, keepAlive = 0;
  const long result = driver->Get(url, kKeepAlive, &data, &length, &keepAlive);
  Print(index, result, data, length);
  std::free(data);
  return result;
}

// A socket driver whose last request came from from and was redirected to to.
class RedirectedDriver : public VEKHttpQXDriver {
 public:
  RedirectedDriver(const std::string& from, const std::string& to) : VEKHttpQXDriver(nullptr, 1, 1) {
    m_url = from;
    SetLastRedirectUrl(to.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "get") {
    for (int i = 2; i < argc; ++i) {
      VEKHttpDriverBase* driver = VEKBuildHttpDriver(nullptr, 1, 1);
      if (driver == nullptr) return 3;
      if (i == 2) std::printf("type=%c\n", driver->GetType());
      Get(driver, argv[i], i - 2);
      driver->Release();
    }
    return 0;
  }
  if (mode == "keep" && argc == 4) {
    VEKHttpDriverBase* driver = VEKBuildHttpDriver(nullptr, 1, 1);
    if (driver == nullptr) return 3;
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) Get(driver, argv[2], i);
    driver->Release();
    return 0;
  }
  if (mode == "copy" && argc == 3) {
    const char* froms[] = {"http://other.example/start", "http://localhost/start"};
    for (int i = 0; i < 2; ++i) {
      RedirectedDriver source(froms[i], argv[2]);
      source.AddRequestHeaders("Authorization: Basic dTpw\r\nCookie: a=b\r\nX-Keep: 1\r\n", VEKHTTP_ADDREQ_REPLACE);
      VEKHttpDriverBase* copy = VEKBuildHttpDriverWithCopy(&source);
      if (copy == nullptr) return 3;
      std::printf("type%d=%c keep=%d\n", i, copy->GetType(), copy->HasHeader("X-Keep") ? 1 : 0);
      Get(copy, argv[2], i);
      copy->Release();
    }
    return 0;
  }
  if (mode == "midhandshake") {
    uint16_t port = 0;
    vek::test::Descriptor listener = vek::test::BoundLoopbackSocket(&port);
    std::atomic<int> accepted{0};
    std::thread([&] {
      for (;;) {
        const int client = ::accept(listener.Get(), nullptr, nullptr);
        if (client < 0) return;
        ++accepted;
        char hello[512];
        (void)::recv(client, hello, sizeof hello, 0);
        ::close(client);
      }
    }).detach();
    VEKHttpDriverBase* driver = VEKBuildHttpDriver(nullptr, 1, 1);
    if (driver == nullptr) return 3;
    Get(driver, ("https://127.0.0.1:" + std::to_string(port) + "/").c_str(), 0);
    driver->Release();
    std::printf("connections=%d\n", accepted.load());
    std::fflush(stdout);
    std::_Exit(0);  // the accepting thread still waits
  }
  if (mode == "client" || (mode == "redirect" && argc == 3)) {
    VEKHttpClient client(nullptr, 1, 1);
    vek::test::ScriptedPeer plain;
    std::vector<std::string> urls;
    if (mode == "redirect") {
      plain.Answer(std::string("HTTP/1.1 302 Found\r\nLocation: ") + argv[2] + "\r\nContent-Length: 0\r\n\r\n");
      urls.push_back("http://127.0.0.1:" + std::to_string(plain.Port()) + "/start");
    } else {
      for (int i = 2; i < argc; ++i) urls.push_back(argv[i]);
    }
    for (size_t i = 0; i < urls.size(); ++i) {
      char* data = nullptr;
      int length = 0, keepAlive = 0;
      const int result = client.Get(urls[i].c_str(), kKeepAlive, &data, &length, &keepAlive);
      Print(static_cast<int>(i), result, data, length);
      std::free(data);
      std::printf("type%zu=%c\n", i, static_cast<char>(client.GetType()));
    }
    if (mode == "redirect") std::printf("plain=%zu\n", plain.Requests().size());
    return 0;
  }
  return 2;
}
