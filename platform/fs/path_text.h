// Path texts as the file-system layer takes them: UTF-8 or UTF-16, Windows or Linux form, and the
// UTF conversions that let every Linux file name (also one that is not valid UTF-8) round-trip
// through UTF-16.
#pragma once

#include <string>
#include <string_view>

#include <veksys/export.h>

namespace vek::platform {

// UTF-16 to UTF-8; pairs are combined, a lone U+DC80..U+DCFF stands for the raw byte 0x80..0xFF
// of a Linux name that is not UTF-8 (see Utf8NameToUtf16), other lone surrogates become U+FFFD.
VEK_API std::string PathUtf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; each byte that does not start a valid sequence becomes U+DC00 + byte, so the
// name maps back to the same bytes.
VEK_API std::u16string PathUtf8ToUtf16(std::string_view text);

// A borrowed path argument of any of the layer's input forms. It refers to the caller's UTF-8
// text, or owns the UTF-8 form of a UTF-16 text; use it within the call only.
class PathText {
 public:
  PathText(std::string_view utf8) : utf8_(utf8) {}
  PathText(const std::string& utf8) : utf8_(utf8) {}
  PathText(const char* utf8) : utf8_(utf8 != nullptr ? std::string_view(utf8) : std::string_view()) {}
  PathText(std::u16string_view utf16) : owned_(PathUtf16ToUtf8(utf16)), utf8_(owned_) {}
  PathText(const std::u16string& utf16) : PathText(std::u16string_view(utf16)) {}
  PathText(const char16_t* utf16)
      : PathText(utf16 != nullptr ? std::u16string_view(utf16) : std::u16string_view()) {}
  PathText(const PathText&) = delete;
  PathText& operator=(const PathText&) = delete;

  std::string_view Utf8() const { return utf8_; }

 private:
  std::string owned_;
  std::string_view utf8_;
};

}  // namespace vek::platform
