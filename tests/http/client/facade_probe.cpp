// The facades in a process of their own, for what is read once per process (HTTPDriver, the hub,
// the loader's aliases), with fake drivers of every kind:
//   facade_probe [-withdraw] choice URL...   the first driver, then the driver after each
//                                            Connection(URL): "<kind><serial>" ("-" for a driver
//                                            that is no fake), one per line
//   facade_probe [-withdraw] redirect N      a Get of http://h/x whose driver answers 0x702 N
//                                            times: each call "<kind><serial> <url>", then the result
//   facade_probe hubcookies                 with the library's own drivers and the hub on: a cookie
//                                            asked of the hub and the hub's cookies burnt; "nodriver"
//                                            when no driver of the setting's kind is built yet
// -withdraw first takes back the loader's alias "VEKSysTS" of this library.
#include <cstdio>
#include <cstring>
#include <string>

#include <veksys/httpcookies.h>

#include "platform/system/loader.h"
#include "tests/http/facade_fakes.h"

using vek::test::FakeDriver;
using vek::test::Script;

namespace {

class ProbeClient : public VEKHttpClient {
 public:
  std::string Driver() {
    if (m_driver == nullptr) return "none";
    auto* fake = dynamic_cast<FakeDriver*>(m_driver);
    return std::string(1, m_driver->GetType()) + (fake != nullptr ? std::to_string(fake->serial) : "-");
  }
};

int Choice(int argc, char** argv, int first) {
  ProbeClient client;
  std::printf("%s\n", client.Driver().c_str());
  for (int i = first; i < argc; ++i) {
    const int result = client.Connection(argv[i]);
    std::printf("%s%s\n", client.Driver().c_str(), result == 0 ? "" : " failed");
  }
  return 0;
}

int Redirect(int times) {
  for (int i = 0; i < times; ++i) Script().answers.push_back({0x702, "", "https://h/r" + std::to_string(i)});
  ProbeClient client;
  char* body = nullptr;
  int length = 0;
  const int result = client.Get("http://h/x", 0, &body, &length, nullptr);
  std::free(body);
  for (const vek::test::FakeCall& call : Script().calls)
    std::printf("%c%d %s\n", call.kind, call.driver, call.url.c_str());
  std::printf("result %X\n", static_cast<unsigned>(result));
  return 0;
}

int HubCookies() {
  {
    VEKHttpClient client;
    if (client.GetType() == -1) {
      std::printf("nodriver\n");
      return 0;
    }
  }
  char* text = nullptr;
  const int got = VEKSysGetCookie("https://t.example/a b", "n", &text, 1);
  std::printf("get:%d text:%s\n", got, text != nullptr ? text : "null");
  std::free(text);
  std::printf("burn:%d\n", VEKSysBurnCookies());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  if (next < argc && std::strcmp(argv[next], "-withdraw") == 0) {
    if (!vek::platform::WithdrawOwnAliasForTest("VEKSysTS")) return 3;
    ++next;
  }
  if (next >= argc) return 1;
  const std::string mode = argv[next++];
  if (mode == "hubcookies") return HubCookies();
  vek::test::InstallFakeDrivers();
  if (mode == "choice") return Choice(argc, argv, next);
  if (mode == "redirect" && next < argc) return Redirect(std::atoi(argv[next]));
  return 1;
}
