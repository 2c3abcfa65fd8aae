// Fuzz target of the code-page decoders: the first byte picks a page, the rest is decoded to
// UTF-16 whole, in chunks and character by character, then encoded back. A text that passes the
// round-trip check must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "veksys/codepage.h"

namespace {

const char* const kPages[] = {"932", "936", "949", "950", "1252", "1258", "437", "874", "1255", "UTF-8"};

void Expect(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  constexpr size_t kPageCount = sizeof kPages / sizeof kPages[0];
  static QELSysCodePage* const* const converters = [] {
    static QELSysCodePage* all[kPageCount];
    for (size_t i = 0; i < kPageCount; ++i) all[i] = new QELSysCodePage(kPages[i]);
    return all;
  }();
  const QELSysCodePage& cp = *converters[data[0] % kPageCount];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const int length = static_cast<int>(size - 1);

  std::vector<unsigned short> whole(size_t(length) + 1);
  int units = 0;
  cp.ConvertMBCSToUTF16(text, length, whole.data(), &units);
  Expect(units >= 0 && units <= length);

  std::vector<char> back(size_t(units) * size_t(cp.GetMultiByteCharMaxSize()) + 1);
  int bytes = 0;
  cp.ConvertUTF16ToMBCS(whole.data(), units, back.data(), &bytes);
  Expect(bytes >= 0 && size_t(bytes) < back.size());
  if (cp.CanConvertMBCSToUTF16(text, size_t(length)) == 0)
    Expect(bytes == length && std::memcmp(back.data(), text, size_t(length)) == 0);
  cp.CanConvertUTF16ToMBCS(whole.data(), units);

  // Chunks of a capacity taken from the data; every call either consumes bytes or fails.
  const size_t capacity = 1 + data[size - 1] % 7;
  std::vector<unsigned short> chunk(capacity);
  const char* cursor = text;
  size_t remaining = size_t(length);
  while (cursor != nullptr && remaining > 0) {
    const char* before = cursor;
    const size_t produced = cp.ConvertMBCSToUTF16(cursor, remaining, chunk.data(), capacity);
    if (produced == static_cast<size_t>(-1) || (cursor == before && produced == 0)) break;
    Expect(produced <= capacity);
  }

  cursor = text;
  remaining = size_t(length);
  while (remaining > 0) {
    unsigned short pair[2];
    const char* before = cursor;
    if (cp.GetNextMultiByteCharAsUTF16(pair, cursor, remaining) < 0 || cursor == before) break;
    Expect(cursor > before && cursor <= text + length);
  }
  // The unbounded stepping of a NUL-terminated copy never passes its terminator.
  std::vector<char> terminated(text, text + length);
  terminated.push_back(0);
  cursor = terminated.data();
  while (*cursor != 0) {
    char utf8[4];
    cp.GetNextMultiByteCharAsUTF8_unsafe(utf8, cursor);
    Expect(cursor <= terminated.data() + length);
  }
  return 0;
}
