// The JSON reader: any text loads or fails with one of its errors, never crashing, and the default
// traversal accepts exactly the texts that Load accepts; what loads writes, loads and writes again
// to the same bytes.
#include <veksys/jsonreader.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // scanned up to its first NUL
  QELSysJSON document;
  QELSysJSONValue value;
  const HRESULT loaded = document.Load(value, text.c_str());
  Check(loaded == S_OK || loaded == E_POINTER || loaded == E_FAIL);
  QELSysJSONTraverse defaults;
  Check(document.Parse(text.c_str(), defaults) == loaded);
  if (loaded == S_OK) {
    // What was read writes and reads back, and the second writing gives the same bytes.
    QELSysJSON writer;
    writer.Set(value);
    const VEKUnicodeString written = writer.ToString(true);
    QELSysJSONValue back;
    Check(document.Load(back, written) == S_OK);
    QELSysJSON again;
    again.Set(back);
    Check(again.ToString(true).Compare(written) == 2);
  }
  return 0;
}
