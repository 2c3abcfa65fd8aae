// VEKSysURLObj: parsing through the URL cracker in two passes, the rebuilt text and comparison.
#include <veksys/urlobj.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <veksys/encodingviews.h>
#include <veksys/httptools.h>
#include <veksys/unicodestring.h>

namespace {

// Turns URL text into a URL_COMPONENTSA record whose text parts are malloc'ed buffers owned by the
// object, and turns that record back into text. The constructors feed Parse, except the move
// constructor, which takes over a finished record; Parse trims, cracks twice, normalises case and
// port and leaves the outcome in m_status. Getters return views into the object's own storage, so
// the views end with the object or with an assignment to it. _getUrl joins the parts on first use
// and keeps the text in m_url; copying re-parses that text, while moving and swapping hand the
// buffers over.
constexpr std::string_view kTrimmed = " \f\n\r\t\v";

// The six text parts of the record, in the order of comparison.
struct PartRef {
  // Allocation, release and comparison all walk this table, so a part missing from it would get no
  // buffer, not be freed and not be compared.
  char* URL_COMPONENTSA::*text;
  DWORD URL_COMPONENTSA::*length;
};
constexpr PartRef kParts[] = {
    {&URL_COMPONENTSA::lpszScheme, &URL_COMPONENTSA::dwSchemeLength},
    {&URL_COMPONENTSA::lpszHostName, &URL_COMPONENTSA::dwHostNameLength},
    {&URL_COMPONENTSA::lpszUrlPath, &URL_COMPONENTSA::dwUrlPathLength},
    {&URL_COMPONENTSA::lpszExtraInfo, &URL_COMPONENTSA::dwExtraInfoLength},
    {&URL_COMPONENTSA::lpszUserName, &URL_COMPONENTSA::dwUserNameLength},
    {&URL_COMPONENTSA::lpszPassword, &URL_COMPONENTSA::dwPasswordLength},
};

std::string_view View(const char* text, DWORD length) {
  // A part that was absent from the URL has a null pointer and reads as an empty view.
  return text != nullptr ? std::string_view(text, length) : std::string_view();
}

// Changes ASCII letters only, whatever the locale; bytes of multi-byte UTF-8 characters stay as
// they are.
void LowerInPlace(char* text, DWORD length) {
  for (DWORD i = 0; text != nullptr && i < length; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

// The buffer belongs to the caller because the returned view may point into it; it has to live
// until Parse has finished with the view.
std::string_view Utf8Of(const VEKUnicodeString& url, QEL::internal::OptimizedBuffer<char, 32>& buffer) {
  const char* text = nullptr;
  unsigned int length = 0;
  QEL::UCS::internal::_GetStringAs(text, length, url, buffer);
  return text != nullptr ? std::string_view(text, length) : std::string_view();
}

}  // namespace

VEKSysURLObj::VEKSysURLObj(const char* url) : m_parts{} { Parse(url != nullptr ? std::string_view(url) : std::string_view()); }

VEKSysURLObj::VEKSysURLObj(std::string_view url) : m_parts{} { Parse(url); }

VEKSysURLObj::VEKSysURLObj(const VEKUnicodeString& url) : m_parts{} {
  try {
    QEL::internal::OptimizedBuffer<char, 32> buffer;
    Parse(Utf8Of(url, buffer));
  } catch (const std::bad_alloc&) {
    // The exception stops here, so the caller learns of the failure only through Init or IsValid.
    m_status = E_OUTOFMEMORY;
  }
}

VEKSysURLObj::VEKSysURLObj(const char16_t* url) : m_parts{} {
  try {
    VEKUnicodeString wide;
    // A null pointer leaves the string empty and is parsed like empty text.
    if (url != nullptr) wide.BuildFromWChar(url);
    QEL::internal::OptimizedBuffer<char, 32> buffer;
    Parse(Utf8Of(wide, buffer));
  } catch (const std::bad_alloc&) {
    m_status = E_OUTOFMEMORY;
  }
}

VEKSysURLObj::VEKSysURLObj(const VEKSysURLObj& other) : m_parts{} {
  try {
    // Copies no buffers: the source's text is rebuilt and parsed again, so the copy owns its own
    // allocations and gets a status of its own.
    const std::string text(other._getUrl());
    Parse(text);
  } catch (const std::bad_alloc&) {
    m_status = E_OUTOFMEMORY;
  }
}

VEKSysURLObj::VEKSysURLObj(VEKSysURLObj&& other) noexcept
    : m_parts(other.m_parts), m_url(std::move(other.m_url)), m_portText(std::move(other.m_portText)),
      m_status(other.m_status) {
  // Without this reset both destructors would free the same buffers.
  other.m_parts = URL_COMPONENTSA{};
}

VEKSysURLObj::~VEKSysURLObj() {
  FreeParts();
  m_url.clear();
  m_portText.clear();
}

// The by-value parameter is already a copy or a moved object, so the swap cannot fail,
// self-assignment works, and the old buffers are freed when the parameter ends.
VEKSysURLObj& VEKSysURLObj::operator=(VEKSysURLObj other) noexcept {
  Swap(other);
  return *this;
}

void VEKSysURLObj::Swap(VEKSysURLObj& other) noexcept {
  std::swap(m_parts, other.m_parts);
  m_url.swap(other.m_url);
  m_portText.swap(other.m_portText);
  std::swap(m_status, other.m_status);
}

void VEKSysURLObj::FreeParts() {
  for (const PartRef& part : kParts) std::free(m_parts.*part.text);
  // Zeroing the record makes a second call harmless, since free accepts null.
  m_parts = URL_COMPONENTSA{};
}

// Overwrites m_parts without freeing it, so it must run on an object that owns no buffers yet, as
// in the constructors.
void VEKSysURLObj::Parse(std::string_view url) {
  m_status = 1;
  m_parts = URL_COMPONENTSA{};
  m_parts.dwStructSize = sizeof(URL_COMPONENTSA);
  m_url.clear();
  m_portText.clear();
  const size_t first = url.find_first_not_of(kTrimmed);
  url = first == std::string_view::npos ? std::string_view() : url.substr(first, url.find_last_not_of(kTrimmed) + 1 - first);
  const char* text = url.empty() ? "" : url.data();
  const auto length = static_cast<DWORD>(url.size());
  // This pass runs with null buffers and serves to learn the length of each part.
  m_status = VEKSysCrackUrl(text, length, 0, &m_parts);
  if (m_status < 0) return;
  for (const PartRef& part : kParts) {
    DWORD& size = m_parts.*part.length;
    if (size == 0) continue;
    // One more byte for the terminator: a host of 11 characters gets 12 bytes. Parts of length 0
    // were skipped and keep a null pointer.
    size += 1;
    m_parts.*part.text = static_cast<char*>(std::malloc(size));
    if (m_parts.*part.text == nullptr) {
      FreeParts();
      m_status = E_OUTOFMEMORY;
      return;
    }
  }
  // The lengths go in as buffer sizes; what they hold afterwards is what the views use as text
  // lengths.
  m_status = VEKSysCrackUrl(text, length, 0, &m_parts);
  if (m_status < 0) return;
  // Scheme and host do not depend on case, so lowering them here lets operator== compare bytes.
  // Path, query, user name and password keep their case.
  LowerInPlace(m_parts.lpszScheme, m_parts.dwSchemeLength);
  LowerInPlace(m_parts.lpszHostName, m_parts.dwHostNameLength);
  // With the default filled in, an http URL without a port compares equal to the same URL with
  // port 80.
  if (m_parts.nPort == 0) {
    if (m_parts.nScheme == INTERNET_SCHEME_HTTP) m_parts.nPort = INTERNET_DEFAULT_HTTP_PORT;
    if (m_parts.nScheme == INTERNET_SCHEME_HTTPS) m_parts.nPort = INTERNET_DEFAULT_HTTPS_PORT;
  }
  try {
    m_portText = std::to_string(m_parts.nPort);
  } catch (const std::bad_alloc&) {
    m_status = E_OUTOFMEMORY;
    return;
  }
  m_status = S_OK;
}

std::string_view VEKSysURLObj::_getUrl() const {
  // Returns the kept text if there is one; without a scheme or a host m_url is still empty, and
  // that is the answer.
  if (!m_url.empty() || m_parts.lpszScheme == nullptr || m_parts.lpszHostName == nullptr) return m_url;
  try {
    std::string url(View(m_parts.lpszScheme, m_parts.dwSchemeLength));
    if (m_parts.lpszUserName != nullptr) {
      // The ':' always follows the user name: without it the cracker refuses the rebuilt text,
      // and a password beginning with ':' would lose that ':' in a copy.
      url += View(m_parts.lpszUserName, m_parts.dwUserNameLength);
      url += ':';
      url += View(m_parts.lpszPassword, m_parts.dwPasswordLength);
      url += '@';
    }
    url += View(m_parts.lpszHostName, m_parts.dwHostNameLength);
    // The port is written even when the URL had none: host h under https comes back as h:443.
    if (!m_portText.empty()) {
      url += ':';
      url += m_portText;
    }
    url += View(m_parts.lpszUrlPath, m_parts.dwUrlPathLength);
    const std::string_view extra = View(m_parts.lpszExtraInfo, m_parts.dwExtraInfoLength);
    if (!extra.empty()) {
      // A fragment without query goes back as it came: a '?' before it would add an empty query.
      if (extra.front() != '?' && extra.front() != '#') url += '?';
      url += extra;
    }
    m_url = std::move(url);
  } catch (const std::bad_alloc&) {
    // An empty m_url means not built, so the next call tries again.
    m_url.clear();
  }
  return m_url;
}

bool VEKSysURLObj::operator==(const VEKSysURLObj& other) const {
  // An object whose parse failed equals nothing, not even itself.
  if (m_status != 0 || other.m_status != 0) return false;
  if (m_parts.nScheme != other.m_parts.nScheme || m_parts.nPort != other.m_parts.nPort) return false;
  // A part present on one side only decides the result before texts are compared; the loop below
  // can then test one side for null.
  for (const PartRef& part : kParts)
    if ((m_parts.*part.text == nullptr) != (other.m_parts.*part.text == nullptr)) return false;
  for (const PartRef& part : kParts) {
    if (m_parts.*part.text == nullptr) continue;
    if (View(m_parts.*part.text, m_parts.*part.length) != View(other.m_parts.*part.text, other.m_parts.*part.length))
      return false;
  }
  return true;
}

bool VEKSysURLObj::operator!=(const VEKSysURLObj& other) const { return !(*this == other); }

std::string_view VEKSysURLObj::GetScheme() const { return View(m_parts.lpszScheme, m_parts.dwSchemeLength); }
std::string_view VEKSysURLObj::GetHost() const { return View(m_parts.lpszHostName, m_parts.dwHostNameLength); }
std::string_view VEKSysURLObj::GetUserNameW() const { return View(m_parts.lpszUserName, m_parts.dwUserNameLength); }
std::string_view VEKSysURLObj::GetPassword() const { return View(m_parts.lpszPassword, m_parts.dwPasswordLength); }
std::string_view VEKSysURLObj::GetPath() const { return View(m_parts.lpszUrlPath, m_parts.dwUrlPathLength); }
std::string_view VEKSysURLObj::GetExtraInfo() const { return View(m_parts.lpszExtraInfo, m_parts.dwExtraInfoLength); }
std::string_view VEKSysURLObj::GetPort() const { return m_portText; }

VEKSysURLObj::operator std::string_view() const { return _getUrl(); }

VEKUnicodeString VEKSysURLObj::ToString() const {
  const std::string_view url = _getUrl();
  VEKUnicodeString text;
  text.BuildFromUTF8(url.data(), url.size());
  return text;
}

// Does no work: parsing happened in the constructor, and this hands out its result.
HRESULT VEKSysURLObj::Init() { return m_status; }

bool VEKSysURLObj::IsValid() const { return m_status >= 0; }
