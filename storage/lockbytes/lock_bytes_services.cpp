// Small services around the lock bytes: unique names, the MD5 of a range, the big-endian status
// record, the current time, a byte search and the byte-order helpers.
#include <veksys/lockbytes.h>
#include <veksys/uuid.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/crypto/fetched_digest.h"
#include "platform/system/clock.h"

namespace {

// The largest piece of one read: 65,535 bytes, as the digest has always read them.
constexpr ULONG kDigestPiece = 65535;
// Callers must announce room for 64 bytes, although an MD5 digest fills only 16 of them.
constexpr ULONG kDigestBufferNeeded = 64;
// The short record ends after the modification time (12 + 8 = 20), the full one after the reserved
// word (64 + 4 = 68).
constexpr size_t kShortStatBytes = 20;
constexpr size_t kFullStatBytes = 68;

// Writing byte by byte gives the same record on any host: 0x0102 is stored as 01 02.
void PutBig16(unsigned char* out, uint16_t value) {
  out[0] = static_cast<unsigned char>(value >> 8);
  out[1] = static_cast<unsigned char>(value);
}

void PutBig32(unsigned char* out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

uint16_t GetBig16(const unsigned char* in) { return static_cast<uint16_t>(in[0] << 8 | in[1]); }

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t GetBig32(const unsigned char* in) {
  return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | uint32_t{in[3]};
}

// The low word comes first, each word big-endian in itself, so the eight bytes are not one
// big-endian 64-bit number. GetTime relies on the same order.
void PutTime(unsigned char* out, const FILETIME& time) {
  PutBig32(out, time.dwLowDateTime);
  PutBig32(out + 4, time.dwHighDateTime);
}

FILETIME GetTime(const unsigned char* in) { return FILETIME{GetBig32(in), GetBig32(in + 4)}; }

// Lets unique_ptr release the digest context on each early return of ComputeILockBytesMD5.
struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// The name is a dot, 32 hex digits and a NUL, hence the 34 units. The caller owns it and releases
// it with free.
HRESULT GiveUidName(char16_t** name) {
  if (name == nullptr) return E_INVALIDARG;
  *name = nullptr;
  unsigned char id[16];
  if (getuuid_impl(id) != 0) return E_FAIL;
  // Four little-endian words of the identifier, in order.
  uint32_t words[4];
  // The bytes 78 56 34 12 form the word 0x12345678 and so appear in the name as 12345678.
  for (int i = 0; i < 4; ++i)
    words[i] = uint32_t{id[4 * i]} | uint32_t{id[4 * i + 1]} << 8 | uint32_t{id[4 * i + 2]} << 16 |
               uint32_t{id[4 * i + 3]} << 24;
  char text[34];
  std::snprintf(text, sizeof text, ".%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
  auto* out = static_cast<char16_t*>(std::malloc(34 * sizeof(char16_t)));
  if (out == nullptr) return E_OUTOFMEMORY;
  // All 34 units are copied, so the terminator comes along; the text is ASCII and widens unit by
  // unit.
  for (int i = 0; i < 34; ++i) out[i] = static_cast<char16_t>(text[i]);
  *name = out;
  return S_OK;
}

// Hashes *size bytes from start in pieces and counts *size down as they arrive, so on return it
// holds what was not read. *digestLength is the buffer's room going in and the digest's length
// coming out. A size of 0 gives the digest of no data and S_FALSE.
HRESULT ComputeILockBytesMD5(VEKILockBytes* lockBytes, ULARGE_INTEGER start, ULARGE_INTEGER* size,
                             unsigned char* digest, ULONG* digestLength) {
  if (digestLength == nullptr || *digestLength < kDigestBufferNeeded) return E_INVALIDARG;
  if (lockBytes == nullptr || size == nullptr || digest == nullptr) return E_INVALIDARG;
  *digestLength = 0;
  const EVP_MD* md5 = vek::crypto::FetchedDigest(vek::crypto::DigestKind::Md5);
  std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  if (md5 == nullptr || context == nullptr || EVP_DigestInit_ex(context.get(), md5, nullptr) != 1) return E_FAIL;
  HRESULT hr = S_FALSE;
  if (size->QuadPart != 0) {
    const ULONG bufferSize = ULONG(std::min<unsigned long long>(size->QuadPart, kDigestPiece));
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[bufferSize]);
    if (buffer == nullptr) return E_OUTOFMEMORY;
    ULARGE_INTEGER offset = start;
    while (size->QuadPart != 0) {
      const ULONG piece = ULONG(std::min<unsigned long long>(size->QuadPart, kDigestPiece));
      ULONG read = 0;
      hr = lockBytes->ReadAt(offset, buffer.get(), piece, &read);
      // Both a failed read and the end of the data leave the loop, and the digest of the bytes so
      // far is still delivered. Asked for 100,000 bytes of an 80,000-byte array, the loop reads
      // 65,535 and 14,465, then gets none: the result is S_OK with 20,000 left in *size.
      if (FAILED(hr) || read == 0) break;
      read = std::min(read, piece);  // a count beyond the piece asked for is no count of bytes read
      if (EVP_DigestUpdate(context.get(), buffer.get(), read) != 1) return E_FAIL;
      offset.QuadPart += read;
      size->QuadPart -= read;
    }
  }
  unsigned int produced = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &produced) != 1) return E_FAIL;
  *digestLength = produced;
  return hr;
}

// Writes fields at fixed offsets, so bytes needs room for 20 with STGM_SIMPLE and for 68 without
// it. The name pointer is not part of the record.
HRESULT Streamstat(unsigned char* bytes, const STATSTG* record, DWORD flags) {
  if (bytes == nullptr || record == nullptr) return E_INVALIDARG;
  PutBig32(bytes, record->type);
  PutBig32(bytes + 4, record->cbSize.u.LowPart);
  PutBig32(bytes + 8, record->cbSize.u.HighPart);
  PutTime(bytes + 12, record->mtime);
  if ((flags & STGM_SIMPLE) != 0) return S_OK;
  PutTime(bytes + 20, record->ctime);
  PutTime(bytes + 28, record->atime);
  PutBig32(bytes + 36, record->grfMode);
  PutBig32(bytes + 40, record->grfLocksSupported);
  PutBig32(bytes + 44, record->clsid.Data1);
  PutBig16(bytes + 48, record->clsid.Data2);
  PutBig16(bytes + 50, record->clsid.Data3);
  // Data4 is an array of single bytes and has no byte order to convert.
  std::memcpy(bytes + 52, record->clsid.Data4, 8);
  PutBig32(bytes + 60, record->grfStateBits);
  PutBig32(bytes + 64, record->reserved);
  static_assert(kFullStatBytes == 68 && kShortStatBytes == 20);
  return S_OK;
}

// The flags must agree with those given to Streamstat, because the record does not say which form
// it has. pwcsName is left untouched, so the caller has to set it.
HRESULT UnstreamStat(const unsigned char* bytes, STATSTG* record, DWORD flags) {
  if (bytes == nullptr || record == nullptr) return E_INVALIDARG;
  record->type = GetBig32(bytes);
  record->cbSize.u.LowPart = GetBig32(bytes + 4);
  record->cbSize.u.HighPart = GetBig32(bytes + 8);
  record->mtime = GetTime(bytes + 12);
  if ((flags & STGM_SIMPLE) != 0) {
    // The short form carries one time, which stands in for the other two; mode, class and state
    // fields keep their earlier values.
    record->ctime = record->mtime;
    record->atime = record->mtime;
    return S_OK;
  }
  record->ctime = GetTime(bytes + 20);
  record->atime = GetTime(bytes + 28);
  record->grfMode = GetBig32(bytes + 36);
  record->grfLocksSupported = GetBig32(bytes + 40);
  record->clsid.Data1 = GetBig32(bytes + 44);
  record->clsid.Data2 = GetBig16(bytes + 48);
  record->clsid.Data3 = GetBig16(bytes + 50);
  std::memcpy(record->clsid.Data4, bytes + 52, 8);
  record->grfStateBits = GetBig32(bytes + 60);
  record->reserved = GetBig32(bytes + 64);
  return S_OK;
}

// The clock counts units of 100 ns, 10,000 to the millisecond: 123456789 is cut to 123450000.
HRESULT TimeEval(FILETIME* now) {
  if (now == nullptr) return E_INVALIDARG;
  // The system time's resolution is the millisecond.
  const uint64_t time = vek::platform::SystemTimeAsFileTime() / 10000 * 10000;
  *now = FILETIME{DWORD(time), DWORD(time >> 32)};
  return S_OK;
}

// Because the NUL must match too, the needle is found only where a string ends with it: "ab" is
// not found in "abc" but at offset 4 of "abc\0ab\0". The data may hold NULs and needs none at its
// end.
const char* Memstr(const char* data, size_t length, const char* needle) {
  if (data == nullptr || needle == nullptr) return nullptr;
  const size_t wanted = std::strlen(needle) + 1;  // the NUL is part of what is sought
  const char* const end = data + length;
  // The length is tested first, since end - wanted would otherwise point before the data.
  for (const char* p = data; length >= wanted && p <= end - wanted; ++p) {
    // The search covers only starts with room for the whole needle: with 10 bytes, wanted 3 and p
    // at the front, that is 8 starts, offsets 0 to 7.
    p = static_cast<const char*>(std::memchr(p, needle[0], size_t(end - wanted - p) + 1));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p, needle, wanted) == 0) return p;
  }
  return nullptr;
}

// The type of value selects the overload and so the width written; the third argument is ignored.
int Memcpy(void* destination, const uint16_t* value, int) {
  PutBig16(static_cast<unsigned char*>(destination), *value);
  return 0;
}

int Memcpy(void* destination, const uint32_t* value, int) {
  PutBig32(static_cast<unsigned char*>(destination), *value);
  return 0;
}

// Swaps the two bytes of each unit in place, 0x1234 becoming 0x3412, so a second call restores the
// text. The cast drops the bits that the left shift moved above 16.
int TransWchar(char16_t* units, int count) {
  for (int i = 0; i < count; ++i) units[i] = static_cast<char16_t>(units[i] << 8 | units[i] >> 8);
  return 0;
}

// The count is in bytes, and an odd last byte is copied unswapped: 1 2 3 4 5 becomes 2 1 4 3 5.
// The source stays unchanged and must not overlap the destination, as memcpy requires.
int WMemcpy(void* destination, const void* source, int count) {
  if (count < 1) return 0;
  auto* out = static_cast<unsigned char*>(destination);
  std::memcpy(out, source, size_t(count));
  for (int i = 0; i + 1 < count; i += 2) std::swap(out[i], out[i + 1]);
  return 0;
}
