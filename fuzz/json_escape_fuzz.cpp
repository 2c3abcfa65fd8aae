// JSON escaping and unescaping: decoding any text never crashes and fails only with the decoder's
// error, and escaping then unescaping gives the text back, as UTF-16 units, as UTF-8 bytes and
// through a string value set with escaping.
#include <veksys/codepage.h>
#include <veksys/json.h>
#include <veksys/jsonescape.h>
#include <veksys/ucalgorithm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::u16string Units(const VEKUnicodeString& s) {
  const auto* units = reinterpret_cast<const char16_t*>(s.ConvertToUCChar());
  return units == nullptr ? std::u16string() : std::u16string(units, size_t(s.GetLengthInChar()));
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as UTF-16 units, two bytes each.
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  VEKUnicodeString wide;
  for (char16_t u : units) wide += VEKUnicodeChar::BuildFromUCChar32(u);
  Check(Units(wide) == units);

  VEKUnicodeString decoded(wide);
  const HRESULT hr = QELSysJSONStringUnescape(decoded);
  Check(hr == S_OK || hr == E_UNEXPECTED);
  Check(Units(decoded).size() <= units.size());

  VEKUnicodeString escaped(wide);
  Check(QELSysJSONStringEscape(escaped) == S_OK);
  Check(Units(escaped).size() <= 2 * units.size());
  Check(QELSysJSONStringUnescape(escaped) == S_OK);
  Check(Units(escaped) == units);

  // The input as narrow bytes: the narrow form escapes every byte, and valid UTF-8 up to the first
  // NUL round-trips through a string while narrow text is UTF-8.
  const char* bytes = reinterpret_cast<const char*>(data);
  char* out = nullptr;
  size_t outLength = 0;
  Check(QELSysJSONStringEscape(&out, outLength, size ? bytes : "", size) == S_OK);
  Check(out != nullptr && outLength <= 2 * size && out[outLength] == '\0');
  std::free(out);

  const std::string text(bytes, strnlen(bytes, size));
  const char* cursor = text.c_str();
  if (QELSysCodePage::GetEnvConverter().IsUTF8() && QELSysUCAlgorithm::IsUTF8(cursor, text.size()) == 0) {
    VEKUnicodeString narrow(text.c_str());
    Check(QELSysJSONStringEscape(narrow) == S_OK);
    Check(QELSysJSONStringUnescape(narrow) == S_OK);
    Check(std::string(narrow.ConvertToChar(), size_t(narrow.GetLengthInByte())) == text);

    QELSysJSONValue value;
    value.Set(text.c_str(), true);
    const VEKUnicodeString back = value.ToString(false);
    Check(std::string(back.ConvertToChar(), size_t(back.GetLengthInByte())) == text);
  }
  return 0;
}
