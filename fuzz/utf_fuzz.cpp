// libFuzzer target of the UTF decoders, the counted conversions and the text hashes: the input is taken
// as UTF-8 and as UTF-16, and the properties that must hold for any input are checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "veksys/ucalgorithm.h"
#include "veksys/unicodechar.h"

namespace uc = QELSysUCAlgorithm;

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// Converts in chunks of a small room; the pieces must add up to the one-shot conversion.
template <typename Src, typename Dst, typename Convert>
std::vector<Dst> Chunked(const Src* begin, size_t n, unsigned int room, Convert convert) {
  std::vector<Dst> all;
  std::vector<Dst> chunk(room);
  const Src* source = begin;
  int count = static_cast<int>(n);
  while (source != nullptr) {
    const unsigned int written = convert(source, count, chunk.data(), room);
    Check(written != 0xFFFFFFFFu && written <= room);
    Check(written > 0 || count == 0);
    all.insert(all.end(), chunk.begin(), chunk.begin() + written);
  }
  Check(count == 0);
  return all;
}

void FuzzUtf8(const char* bytes, size_t n, unsigned int room) {
  std::vector<unsigned short> units(n + 1);
  units.resize(uc::unchecked::utf8to16(bytes, bytes + n, units.data()) - units.data());
  std::vector<unsigned int> points(n + 1);
  points.resize(uc::unchecked::utf8to32(bytes, bytes + n, points.data()) - points.data());
  Check(units.size() <= n && points.size() <= units.size());

  // The counted conversion: measuring, one shot and chunks agree.
  const char* source = bytes;
  int count = static_cast<int>(n);
  const unsigned int needed = uc::ConvertUTF8ToUTF16(source, count, nullptr, 0);
  Check(source == nullptr && count == 0 && needed <= n);
  const auto counted = Chunked<char, unsigned short>(bytes, n, needed + 1, uc::ConvertUTF8ToUTF16);
  Check(counted.size() == needed);
  Check(Chunked<char, unsigned short>(bytes, n, 2 + room % 7, uc::ConvertUTF8ToUTF16) == counted);

  int legacyCount = -1;
  std::vector<unsigned short> legacy(n + 1);
  const int legacyResult = uc::ConvertUTF8ToUCS2Legacy(bytes, n, legacy.data(), &legacyCount);
  Check((legacyResult == 0 || legacyResult == -2) && legacyCount >= 0 && static_cast<size_t>(legacyCount) <= n);

  uc::HashV2MBCS(bytes, n);
  // Any bytes: one decoding for the conversions and the hash.
  const unsigned int hash = uc::HashV3FromUTF8(bytes, n, room);
  Check(hash == uc::HashV3FromUCS2(units.data(), units.size(), room));
  Check(counted == units);

  // IsUTF8 agrees with decoding character by character.
  const char* cursor = bytes;
  bool valid = true;
  unsigned int codePoint = 0;
  while (cursor < bytes + n) {
    const char* const before = cursor;
    const int length = uc::CharUTF8Len(cursor, static_cast<size_t>(bytes + n - cursor));
    if (QELSysUTF8DecodeChar(cursor, bytes + n, codePoint) != QELSysUTF8_OK) {
      Check(length == -1);
      valid = false;
      break;
    }
    Check(length == (codePoint == 0 ? 0 : cursor - before));
  }
  const char* p = bytes;
  Check((uc::IsUTF8(p, n) == 0) == valid && p == bytes);
  if (!valid) return;

  // Valid UTF-8: every round trip holds.
  std::vector<char> back(units.size() * 3 + 1);
  back.resize(uc::unchecked::utf16to8(units.data(), units.data() + units.size(), back.data()) - back.data());
  Check(back.size() == n && std::memcmp(back.data(), bytes, n) == 0);
  back.assign(points.size() * 4 + 1, 0);
  back.resize(uc::unchecked::utf32to8(points.data(), points.data() + points.size(), back.data()) - back.data());
  Check(back.size() == n && std::memcmp(back.data(), bytes, n) == 0);
  if (legacyResult == 0 && std::find_if(points.begin(), points.end(), [](unsigned int v) { return v > 0xFFFF; }) == points.end()) {
    legacy.resize(legacyCount);
    Check(legacy == units);
  }
}

void FuzzUtf16(const unsigned short* units, size_t n, unsigned int room) {
  std::vector<char> bytes(n * 3 + 1);
  bytes.resize(uc::unchecked::utf16to8(units, units + n, bytes.data()) - bytes.data());
  std::vector<unsigned int> points(n + 1);
  points.resize(uc::unchecked::utf16to32(units, units + n, points.data()) - points.data());

  const unsigned short* source = units;
  int count = static_cast<int>(n);
  const unsigned int needed = uc::ConvertUTF16ToUTF8(source, count, nullptr, 0);
  Check(source == nullptr && count == 0 && needed == bytes.size());
  Check(Chunked<unsigned short, char>(units, n, needed + 4, uc::ConvertUTF16ToUTF8) == bytes);
  Check(Chunked<unsigned short, char>(units, n, 4 + room % 9, uc::ConvertUTF16ToUTF8) == bytes);

  // A lone surrogate is written in its 3-byte form, which decodes as three U+FFFD (no surrogate enters
  // decoded text); everything else survives the round trip.
  std::vector<unsigned short> expected;
  for (size_t i = 0; i < n; ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    if (high && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      expected.push_back(units[i]);
      expected.push_back(units[++i]);
    } else if (units[i] >= 0xD800 && units[i] <= 0xDFFF) {
      expected.insert(expected.end(), 3, 0xFFFD);
    } else {
      expected.push_back(units[i]);
    }
  }
  std::vector<unsigned short> back(bytes.size() + 1);
  back.resize(uc::unchecked::utf8to16(bytes.data(), bytes.data() + bytes.size(), back.data()) - back.data());
  Check(back == expected);
  back.assign(points.size() * 2 + 1, 0);
  back.resize(uc::unchecked::utf32to16(points.data(), points.data() + points.size(), back.data()) - back.data());
  Check(back.size() == n && std::equal(back.begin(), back.end(), units));

  uc::HashV2UCS2(units, n);
  Check(uc::HashV3FromUTF8(bytes.data(), bytes.size(), room) == uc::HashV3FromUCS2(expected.data(), expected.size(), room));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const unsigned int room = size ? data[0] : 0;
  // Exact-size copies (never null, also when empty), so that any read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size]);
  std::memcpy(bytes.get(), data, size);
  FuzzUtf8(bytes.get(), size, room);
  std::unique_ptr<unsigned short[]> units(new unsigned short[size / 2]);
  std::memcpy(units.get(), data, size / 2 * 2);
  FuzzUtf16(units.get(), size / 2, room);
  return 0;
}
