// Stand-in for the optional library KR4GROUP: logical names "\x01\x02\rest" become root + rest,
// URLs get a record made from their text; the test-only entry points count calls and steer it.
// Names after the prefix: "fail..." fails with E_ACCESSDENIED, "none..." succeeds without a path;
// a URL holding "missing" fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). Any other name is
// its own real path; the rights answered are always null.
#include <veksys/export.h>
#include <veksys/filefunctions.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex s_lock;
std::u16string s_root = u"C:\\";
std::string s_lastUrl;
int s_lastFlags[3] = {-1, -1, -1};
std::atomic<int> s_realPathCalls{0};
std::atomic<int> s_httpInfoCalls{0};

bool Begins(const std::u16string& text, const char16_t* prefix) {
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

}  // namespace

// The flags recorded are: rights asked for (1/0), value asked for (1/0), the last argument.
extern "C" VEK_API HRESULT QELGetRealPath(const char16_t* name, char16_t** real, void** rights, uint32_t* value,
                                          int safe) {
  s_realPathCalls.fetch_add(1);
  std::lock_guard guard(s_lock);
  s_lastFlags[0] = rights != nullptr ? 1 : 0;
  s_lastFlags[1] = value != nullptr ? 1 : 0;
  s_lastFlags[2] = safe;
  if (name == nullptr || real == nullptr) return E_INVALIDARG;
  const std::u16string text = name;
  std::u16string path = text;
  if (Begins(text, u"\u0001\u0002\\")) {
    const std::u16string rest = text.substr(3);
    if (Begins(rest, u"fail")) return E_ACCESSDENIED;
    if (Begins(rest, u"none")) return S_OK;
    path = s_root + rest;
  }
  if (rights != nullptr) *rights = nullptr;  // a created file keeps the rights it was made with
  if (value != nullptr) *value = 0;
  auto* out = static_cast<char16_t*>(std::malloc((path.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  *real = out;
  return S_OK;
}

extern "C" VEK_API HRESULT HttpInfo(const char* url, _stat64* out) {
  const int call = s_httpInfoCalls.fetch_add(1) + 1;
  std::lock_guard guard(s_lock);
  s_lastUrl = url;
  if (std::strstr(url, "missing") != nullptr) return static_cast<HRESULT>(0x80070002u);
  out->st_size = static_cast<int64_t>(std::strlen(url));
  out->st_mode = 0x8000 | 0x1C0;
  out->st_mtime = call;
  return S_OK;
}

extern "C" VEK_API void KR4GroupTestSetRoot(const char16_t* root) {
  std::lock_guard guard(s_lock);
  s_root = root;
}

extern "C" VEK_API int KR4GroupTestRealPathCalls() { return s_realPathCalls.load(); }
extern "C" VEK_API int KR4GroupTestHttpInfoCalls() { return s_httpInfoCalls.load(); }

// The flags of the last QELGetRealPath call, and the last URL as HttpInfo received it (a copy the
// caller frees).
extern "C" VEK_API void KR4GroupTestLastFlags(int* flags) {
  std::lock_guard guard(s_lock);
  std::memcpy(flags, s_lastFlags, sizeof s_lastFlags);
}
extern "C" VEK_API char* KR4GroupTestLastUrl() {
  std::lock_guard guard(s_lock);
  return strdup(s_lastUrl.c_str());
}
