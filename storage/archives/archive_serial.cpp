// Serial archive reads and writes over the layer's read and write loops; values little-endian.
#include <veksys/archiveserial.h>

#include <unistd.h>

#include <cstring>

#include <veksys/timer.h>

#include "platform/fs/file_io.h"
#include "storage/bundles/bundle_bytes.h"

namespace {

using vek::platform::kAtFilePosition;
using vek::platform::ReadFully;
using vek::platform::SeekFile;
using vek::platform::WriteFully;
using vek::storage::LoadLe32;
using vek::storage::LoadLe64;
using vek::storage::StoreLe32;
using vek::storage::StoreLe64;

// Writes and reads numbers, strings and byte blocks through a file descriptor, either as records
// with a 4-byte length in front or as bare bytes. Writes without an offset go through Put, which
// appends at the descriptor's position and returns where the data began; those with an offset go
// through PutAt and leave that position alone. On the reading side SeekTo, Bare and Record carry
// the typed overloads. Both classes rewind the descriptor when built, and both share its position
// with anyone else using it. The all-ones offset marks a failed write.
constexpr uint64_t kNoOffset = ~0ull;

// A null stream becomes -1, which the writes and reads then refuse.
int StreamDescriptor(FILE* stream) { return stream ? vek::platform::CrtStreamDescriptor(stream) : -1; }

}  // namespace

QELSysArchiveSerialBase::~QELSysArchiveSerialBase() = default;

QELSysArchiveSerialWrite::QELSysArchiveSerialWrite(int fd) {
  fd_ = fd;
  if (fd_ != -1) SeekFile(fd_, 0, SEEK_SET);
  position_ = 0;
}

QELSysArchiveSerialWrite::QELSysArchiveSerialWrite(FILE* stream) : QELSysArchiveSerialWrite(StreamDescriptor(stream)) {}

QELSysArchiveSerialWrite::~QELSysArchiveSerialWrite() = default;

// Returns the start of the record, not its end: a 4-byte head and 10 data bytes at 100 give 100
// and move position_ to 114. If a write fails, position_ keeps its old value although part of the
// record may already be in the file.
uint64_t QELSysArchiveSerialWrite::Put(const unsigned char* head, unsigned int headSize, const unsigned char* data,
                                       unsigned int n) {
  if (fd_ == -1) return kNoOffset;
  int64_t at = SeekFile(fd_, 0, SEEK_CUR);
  if (at < 0) return kNoOffset;
  size_t done = 0;
  if (headSize && WriteFully(fd_, head, headSize, kAtFilePosition, &done) != 0) return kNoOffset;
  if (n && WriteFully(fd_, data, n, kAtFilePosition, &done) != 0) return kNoOffset;
  position_ = at + headSize + n;
  return static_cast<uint64_t>(at);
}

// Does not touch position_ either. With n of 0 nothing is written and the offset comes back.
uint64_t QELSysArchiveSerialWrite::PutAt(const unsigned char* data, unsigned int n, __int64 offset) {
  if (fd_ == -1 || offset < 0) return kNoOffset;
  // Positioned, so the descriptor's own position stays where it was.
  size_t done = 0;
  if (n && WriteFully(fd_, data, n, offset, &done) != 0) return kNoOffset;
  return static_cast<uint64_t>(offset);
}

// Stores 8 bytes: the value 7 becomes 04 00 00 00 07 00 00 00.
uint64_t QELSysArchiveSerialWrite::Write(int value) {
  unsigned char bytes[8];
  StoreLe32(bytes, 4);
  StoreLe32(bytes + 4, static_cast<uint32_t>(value));
  return Put(bytes, 8, nullptr, 0);
}

// Stores 12 bytes, the length 8 and then the value, so the int reader rejects this record.
uint64_t QELSysArchiveSerialWrite::Write(__int64 value) {
  unsigned char bytes[12];
  StoreLe32(bytes, 8);
  StoreLe64(bytes + 4, static_cast<uint64_t>(value));
  return Put(bytes, 12, nullptr, 0);
}

uint64_t QELSysArchiveSerialWrite::Write(const unsigned char* data, unsigned int n) {
  if (fd_ == -1) return kNoOffset;
  // Null data writes nothing and returns the current position, whatever n is. Non-null data with n
  // of 0 still writes a length word.
  if (!data) return static_cast<uint64_t>(SeekFile(fd_, 0, SEEK_CUR));
  unsigned char head[4];
  StoreLe32(head, n);
  return Put(head, 4, data, n);
}

uint64_t QELSysArchiveSerialWrite::Write(const char* text) {
  if (!text) return kNoOffset;
  // The terminating zero is stored and counted, so "abc" has the length 4 and takes 8 bytes in the
  // file.
  size_t size = std::strlen(text) + 1;
  // The length word has 32 bits; a longer text is refused before the cast below could cut its
  // size.
  if (size > 0xFFFFFFFFu) return kNoOffset;
  return Write(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(size));
}

// Writes four bare bytes without a length word, to be read with ReadInt; the int overload of Read
// would take them for a length.
uint64_t QELSysArchiveSerialWrite::WriteInt(int value) {
  unsigned char bytes[4];
  StoreLe32(bytes, static_cast<uint32_t>(value));
  return Put(bytes, 4, nullptr, 0);
}

uint64_t QELSysArchiveSerialWrite::WriteLongLong(__int64 value) {
  unsigned char bytes[8];
  StoreLe64(bytes, static_cast<uint64_t>(value));
  return Put(bytes, 8, nullptr, 0);
}

// Appends the bytes alone, so the reader has to know n from elsewhere.
uint64_t QELSysArchiveSerialWrite::WriteBis(const unsigned char* data, unsigned int n) {
  if (fd_ == -1) return kNoOffset;
  if (!data) return static_cast<uint64_t>(SeekFile(fd_, 0, SEEK_CUR));
  return Put(nullptr, 0, data, n);
}

// Overwrites four bytes in place, which suits a value that becomes known only after later data was
// appended.
uint64_t QELSysArchiveSerialWrite::WriteInt(int value, __int64 offset) {
  unsigned char bytes[4];
  StoreLe32(bytes, static_cast<uint32_t>(value));
  return PutAt(bytes, 4, offset);
}

uint64_t QELSysArchiveSerialWrite::WriteLongLong(__int64 value, __int64 offset) {
  unsigned char bytes[8];
  StoreLe64(bytes, static_cast<uint64_t>(value));
  return PutAt(bytes, 8, offset);
}

uint64_t QELSysArchiveSerialWrite::WriteBis(const unsigned char* data, unsigned int n, __int64 offset) {
  // Null data writes nothing and hands the offset back unchecked.
  if (!data) return fd_ == -1 ? kNoOffset : static_cast<uint64_t>(offset);
  return PutAt(data, n, offset);
}

QELSysArchiveSerialRead::QELSysArchiveSerialRead(int fd) {
  fd_ = fd;
  // If the descriptor cannot seek, position_ holds the negative result.
  position_ = fd_ != -1 ? SeekFile(fd_, 0, SEEK_SET) : 0;
}

QELSysArchiveSerialRead::QELSysArchiveSerialRead(FILE* stream) : QELSysArchiveSerialRead(StreamDescriptor(stream)) {}

QELSysArchiveSerialRead::~QELSysArchiveSerialRead() = default;

bool QELSysArchiveSerialRead::SeekTo(unsigned long long offset) {
  // Larger offsets would turn negative in the cast to int64_t.
  if (fd_ == -1 || offset > static_cast<unsigned long long>(INT64_MAX)) return false;
  position_ = SeekFile(fd_, static_cast<int64_t>(offset), SEEK_SET);
  return position_ == static_cast<int64_t>(offset);
}

// Reads from the current position and needs a valid fd_, which its callers check first. position_
// advances by the bytes that arrived, even when a short read makes the call fail.
bool QELSysArchiveSerialRead::Bare(unsigned char* out, unsigned int n) {
  size_t done = 0;
  int err = ReadFully(fd_, out, n, kAtFilePosition, &done);
  position_ += static_cast<int64_t>(done);
  return err == 0 && done == n;
}

// The order of the tests matters: a wrong length stops the read before out is touched. Asking for
// 8 bytes where an int was written fails, as the stored length is 4.
bool QELSysArchiveSerialRead::Record(unsigned char* out, unsigned int n, unsigned long long offset) {
  unsigned char head[4];
  return SeekTo(offset) && Bare(head, 4) && LoadLe32(head) == n && Bare(out, n);
}

int QELSysArchiveSerialRead::Read(char* buffer, unsigned int n) {
  return Read(reinterpret_cast<unsigned char*>(buffer), n);
}

// Continues at the current position and demands all n bytes; after a failure the buffer may be
// partly filled.
int QELSysArchiveSerialRead::Read(unsigned char* buffer, unsigned int n) {
  if (!buffer || fd_ == -1) return -1;
  return Bare(buffer, n) ? 0 : -1;
}

int QELSysArchiveSerialRead::Read(int* value, unsigned long long offset) {
  unsigned char bytes[4];
  if (!value || !Record(bytes, 4, offset)) return -1;
  *value = static_cast<int>(LoadLe32(bytes));
  return 0;
}

int QELSysArchiveSerialRead::Read(__int64* value, unsigned long long offset) {
  unsigned char bytes[8];
  if (!value || !Record(bytes, 8, offset)) return -1;
  *value = static_cast<__int64>(LoadLe64(bytes));
  return 0;
}

// Unlike the int overload this one expects no length word, so at the start of a record it returns
// the length itself.
int QELSysArchiveSerialRead::Read(unsigned int* value, unsigned long long offset) {
  unsigned char bytes[4];
  if (!value || !SeekTo(offset) || !Bare(bytes, 4)) return -1;
  *value = LoadLe32(bytes);
  return 0;
}

// next receives the offset behind the value, so reads can be chained: offset 12 gives 16. On
// failure neither output changes.
int QELSysArchiveSerialRead::ReadInt(int* value, __int64 offset, __int64* next) {
  unsigned char bytes[4];
  if (!value || offset < 0 || !SeekTo(static_cast<unsigned long long>(offset)) || !Bare(bytes, 4)) return -1;
  *value = static_cast<int>(LoadLe32(bytes));
  if (next) *next = offset + 4;
  return 0;
}

int QELSysArchiveSerialRead::ReadLongLong(__int64* value, __int64 offset, __int64* next) {
  unsigned char bytes[8];
  if (!value || offset < 0 || !SeekTo(static_cast<unsigned long long>(offset)) || !Bare(bytes, 8)) return -1;
  *value = static_cast<__int64>(LoadLe64(bytes));
  if (next) *next = offset + 8;
  return 0;
}

// Reads a block and times the seek and the read. Each pair of times is stored only when both of
// its pointers are given, and the seek times are stored even if the seek then proves to have
// failed.
int QELSysArchiveSerialRead::Read(unsigned char* buffer, unsigned int n, __int64 offset, __int64* next,
                                  __int64* seekElapsed, __int64* seekCpu, __int64* readElapsed, __int64* readCpu) {
  if (!buffer || fd_ == -1 || offset < 0) return -1;
  QELSysTimer timer;
  int64_t at = SeekFile(fd_, offset, SEEK_SET);
  int64_t elapsed = 0, cpu = 0;
  timer.GetTime(&elapsed, &cpu);
  if (seekElapsed && seekCpu) {
    *seekElapsed = elapsed;
    *seekCpu = cpu;
  }
  if (at != offset) return -1;
  size_t done = 0;
  int err = ReadFully(fd_, buffer, n, kAtFilePosition, &done);
  timer.GetTime(&elapsed, &cpu);
  if (readElapsed && readCpu) {
    *readElapsed = elapsed;
    *readCpu = cpu;
  }
  // position_ reflects the bytes that really came, while next below is computed from the requested
  // n.
  position_ = at + static_cast<int64_t>(done);
  if (n != 0 && done == 0) return -1;
  (void)err;  // a short read of at least one byte counts as success
  if (next) *next = offset + n;
  return 0;
}

// Returns 1 on success, -1 when the range passes the end of the file and 0 for other failures, in
// which case status is left alone.
int QELSysArchiveSerialRead::Read(long* status, unsigned char* buffer, unsigned int n, __int64 offset, __int64* next,
                                  __int64* seekElapsed, __int64* seekCpu, __int64* readElapsed, __int64* readCpu) {
  if (fd_ == -1 || offset < 0) return 0;
  int64_t end = SeekFile(fd_, 0, SEEK_END);
  if (end < 0) return 0;
  // For a 100-byte file, offset 90 with n of 20 is refused, while n of 10 just fits. The sum is
  // unsigned 64-bit, so a non-negative offset plus a 32-bit n cannot wrap.
  if (static_cast<uint64_t>(offset) + n > static_cast<uint64_t>(end)) {
    if (status) *status = E_INVALIDARG;
    return -1;
  }
  // Measuring the size moved the descriptor to its end; this overload seeks to the offset again.
  if (Read(buffer, n, offset, next, seekElapsed, seekCpu, readElapsed, readCpu) != 0) return 0;
  if (status) *status = S_OK;
  return 1;
}
