// The URL cracker on any text: every part asked by pointer lies within the text, every part
// copied fits its buffer and ends in a NUL, and a non-zero mode never hands out a pointer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/httptools.h>

namespace {

void CheckPointer(const char* text, DWORD length, const std::string& url) {
  if (text == nullptr) return;
  if (text < url.data() || text + length > url.data() + url.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);

  URL_COMPONENTSA pointers{};
  pointers.dwSchemeLength = pointers.dwHostNameLength = pointers.dwUserNameLength = 1;
  pointers.dwPasswordLength = pointers.dwUrlPathLength = pointers.dwExtraInfoLength = 1;
  if (VEKSysCrackUrl(url.data(), static_cast<DWORD>(url.size()), 0, &pointers) == 0) {
    CheckPointer(pointers.lpszScheme, pointers.dwSchemeLength, url);
    CheckPointer(pointers.lpszHostName, pointers.dwHostNameLength, url);
    CheckPointer(pointers.lpszUserName, pointers.dwUserNameLength, url);
    CheckPointer(pointers.lpszPassword, pointers.dwPasswordLength, url);
    CheckPointer(pointers.lpszUrlPath, pointers.dwUrlPathLength, url);
    CheckPointer(pointers.lpszExtraInfo, pointers.dwExtraInfoLength, url);
  }

  // Copies into buffers of a size the first byte picks, with a coding mode it picks too.
  const DWORD modes[] = {0, 0x80000007, 0x80000001, 0x20000000, 0x10000000};
  const DWORD mode = modes[(choice >> 4) % 5];
  const size_t room = 1 + (choice & 0x0F) * 4;
  char buffers[6][64];
  std::memset(buffers, 'x', sizeof buffers);
  URL_COMPONENTSA copies{};
  char** texts[] = {&copies.lpszScheme, &copies.lpszHostName, &copies.lpszUserName,
                    &copies.lpszPassword, &copies.lpszUrlPath, &copies.lpszExtraInfo};
  DWORD* lengths[] = {&copies.dwSchemeLength, &copies.dwHostNameLength, &copies.dwUserNameLength,
                      &copies.dwPasswordLength, &copies.dwUrlPathLength, &copies.dwExtraInfoLength};
  for (int i = 0; i < 6; ++i) {
    *texts[i] = buffers[i];
    *lengths[i] = static_cast<DWORD>(room);
  }
  if (VEKSysCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), mode, &copies) == 0) {
    for (int i = 0; i < 6; ++i) {
      if (*texts[i] != buffers[i]) std::abort();  // never a pointer into the coded copy
      if (*lengths[i] < room && std::memchr(buffers[i], '\0', *lengths[i] + 1) == nullptr) std::abort();
      if (*lengths[i] > room) std::abort();
    }
  }
  return 0;
}
