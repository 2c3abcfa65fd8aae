// Percent-coding of URLs, parameter values and URI components.
#include <veksys/httptools.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <veksys/encodingviews.h>
#include <veksys/unicodestring.h>

namespace {

// Codes and decodes text byte by byte into buffers allocated for the worst case, so the loops need
// no bounds checks on output. VEKSysCodeUrl validates its arguments and uses the mode to choose
// between decoding, copying without the fragment and encoding; the parameter decoder and the
// component encoder work on their own. Compile-time tables decide which bytes stay as they are.
// Buffers returned through a char** come from malloc or calloc and belong to the caller, who
// releases them with free.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// ASCII letters, digits and the given punctuation.
constexpr std::array<bool, 256> KeptBytes(std::string_view punctuation) {
  std::array<bool, 256> kept{};
  for (int c = 'a'; c <= 'z'; ++c) kept[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) kept[c] = true;
  for (int c = '0'; c <= '9'; ++c) kept[c] = true;
  // The cast keeps the index in 0..255 where char is signed.
  for (const char c : punctuation) kept[static_cast<unsigned char>(c)] = true;
  return kept;
}

// Bytes a URL path keeps as they are; '%' among them, so escapes already present stay.
constexpr std::array<bool, 256> kUrlKept = KeptBytes("!$%&'()*+,-.:;=@_~");
// Bytes a URI component keeps.
constexpr std::array<bool, 256> kComponentKept = KeptBytes("!'()*-._~");

// Returns -1 for anything but a hex digit, so callers must test both digits before combining them.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Writes exactly three bytes without a NUL and returns the next free position: byte 0x2F becomes
// "%2F".
char* WriteEscape(char* out, unsigned char byte) {
  out[0] = '%';
  out[1] = kHexDigits[byte >> 4];
  out[2] = kHexDigits[byte & 0xF];
  return out + 3;
}

// The channel is opened only once there is a failure to report, so successful coding does no
// tracing work.
HRESULT TracedFailure(const char* what, HRESULT code) {
  QELSysTrace* trace = nullptr;
  VEKHttpTraceOpen(&trace);
  return ReturnHR(0, &trace, "VEKSysCodeUrl", what, code, true);
}

HRESULT TracedOutOfMemory(const char* what) {
  QELSysTrace* trace = nullptr;
  VEKHttpTraceOpen(&trace);
  return ReturnOUTOFMEMORY(0, &trace, "VEKSysCodeUrl", what, true);
}

// The comparison is case-sensitive. A text that passes contains "://", which EncodeUrl relies on
// when it looks for the end of the scheme.
bool HasCodedScheme(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("ws://");
}

int DecodeUrl(std::string_view url, char** out) {
  // Decoding never lengthens the text, so the input size plus a NUL is enough.
  char* buffer = static_cast<char*>(std::malloc(url.size() + 1));
  if (buffer == nullptr) return TracedOutOfMemory("*oStrUTF8 (3)");
  char* w = buffer;
  for (size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (c == '+') {
      *w++ = ' ';
    } else if (c == '%') {
      // "ab%4" has size 4 with the '%' at 2, so 2 + 2 >= 4 fails the whole call; "ab%41" passes.
      if (i + 2 >= url.size()) {  // a '%' needs two following characters
        std::free(buffer);
        return TracedFailure("Corrupted Url", E_FAIL);
      }
      const int high = HexValue(url[i + 1]);
      const int low = HexValue(url[i + 2]);
      // Only the '%' is consumed here; the next two characters go through the loop on their own,
      // so "%zz" comes out unchanged and "%+1" as "% 1".
      if (high < 0 || low < 0) {
        *w++ = c;
        continue;
      }
      *w++ = static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      *w++ = c;
    }
  }
  *w = '\0';
  *out = buffer;
  return S_OK;
}

int CopyWithoutFragment(std::string_view url, char** out) {
  const size_t hash = url.find('#');
  // Without a '#', hash is npos and substr keeps the whole text.
  const std::string_view kept = url.substr(0, hash);
  char* buffer = static_cast<char*>(std::malloc(url.size() + 1));
  if (buffer == nullptr) return TracedOutOfMemory("*oHttpPath (2)");
  std::memcpy(buffer, kept.data(), kept.size());
  buffer[kept.size()] = '\0';
  *out = buffer;
  return S_OK;
}

int EncodeUrl(std::string_view url, char** out, DWORD mode) {
  // Every byte may grow to a three-byte escape, plus the NUL.
  char* buffer = static_cast<char*>(std::malloc(url.size() * 3 + 1));
  if (buffer == nullptr) return TracedOutOfMemory("*oHttpPath");
  // Scheme, host and port go unchanged: everything before the first '/' after the scheme.
  const size_t schemeEnd = url.find("://") + 3;
  size_t start = url.find('/', schemeEnd);
  // With no '/' after the scheme, the whole text counts as the unchanged part and the loop below
  // does not run.
  if (start == std::string_view::npos) start = url.size();
  std::memcpy(buffer, url.data(), start);
  char* w = buffer + start;
  const bool path = (mode & VEKSYS_URL_ENCODE_PATH) != 0;
  const bool query = (mode & VEKSYS_URL_ENCODE_QUERY) != 0;
  // The fragment bit has no effect unless the query bit is set too.
  const bool fragment = query && (mode & VEKSYS_URL_ENCODE_FRAGMENT) != 0;
  enum { kPath, kQuery, kFragment } state = kPath;
  for (size_t i = start; i < url.size(); ++i) {
    const auto byte = static_cast<unsigned char>(url[i]);
    bool encode = false;
    if (state == kPath) {
      // The '?' or '#' that ends a part is copied as it is, since escaping it would merge the two
      // parts.
      if (byte == '?') {
        state = kQuery;
      } else if (byte == '#') {
        state = kFragment;
      } else {
        encode = path && byte != '/' && !kUrlKept[byte];
      }
    } else {
      const bool on = state == kQuery ? query : fragment;
      if (state == kQuery && byte == '#') {
        state = kFragment;
      } else if (on) {
        // An apostrophe is escaped here although a path keeps it, while '/' and '?' stay. A second
        // '#' inside an encoded fragment becomes "%23".
        encode = byte == '\'' || (byte != '/' && byte != '?' && !kUrlKept[byte]);
      }
    }
    if (encode) {
      w = WriteEscape(w, byte);
    } else {
      *w++ = static_cast<char>(byte);
    }
  }
  *w = '\0';
  *out = buffer;
  return S_OK;
}

}  // namespace

int VEKSysCodeUrl(const char* url, char** out, DWORD mode) {
  if (url == nullptr || out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  const std::string_view text(url);
  // Decoding comes before the scheme check, so it takes any text. Of the remaining modes, copying
  // without the fragment wins when its bit is set together with an encoding bit.
  if (mode == VEKSYS_URL_DECODE) return DecodeUrl(text, out);
  if (!HasCodedScheme(text)) return TracedFailure("E_INVALIDARG", E_INVALIDARG);
  if ((mode & VEKSYS_URL_COPY_NO_FRAGMENT) != 0) return CopyWithoutFragment(text, out);
  if ((mode & VEKSYS_URL_ENCODE) != 0) return EncodeUrl(text, out, mode);
  return E_FAIL;
}

// More lenient than DecodeUrl: '+' stays a plus, and an incomplete escape is copied instead of
// failing the call. The third parameter is ignored.
HRESULT VEKSysDecodeUrlParam(const char* text, char** out, DWORD) {
  if (text == nullptr || out == nullptr) return E_FAIL;
  const size_t size = std::strlen(text);
  // The zero fill supplies the terminator, so the loop ends without writing one.
  char* buffer = static_cast<char*>(std::calloc(size + 1, 1));
  if (buffer == nullptr) return E_FAIL;
  char* w = buffer;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '%' && i + 2 < size) {  // a '%' near the end is copied
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        *w++ = static_cast<char>(high << 4 | low);
        i += 2;
        continue;
      }
    }
    *w++ = text[i];
  }
  *out = buffer;
  return S_OK;
}

HRESULT VEKSysCodeUrlParam(const char*, char**, DWORD) { return S_OK; }

// '%' is not a kept byte, so text that is already coded is coded again: "%20" becomes "%2520". out
// is set only on success.
HRESULT QELEncodeURIComponent(const VEKUnicodeString& in, VEKUnicodeString& out, int) {
  if (in.IsEmpty()) return E_INVALIDARG;
  try {
    QEL::internal::OptimizedBuffer<char, 32> converted;
    const char* bytes = nullptr;
    unsigned int size = 0;
    QEL::UCS::internal::_GetStringAs(bytes, size, in, converted);
    if (bytes == nullptr || size == 0) return HRESULT_FROM_WIN32(8252);  // 0x8007203C
    QEL::internal::OptimizedBuffer<char, 256> coded;
    // Widening size before multiplying keeps the product from wrapping at 32 bits where size_t is
    // wider.
    char* w = coded.Reserve(static_cast<size_t>(size) * 3 + 1);
    if (w == nullptr) return E_OUTOFMEMORY;
    char* const begin = w;
    for (unsigned int i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (kComponentKept[byte]) {
        *w++ = static_cast<char>(byte);
      } else {
        w = WriteEscape(w, byte);
      }
    }
    // The length comes from the distance w has moved, so no NUL is needed.
    out.BuildFromUTF8(begin, static_cast<size_t>(w - begin));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
