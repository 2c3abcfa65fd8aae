// The cookie store's trace lines in a process of their own:
//   cookie_probe trace    a set, a get, the listing and the burn of a cookie valued "s3cret"
//   cookie_probe hub      the same calls with the communication hub on (QELCommunicationHub)
#include <cstdio>
#include <cstdlib>
#include <string>

#include <veksys/httpcookies.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::string(argv[1]) == "hub") {
    char* text = reinterpret_cast<char*>(1);
    std::printf("set:%d\n", VEKSysSetCookie("https://t.example/", "a=1", 0));
    const int got = VEKSysGetCookie("https://t.example/", "a", &text, 1);
    std::printf("get:%X text:%s\n", static_cast<unsigned>(got), text == nullptr ? "null" : "set");
    std::printf("burn:%X\n", static_cast<unsigned>(VEKSysBurnCookies()));
    return 0;
  }
  if (std::string(argv[1]) != "trace") return 2;
  std::printf("set:%d\n", VEKSysSetCookie("https://t.example/app/", "session=s3cret; Path=/app/; Secure; HttpOnly", 0));
  char* text = nullptr;
  std::printf("get:%d\n", VEKSysGetCookie("https://t.example/app/x", "session", &text, VEKSYS_COOKIE_HEADER));
  std::printf("text:%s", text != nullptr ? text : "(null)\n");
  std::free(text);
  std::printf("list:%d\n", VEKSysListCookies());
  std::printf("burn:%d\n", VEKSysBurnCookies());
  return 0;
}
