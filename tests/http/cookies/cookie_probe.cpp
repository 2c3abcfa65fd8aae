// The cookie store's trace lines in a process of their own:
//   cookie_probe trace    a set, a get, the listing and the burn of a cookie valued "s3cret"
#include <cstdio>
#include <cstdlib>
#include <string>

#include <veksys/httpcookies.h>

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "trace") return 2;
  std::printf("set:%d\n", VEKSysSetCookie("https://t.example/app/", "session=s3cret; Path=/app/; Secure; HttpOnly", 0));
  char* text = nullptr;
  std::printf("get:%d\n", VEKSysGetCookie("https://t.example/app/x", "session", &text, VEKSYS_COOKIE_HEADER));
  std::printf("text:%s", text != nullptr ? text : "(null)\n");
  std::free(text);
  std::printf("list:%d\n", VEKSysListCookies());
  std::printf("burn:%d\n", VEKSysBurnCookies());
  return 0;
}
