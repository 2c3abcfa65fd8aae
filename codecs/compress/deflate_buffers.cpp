// One-shot zlib calls and the length-header block.
#include <veksys/compress.h>
#include <veksys/syserrors.h>

#include <zlib.h>

#include <cstdlib>

#include "platform/system/errors.h"

namespace {

// Wraps zlib's one-shot calls so that lengths go in and out through one size_t and errors come
// back as HRESULTs. The plain calls handle a bare zlib stream, whose unpacked size the caller must
// know. The Ex pair puts a six-byte header with that size in front, so unpacking can allocate the
// buffer itself. Every zlib return code passes through one mapping function.
constexpr HRESULT kInvalidParameter = static_cast<HRESULT>(0x8FFE0057);
constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8FFE000D);
constexpr HRESULT kNoMemory = static_cast<HRESULT>(0x8FFE0008);
constexpr HRESULT kNoRoom = static_cast<HRESULT>(0x8FFE007A);
// One mark byte, the source length in four bytes with the highest first, and the mark again.
constexpr size_t kHeader = 6;
constexpr unsigned char kMark = 0x5A;
// deflate's best ratio is 1,032:1 (a 258-byte match per two bits); no stream yields more.
constexpr uint64_t kMaxRatio = 1032;

uLongf Room(const size_t* destinationLength) {
  return destinationLength ? static_cast<uLongf>(*destinationLength & 0xFFFFFFFFu) : 0;
}

}  // namespace

HRESULT VEKSysZlibResult(int zlibResult) {
  switch (zlibResult) {
    case Z_OK:
    case Z_STREAM_END:
    case Z_NEED_DICT: return S_OK;
    // Only this code refers to the system's last error, so that is read here and nowhere else.
    case Z_ERRNO: return QELConvertError(static_cast<int>(vek::platform::GetLastError()), 7);
    case Z_STREAM_ERROR: return kInvalidParameter;
    case Z_DATA_ERROR: return kInvalidData;
    case Z_MEM_ERROR: return kNoMemory;
    case Z_BUF_ERROR: return kNoRoom;
    case Z_VERSION_ERROR: return static_cast<HRESULT>(0x8FFE000B);
    default: return E_FAIL;
  }
}

unsigned int VEKSysCRC32(const void* data, unsigned int length) {
  // 0 is also the CRC-32 of no bytes, so null data and empty data give the same answer.
  if (!data) return 0;
  return static_cast<unsigned int>(crc32(0, static_cast<const Bytef*>(data), length));
}

HRESULT VEKSysCompress(const void* source, unsigned int sourceLength, void* destination,
                       size_t* destinationLength) {
  return VEKSysCompress2(source, sourceLength, Z_DEFAULT_COMPRESSION, destination, destinationLength);
}

HRESULT VEKSysCompress2(const void* source, unsigned int sourceLength, int level, void* destination,
                        size_t* destinationLength) {
  // A null source is accepted when its length is 0; the destination is required even then.
  if (!destinationLength || !destination || (!source && sourceLength)) return kInvalidParameter;
  // The length is in and out: the room on entry, the bytes written on return.
  uLongf produced = Room(destinationLength);
  const int rc = compress2(static_cast<Bytef*>(destination), &produced, static_cast<const Bytef*>(source),
                           sourceLength, level);
  *destinationLength = produced;
  return VEKSysZlibResult(rc);
}

// Includes the header, so a buffer of this size serves both VEKSysCompress2 and VEKSysCompressEx.
uint64_t VEKSysCompressBound(unsigned int sourceLength) { return compressBound(sourceLength) + kHeader; }

HRESULT VEKSysCompressEx(const void* source, size_t sourceLength, int level, void* destination,
                         size_t* destinationLength) {
  if (!destinationLength || !destination || (!source && sourceLength)) return kInvalidParameter;
  // The header stores the length in 32 bits, so a longer source could not be described.
  if (sourceLength > 0xFFFFFFFFu) {
    *destinationLength = 0;
    return kInvalidParameter;
  }
  const uLongf room = Room(destinationLength);
  // Without this test the subtraction below would wrap around to a huge room. Exactly 6 bytes
  // pass, but leave 0 for the stream, so compress2 then reports Z_BUF_ERROR and the caller gets
  // kNoRoom.
  if (room < kHeader) {
    *destinationLength = 0;
    return kNoRoom;
  }
  auto* out = static_cast<unsigned char*>(destination);
  uLongf produced = room - kHeader;
  const int rc = compress2(out + kHeader, &produced, static_cast<const Bytef*>(source), sourceLength, level);
  const auto length = static_cast<uint32_t>(sourceLength);
  // A source of 1000 bytes (0x3E8) gives 5A 00 00 03 E8 5A. The header is written whatever
  // compress2 returned, so only the result tells whether the block is usable.
  out[0] = kMark;
  out[1] = static_cast<unsigned char>(length >> 24);
  out[2] = static_cast<unsigned char>(length >> 16);
  out[3] = static_cast<unsigned char>(length >> 8);
  out[4] = static_cast<unsigned char>(length);
  out[5] = kMark;
  *destinationLength = produced + kHeader;
  return VEKSysZlibResult(rc);
}

HRESULT VEKSysUncompress(const void* source, unsigned int sourceLength, void* destination,
                         size_t* destinationLength) {
  if (!destinationLength || !destination || (!source && sourceLength)) return kInvalidParameter;
  uLongf produced = Room(destinationLength);
  const int rc = uncompress(static_cast<Bytef*>(destination), &produced, static_cast<const Bytef*>(source),
                            sourceLength);
  *destinationLength = produced;
  return VEKSysZlibResult(rc);
}

HRESULT VEKSysUncompressEx(const void* source, size_t sourceLength, void** destination,
                           size_t* destinationLength) {
  if (!destination || !destinationLength || !source) return kInvalidParameter;
  const auto* in = static_cast<const unsigned char*>(source);
  if (sourceLength <= kHeader || (in[0] != kMark && in[5] != kMark)) return kInvalidData;
  // The first byte is widened to unsigned before the shift, because as an int a value from 0x80 up
  // would run into the sign bit.
  const uint32_t length = (uint32_t{in[1]} << 24) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 8) | in[4];
  const uint64_t stream = sourceLength - kHeader;
  // Refuses an impossible length before memory is taken for it: a 20-byte block has a 14-byte
  // stream, which can yield at most 14 * 1032 = 14448 bytes.
  if (length > stream * kMaxRatio) return kInvalidData;
  // malloc(0) may return null, which would look like a lack of memory, so an empty block still
  // gets one byte.
  void* buffer = std::malloc(length ? length : 1);
  if (!buffer) return kNoMemory;
  *destination = buffer;
  *destinationLength = length;
  // The buffer now belongs to the caller, who must free it even when one of the returns below
  // reports a failure. The returns above leave both outputs untouched.
  uLongf produced = length;
  // zlib's input length is a uLong, 64 bits here: the whole stream in one call.
  const int rc = uncompress(static_cast<Bytef*>(buffer), &produced, in + kHeader, static_cast<uLong>(stream));
  *destinationLength = produced;
  // A stream that ends short of the header's length is bad data, whatever zlib returned. One that
  // holds more fills the buffer exactly and is reported through zlib's own code.
  if (produced != length) return kInvalidData;
  return VEKSysZlibResult(rc);
}
