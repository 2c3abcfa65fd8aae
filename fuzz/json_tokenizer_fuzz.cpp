// The JSON tokenizer: any text tokenizes or fails with E_FAIL, never crashing, and member lookups
// and element walks over what it made stay inside the text.
#include <veksys/jsonreader.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the key length; the rest is the text, scanned by its length.
  if (size == 0) return 0;
  const size_t keyLength = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string key = text.substr(0, std::min(keyLength, text.size()));
  QELSysJSON document;
  QELSysJSONTokenizer tokenizer;
  const HRESULT hr = document.Parse(tokenizer, text.data(), text.size());
  Check(hr == S_OK || hr == E_FAIL);
  QELSysJSONToken& found = tokenizer[key.c_str()];
  if (found.IsString()) {
    size_t n = 0;
    const char* bytes = found.ToChar(n);
    Check(bytes >= text.data() && bytes + n <= text.data() + text.size());
    found.ToString(true);
  }
  QELSysJSONToken& inner = found[key.c_str()];
  (void)inner.ToInteger();
  QELSysJSONTokenIterator it = found.Begin();
  for (int i = 0; i < 64 && *it != nullptr; i++) ++it;
  return 0;
}
