// Reading a sign-in request's answer through the client facade.
#pragma once

#include <string>

#include <veksys/httpclient.h>

namespace vek::cas {

inline constexpr int kKeepConnection = 0x400000;  // redirects followed
inline constexpr int kNoRedirect = 0x600000;      // every redirect comes back as a Location
inline constexpr unsigned long kHeaderAdd = 0x40000000;

// The named header's value; false when the query fails (found without a value: true, empty).
bool ReadHeader(VEKHttpClient& client, const char* name, std::string* value);
// The next Set-Cookie header (index advances); false when there is none more.
bool NextSetCookie(VEKHttpClient& client, uint64_t* index, std::string* value);
// The cookie store's cookies for address (one line per cookie), empty when none.
std::string StoredCookies(const char* address);
// The once-read GXR_HBV_JSESSION_DIR (empty when unset).
const std::string& DumpDirectory();

// A body handed out by the client, freed with its owner.
struct Body {
  char* data = nullptr;
  int length = 0;
  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() { Reset(); }
  void Reset();
  std::string_view View() const { return data != nullptr ? std::string_view(data, static_cast<size_t>(length)) : std::string_view(); }
};

}  // namespace vek::cas
