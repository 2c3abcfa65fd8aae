// Archive files on C-runtime descriptors: 32/64-bit values and byte blocks, bare or as records
// ([32-bit length][bytes]), all values little-endian; and group archives, three section files joined
// behind a header of seven records. The descriptors are the caller's: never closed here.
#pragma once

#include <cstdint>
#include <cstdio>

#include <veksys/export.h>
#include <veksys/wintypes.h>

class VEK_API QELSysArchiveSerialBase {
 public:
  QELSysArchiveSerialBase() = default;
  QELSysArchiveSerialBase(const QELSysArchiveSerialBase&) = default;
  QELSysArchiveSerialBase& operator=(const QELSysArchiveSerialBase&) = default;
  virtual ~QELSysArchiveSerialBase();

 protected:
  int fd_ = -1;
  __int64 position_ = 0;  // the descriptor's position as last seen
};

// Each call returns the offset its bytes begin at, or -1 (all bits set) with no descriptor or when
// the bytes could not all be written (interrupted and short writes are completed first).
class VEK_API QELSysArchiveSerialWrite : public QELSysArchiveSerialBase {
 public:
  QELSysArchiveSerialWrite() = default;
  explicit QELSysArchiveSerialWrite(int fd);
  explicit QELSysArchiveSerialWrite(FILE* stream);
  QELSysArchiveSerialWrite(const QELSysArchiveSerialWrite&) = default;
  QELSysArchiveSerialWrite& operator=(const QELSysArchiveSerialWrite&) = default;
  ~QELSysArchiveSerialWrite() override;

  uint64_t Write(int value);
  uint64_t Write(__int64 value);
  uint64_t Write(const unsigned char* data, unsigned int n);
  uint64_t Write(const char* text);
  uint64_t WriteInt(int value);
  uint64_t WriteLongLong(__int64 value);
  uint64_t WriteBis(const unsigned char* data, unsigned int n);
  uint64_t WriteInt(int value, __int64 offset);
  uint64_t WriteLongLong(__int64 value, __int64 offset);
  uint64_t WriteBis(const unsigned char* data, unsigned int n, __int64 offset);

 private:
  uint64_t Put(const unsigned char* head, unsigned int headSize, const unsigned char* data, unsigned int n);
  uint64_t PutAt(const unsigned char* data, unsigned int n, __int64 offset);
};

// 0 on success, -1 on failure unless said otherwise.
class VEK_API QELSysArchiveSerialRead : public QELSysArchiveSerialBase {
 public:
  QELSysArchiveSerialRead() = default;
  explicit QELSysArchiveSerialRead(int fd);
  explicit QELSysArchiveSerialRead(FILE* stream);
  QELSysArchiveSerialRead(const QELSysArchiveSerialRead&) = default;
  QELSysArchiveSerialRead& operator=(const QELSysArchiveSerialRead&) = default;
  ~QELSysArchiveSerialRead() override;

  int Read(char* buffer, unsigned int n);
  int Read(unsigned char* buffer, unsigned int n);
  int Read(int* value, unsigned long long offset);
  int Read(__int64* value, unsigned long long offset);
  int Read(unsigned int* value, unsigned long long offset);
  int ReadInt(int* value, __int64 offset, __int64* next);
  int ReadLongLong(__int64* value, __int64 offset, __int64* next);
  // Up to n bytes at offset (a short read of at least one byte succeeds); next receives offset + n;
  // the seek's and the read's elapsed and CPU microseconds where both pointers of a pair are given.
  int Read(unsigned char* buffer, unsigned int n, __int64 offset, __int64* next, __int64* seekElapsed,
           __int64* seekCpu, __int64* readElapsed, __int64* readCpu);
  // The same after checking offset + n against the end of the file: 1 with S_OK, 0 on a failed seek
  // or read (status unchanged), -1 with E_INVALIDARG past the end.
  int Read(long* status, unsigned char* buffer, unsigned int n, __int64 offset, __int64* next,
           __int64* seekElapsed, __int64* seekCpu, __int64* readElapsed, __int64* readCpu);

 private:
  bool SeekTo(unsigned long long offset);
  bool Bare(unsigned char* out, unsigned int n);
  bool Record(unsigned char* out, unsigned int n, unsigned long long offset);
};

class VEK_API QELSysArchiveGroupBase {
 public:
  QELSysArchiveGroupBase() = default;
  QELSysArchiveGroupBase(const QELSysArchiveGroupBase&) = default;
  QELSysArchiveGroupBase& operator=(const QELSysArchiveGroupBase&) = default;
  virtual ~QELSysArchiveGroupBase();
  virtual int Flush(int fd) = 0;

  void GetIndexFileInfo(unsigned int* length, unsigned int* offset) const;
  void GetArchivedFileInfo(unsigned int* length, unsigned int* offset) const;
  void GetExpandableFileInfo(unsigned int* length, unsigned int* offset) const;

 protected:
  uint32_t indexOffset_ = 0xFFFFFFFFu;
  uint32_t archivedOffset_ = 0xFFFFFFFFu;
  uint32_t expandableOffset_ = 0xFFFFFFFFu;
  uint32_t indexLength_ = 0;
  uint32_t archivedLength_ = 0;
  uint32_t expandableLength_ = 0;
};

// Reads the header of the group archive in fd (the sections stay unread); 0 or -1.
class VEK_API QELSysArchiveGroupRead : public QELSysArchiveGroupBase {
 public:
  QELSysArchiveGroupRead() = default;
  QELSysArchiveGroupRead(const QELSysArchiveGroupRead&) = default;
  QELSysArchiveGroupRead& operator=(const QELSysArchiveGroupRead&) = default;
  ~QELSysArchiveGroupRead() override;
  int Flush(int fd) override;
};

// Writes the group archive of the three section files into fd; 0, or -1 when anything could not be
// read or written whole (fd then holds what was written so far).
class VEK_API QELSysArchiveGroupWrite : public QELSysArchiveGroupBase {
 public:
  QELSysArchiveGroupWrite() = default;
  QELSysArchiveGroupWrite(const QELSysArchiveGroupWrite&) = default;
  QELSysArchiveGroupWrite& operator=(const QELSysArchiveGroupWrite&) = default;
  ~QELSysArchiveGroupWrite() override;
  int Flush(int fd) override;

  void SetIndexFileDescriptor(int fd) { indexFd_ = fd; }
  void SetArchivedFileDescriptor(int fd) { archivedFd_ = fd; }
  void SetExpandableFileDescriptor(int fd) { expandableFd_ = fd; }

 private:
  int indexFd_ = -1;
  int archivedFd_ = -1;
  int expandableFd_ = -1;
};
