// Usage line parser: any line gives 1, 0 or E_FAIL and never crashes; a line of printable UTF-8
// gives valid JSON whose members are the line's "key=value" items, quotes and backslashes included.
#include <veksys/json.h>
#include <veksys/jsonescape.h>
#include <veksys/jsonreader.h>
#include <veksys/ucalgorithm.h>
#include <veksys/usageconfigure.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Two calls: the first, with no buffer, asks for the size, and the second fills the string. An
// empty result skips the second call, and the final resize cuts the string to the size last
// reported.
std::string Utf8(const VEKUnicodeString& s) {
  size_t size = 0;
  s.ConvertToUTF8(nullptr, &size);
  std::string bytes(size, '\0');
  if (size != 0) s.ConvertToUTF8(bytes.data(), &size);
  bytes.resize(size);
  return bytes;
}

// The keys the line must give, and the result, by the parser's rules.
HRESULT ExpectedKeys(const std::string& line, std::vector<std::string>& keys) {
  // S_FALSE stays when the line has no colon, even if its only item has a key: "a=1" gives S_FALSE
  // with key "a".
  HRESULT result = S_FALSE;
  size_t start = 0;
  for (size_t colon = line.find(':'); colon != std::string::npos; colon = line.find(':', start)) {
    const std::string item = line.substr(start, colon - start);
    const size_t equal = item.find('=');
    // An item closed by a colon must hold "=", so "a:b=1" and a lone ":" are both refused.
    if (equal == std::string::npos) return E_FAIL;
    keys.push_back(item.substr(0, equal));
    result = S_OK;
    start = colon + 1;
  }
  // What follows the last colon is optional: "a=1:b=2" gives keys "a" and "b", while "a=1:b" drops
  // the tail and still returns S_OK with "a" alone.
  const std::string last = line.substr(start);
  if (last.find('=') != std::string::npos) keys.push_back(last.substr(0, last.find('=')));
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  VEKUnicodeString line;
  if (size != 0) line.BuildFromUTF8(input.data(), input.size());
  VEKUnicodeString json;
  const HRESULT result = QELSysUsageParseOneCSVLine(line, json);
  if (result != S_OK && result != S_FALSE && result != E_FAIL) std::abort();

  const char* bytes = input.c_str();
  bool printable = QELSysUCAlgorithm::IsUTF8(bytes, input.size()) == 0;
  // Bytes from 0x80 up pass here, since the UTF-8 test has already judged them; control characters
  // and 0x7F end the run after the result code check.
  for (unsigned char c : input) printable = printable && c >= 0x20 && c != 0x7F;
  if (!printable) return 0;
  std::vector<std::string> keys;
  const HRESULT expected = ExpectedKeys(input, keys);
  if ((expected == E_FAIL) != (result == E_FAIL)) std::abort();
  if (result == E_FAIL) return 0;
  QELSysJSON document;
  QELSysJSONValue value;
  if (document.Load(value, json) != S_OK || !value.IsObject()) std::abort();
  QELSysJSONObject& object = value.ToObject();
  // Repeated keys count separately: "a=1:a=2" must give two members. Equal counts also keep the
  // index below within the key list.
  if (object.Count() != static_cast<int>(keys.size())) std::abort();
  size_t i = 0;
  for (QELSysJSONPair* pair = object.Begin(); pair != nullptr && pair != object.End(); ++pair, ++i) {
    VEKUnicodeString key = pair->GetString();
    // Member names are compared in line order, with their JSON escapes undone first because the
    // expected keys are raw bytes of the line.
    QELSysJSONStringUnescape(key);
    if (Utf8(key) != keys[i]) std::abort();
  }
  return 0;
}
