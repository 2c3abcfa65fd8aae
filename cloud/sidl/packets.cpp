// SIDL packet codec: request headers, answer framing and decoding, error streams. Calls only the
// library's compression entry points and its configuration lookup.
#include "cloud/sidl/packets.h"

#include <cstring>
#include <new>

#include <veksys/compress.h>
#include <veksys/environ.h>
#include <veksys/unicodestring.h>

namespace vek::sidl {

// Builds request headers and turns received bytes back into data or a server error. A sender
// writes the fixed header fields once with WriteRequestHeader, then completes them with
// FinishRequestHeader for a packet. A receiver passes its buffer to FramePacket until a packet is
// complete, then gives the total to DecodePacket, which copies or inflates the data part or calls
// ParseErrorStream. The two length words of the prefix are big-endian, the control words after
// them little-endian.
uint64_t AnswerLimit() {
  static const uint64_t limit = [] {
    VEKUnicodeString value;
    if (!QELGetEnvInt("VEKSIDLMAXANSWERSIZE", &value)) return kDefaultAnswerLimit;
    const char* text = value.ConvertToChar();
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // The whole text must be a number other than zero: "64MB" stops at the M and gives the
    // default.
    if (end == text || *end != '\0' || parsed == 0) return kDefaultAnswerLimit;
    return uint64_t(parsed);
  }();
  return limit;
}

void WriteRequestHeader(uint8_t* out, std::string_view name, uint32_t headerWord28, uint32_t compressionTrigger) {
  const uint32_t n = uint32_t(name.size());
  std::memset(out, 0, n + kRequestHeaderBase);
  // The control length leaves out the 8-byte prefix: a 5-byte name makes a 49-byte header and
  // stores 41 here.
  PutBig32(out, n + 36);
  PutLittle32(out + 8, 1);
  PutLittle32(out + 24, 4);
  PutLittle32(out + 28, headerWord28);
  PutLittle32(out + 32, n);
  if (n != 0) std::memcpy(out + 36, name.data(), n);
  PutLittle32(out + 40 + n, compressionTrigger);
}

// nameLength must be the length given to WriteRequestHeader, because the flags word follows the
// name. Each field set here is overwritten in full, so one header can serve successive packets.
void FinishRequestHeader(uint8_t* out, size_t nameLength, uint32_t dataSize, uint32_t sequence, bool compressed,
                         uint32_t uncompressedSize, uint32_t flags) {
  PutBig32(out + 4, dataSize);
  PutLittle32(out + 8, 1);
  PutLittle32(out + 12, sequence);
  PutLittle32(out + 16, compressed ? 1 : 0);
  PutLittle32(out + 20, uncompressedSize);
  PutLittle32(out + 36 + nameLength, flags);
}

// total stays untouched until 8 bytes are in. With C = 16 and D = 100 it becomes 124, so 60
// buffered bytes are Incomplete; bytes beyond 124 do not prevent Complete.
Framing FramePacket(const uint8_t* data, size_t count, uint64_t limit, uint64_t& total) {
  if (count < 8) return Framing::Incomplete;
  // Widening before the addition keeps two large 32-bit lengths from wrapping to a small total.
  total = 8 + uint64_t(Big32(data)) + uint64_t(Big32(data + 4));
  if (total > limit) return Framing::TooLarge;
  return count >= total ? Framing::Complete : Framing::Incomplete;
}

bool ParseErrorStream(const uint8_t* s, size_t length, ErrorStream& out) {
  out = ErrorStream{};
  if (length < 20 || Big32(s) != length || s[11] != 0) return false;
  const size_t offset = (size_t(s[4]) << 8) | s[5];
  // Keeping the position within length lets the later subtractions from length run without
  // wrapping below zero.
  if (offset == 0 || offset > length) return false;
  const size_t catalogueLength = s[8];
  const size_t keyLength = s[9];
  // Each name stands with its zero byte, which must come exactly where its length byte says.
  size_t at = offset;
  if (length - at < catalogueLength + 1) return false;
  if (std::memchr(s + at, 0, catalogueLength) != nullptr || s[at + catalogueLength] != 0) return false;
  std::string catalogue(reinterpret_cast<const char*>(s + at), catalogueLength);
  at += catalogueLength + 1;
  if (length - at < keyLength + 1) return false;
  if (std::memchr(s + at, 0, keyLength) != nullptr || s[at + keyLength] != 0) return false;
  std::string key(reinterpret_cast<const char*>(s + at), keyLength);
  at += keyLength + 1;
  std::string message;
  for (int group = 0; group < 4; ++group) {
    // Bytes 12 to 15 hold the parameter count of each group. Empty parameters are stepped over
    // without a separator, so "a", "" and "b" give "a - b".
    for (unsigned i = 0; i < s[12 + group]; ++i) {
      if (length - at < 4) return false;
      const uint32_t size = Big32(s + at);
      at += 4;
      if (size > length - at) return false;
      if (size != 0) {
        if (!message.empty()) message += " - ";
        message.append(reinterpret_cast<const char*>(s + at), size);
      }
      at += size;
    }
  }
  // The output is filled only after the last check, so a failure midway leaves it cleared.
  out.catalogue = std::move(catalogue);
  out.key = std::move(key);
  out.message = std::move(message);
  return true;
}

HRESULT DecodePacket(const uint8_t* p, uint64_t total, uint64_t limit, DecodedPacket& out) {
  out = DecodedPacket{};
  if (total < 8 || total > limit) return E_FAIL;
  const uint32_t c = Big32(p);
  const uint32_t d = Big32(p + 4);
  if (8 + uint64_t(c) + d != total) return E_FAIL;
  // The words of offsets 8 to 20 must lie inside the control part.
  if (c < 16) return E_FAIL;
  const int32_t format = int32_t(Little32(p + 8));
  const int32_t sequence = int32_t(Little32(p + 12));
  // An empty data part is dropped before the format word is judged, except with sequence -1, which
  // goes on to the error branch.
  if (d == 0 && sequence != -1) return S_OK;
  if (format < 1) return E_FAIL;
  if (sequence < 0) {
    if (c < 20) return E_FAIL;
    const uint32_t streamLength = Little32(p + 24);
    // The stream starts at offset 28 and the control part ends at 8 + C, leaving C - 20 bytes: C =
    // 60 allows 40.
    if (streamLength < 1 || streamLength > c - 20) return E_FAIL;
    out.kind = DecodedPacket::Error;
    out.errorValid = ParseErrorStream(p + 28, streamLength, out.error);
    return E_FAIL;
  }
  const uint8_t* part = p + 8 + c;
  const bool compressed = (Little32(p + 16) & 1) != 0;
  if (!compressed) {
    // The data part is what the packet holds, whatever its uncompressed-size word says.
    out.data.reset(new (std::nothrow) char[d]);
    if (!out.data) return E_FAIL;
    std::memcpy(out.data.get(), part, d);
    out.size = d;
    out.kind = DecodedPacket::Data;
    return S_OK;
  }
  const uint32_t u = Little32(p + 20);
  // deflate cannot expand a byte into more than 1,032, which bounds a truthful U before allocating.
  if (u > limit || uint64_t(u) > uint64_t(d) * 1032) return E_FAIL;
  std::unique_ptr<char[]> inflated(new (std::nothrow) char[u == 0 ? 1 : u]);
  if (!inflated) return E_FAIL;
  size_t produced = u;
  // An output shorter than the declared size is refused too, and out.data stays empty until the
  // check passes.
  if (VEKSysUncompress(part, d, inflated.get(), &produced) < 0 || produced != u) return E_FAIL;
  out.data = std::move(inflated);
  out.size = u;
  out.kind = DecodedPacket::Data;
  return S_OK;
}

}  // namespace vek::sidl
