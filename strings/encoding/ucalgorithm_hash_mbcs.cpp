// The V3 hash of narrow text in a code page: the text's UTF-16 units, converted chunk by chunk.
#include <cstdint>

#include "veksys/codepage.h"
#include "veksys/ucalgorithm.h"

namespace QELSysUCAlgorithm {

unsigned int HashV3FromMBCS(const char* text, size_t n, unsigned int seed, const QELSysCodePage* codePage) {
  if (text == nullptr) return seed;
  const QELSysCodePage& converter = codePage != nullptr ? *codePage : QELSysCodePage::GetEnvConverter();
  constexpr size_t kChunk = 256;
  // One unit more than the chunk: a converter may end its output with a NUL unit.
  unsigned short scratch[kChunk + 1];
  const char* source = text;
  size_t remaining = n;
  uint32_t h = seed;
  while (source != nullptr) {
    const char* const before = source;
    const size_t produced = converter.ConvertMBCSToUTF16(source, remaining, scratch, kChunk);
    if (produced == static_cast<size_t>(-1)) break;
    h = HashV3FromUCS2(scratch, produced < kChunk ? produced : kChunk, h);
    // A converter that neither consumes nor produces would loop for ever.
    if (source == before && produced == 0) break;
  }
  return h;
}

unsigned int HashV3FromMBCSOptimistic(const char* text, size_t n, unsigned int seed,
                                      const QELSysCodePage* codePage) {
  if (text == nullptr) return seed;
  size_t i = 0;
  uint32_t h = seed;
  while (i < n && static_cast<unsigned char>(text[i]) < 0x80u) h = h * 37u + static_cast<unsigned char>(text[i++]);
  if (i == n) return h;
  return HashV3FromMBCS(text + i, n - i, h, codePage);
}

}  // namespace QELSysUCAlgorithm
