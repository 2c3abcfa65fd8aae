// The cookie store on any Set-Cookie text: whatever is stored comes back as name=value pairs, and
// nothing crashes or leaks. Input: a flags byte, then a path, a newline and the cookie text.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <veksys/httpcookies.h>

namespace {

char g_root[] = "/tmp/veksys-cookie-fuzz-XXXXXX";

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The store writes the application's Internet settings once: into a registry of its own.
  if (mkdtemp(g_root) != nullptr) {
    setenv("VEKRegistryRoot", g_root, 1);
    std::atexit(RemoveRoot);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = input.find('\n');
  const std::string path = cut == std::string::npos ? "/" : input.substr(0, cut);
  const std::string cookies = cut == std::string::npos ? input : input.substr(cut + 1);
  if (path.find('\0') != std::string::npos || cookies.find('\0') != std::string::npos) return 0;
  const std::string url = std::string((data[0] & 1) != 0 ? "https" : "http") + "://f.example" + path;
  VEKSysSetCookie(url.c_str(), cookies.c_str(), VEKSYS_COOKIE_NO_INTERNET);
  char* text = nullptr;
  const int got = VEKSysGetCookie(url.c_str(), nullptr, &text, (data[0] & 0x3) | VEKSYS_COOKIE_NO_IMPORT);
  if (got == 0 && (text == nullptr || std::strchr(text, '=') == nullptr)) std::abort();
  if (got != 0 && text != nullptr) std::abort();
  std::free(text);
  VEKSysBurnCookies();
  return 0;
}
