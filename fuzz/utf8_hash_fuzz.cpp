// libFuzzer target of the hash property of narrow text: a string block holding any bytes and the UTF-16
// string built from its second view compare equal and hash alike, and every UTF-8 decoding path gives the
// units that the hash of the bytes hashes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "veksys/codepage.h"
#include "veksys/ucalgorithm.h"
#include "veksys/unicodestring.h"

namespace uc = QELSysUCAlgorithm;

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // An exact-size copy, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  std::memcpy(bytes.get(), data, size);
  const char* text = bytes.get();

  std::vector<unsigned short> units(size + 1);
  units.resize(uc::unchecked::utf8to16(text, text + size, units.data()) - units.data());
  Check(uc::HashV3FromUTF8(text, size, 0) == uc::HashV3FromUCS2(units.data(), units.size(), 0));

  // The UTF-8 converter, chunk by chunk, gives the same units.
  const QELSysCodePage utf8("65001");
  Check(uc::HashV3FromMBCS(text, size, 0, &utf8) == uc::HashV3FromUCS2(units.data(), units.size(), 0));

  // A string ends at its first NUL.
  const size_t n = strnlen(text, size);
  const VEKUnicodeString narrow(text, n);
  VEKUnicodeString wide;
  wide.BuildFromUCChar(narrow.ConvertToUCChar(), narrow.GetLengthInChar());
  Check(narrow == wide);
  Check(VEKUnicodeString(text, n).ComputeHashKey() == wide.ComputeHashKey());
  return 0;
}
