// The SIDL channel's packets: the control header of a request packet, the framing and decoding of
// answer packets, and the server's error stream. Pure functions over bytes; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::sidl {

// The request control header takes the processor name plus this many bytes.
constexpr uint32_t kRequestHeaderBase = 44;
constexpr uint32_t kFlagLastPacket = 0x1000000;
constexpr uint32_t kFlagPing = 0x2000000;
constexpr uint32_t kFlagBuffered = 0x4000000;
constexpr uint64_t kDefaultAnswerLimit = 64ull << 20;

// The largest answer packet (8 + C + D) or inflated data part accepted: VEKSIDLMAXANSWERSIZE when
// set to a positive decimal, else 64 MiB. Read once per process.
VEK_API uint64_t AnswerLimit();

inline void PutBig32(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v >> 24); out[1] = uint8_t(v >> 16); out[2] = uint8_t(v >> 8); out[3] = uint8_t(v);
}
inline void PutLittle32(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v); out[1] = uint8_t(v >> 8); out[2] = uint8_t(v >> 16); out[3] = uint8_t(v >> 24);
}
inline uint32_t Big32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint32_t Little32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Writes the fields fixed for a whole request (offsets 0, 24 to 36 + n and the trigger); out holds
// name.size() + 44 bytes.
VEK_API void WriteRequestHeader(uint8_t* out, std::string_view name, uint32_t headerWord28, uint32_t compressionTrigger);
// Fills the per-packet fields of a header written by WriteRequestHeader.
VEK_API void FinishRequestHeader(uint8_t* out, size_t nameLength, uint32_t dataSize, uint32_t sequence, bool compressed,
                         uint32_t uncompressedSize, uint32_t flags);

enum class Framing { Incomplete, Complete, TooLarge };
// Whether buffered bytes hold a whole answer packet; total receives 8 + C + D once the prefix is in.
VEK_API Framing FramePacket(const uint8_t* data, size_t count, uint64_t limit, uint64_t& total);

struct ErrorStream {
  std::string catalogue;
  std::string key;
  std::string message;  // the non-empty parameters joined with " - "
};
// Parses an error stream of exactly length bytes; false (and out cleared) when it is invalid.
VEK_API bool ParseErrorStream(const uint8_t* stream, size_t length, ErrorStream& out);

struct DecodedPacket {
  enum Kind { Dropped, Data, Error } kind = Dropped;
  std::unique_ptr<char[]> data;  // the data part, inflated when it came compressed
  uint32_t size = 0;
  bool errorValid = false;       // Error: whether the stream parsed
  ErrorStream error;
};
// Decodes one whole packet of total bytes (as framed). S_OK for Dropped and Data; E_FAIL for an
// invalid packet and for an error packet (kind Error, whether or not its stream parsed; an error
// packet whose stream length is out of range stays Dropped). Never reads past total, never
// allocates more than limit.
VEK_API HRESULT DecodePacket(const uint8_t* packet, uint64_t total, uint64_t limit, DecodedPacket& out);

}  // namespace vek::sidl
