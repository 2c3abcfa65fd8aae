// Deflate services over zlib: one-shot buffers, the length-header block, CRC-32 and a streaming
// inflater. Results are HRESULTs: zlib's Z_OK, Z_STREAM_END, Z_NEED_DICT give S_OK; Z_ERRNO gives
// QELConvertError(last error, 7); Z_STREAM_ERROR 0x8FFE0057, Z_DATA_ERROR 0x8FFE000D,
// Z_MEM_ERROR 0x8FFE0008, Z_BUF_ERROR 0x8FFE007A, Z_VERSION_ERROR 0x8FFE000B.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include <cstddef>
#include <cstdint>

// zlib's result turned into the HRESULT of the table above.
VEK_API HRESULT VEKSysZlibResult(int zlibResult);

// CRC-32 of the bytes, from 0.
VEK_API unsigned int VEKSysCRC32(const void* data, unsigned int length);

// A destination length is in/out: its low 32 bits give the room; it receives the produced length,
// also on failure.
VEK_API HRESULT VEKSysCompress(const void* source, unsigned int sourceLength, void* destination,
                               size_t* destinationLength);
VEK_API HRESULT VEKSysCompress2(const void* source, unsigned int sourceLength, int level, void* destination,
                                size_t* destinationLength);
// zlib's bound plus the six header bytes of a length-header block.
VEK_API uint64_t VEKSysCompressBound(unsigned int sourceLength);
// Writes 'Z', the length as 32-bit big-endian, 'Z', then the zlib stream. Room below 6 gives
// 0x8FFE007A and writes nothing; a source of 4 GiB or more 0x8FFE0057 (the header cannot hold it).
VEK_API HRESULT VEKSysCompressEx(const void* source, size_t sourceLength, int level, void* destination,
                                 size_t* destinationLength);
VEK_API HRESULT VEKSysUncompress(const void* source, unsigned int sourceLength, void* destination,
                                 size_t* destinationLength);
// Reads a length-header block into a buffer from malloc that the caller frees (free), also when the
// call fails after allocating. Fewer than 7 bytes, neither byte 0 nor byte 5 'Z', or a length above
// what deflate can yield from the stream (1,032 bytes a byte): 0x8FFE000D before any allocation.
VEK_API HRESULT VEKSysUncompressEx(const void* source, size_t sourceLength, void** destination,
                                   size_t* destinationLength);

struct z_stream_s;

// Streaming inflater over the caller's buffers. Every operation but the getters of plain fields
// clears the message and answers S_OK or E_FAIL with GetErrorMsg() set. One thread at a time.
class VEK_API VEKSysInflater {
 public:
  VEKSysInflater() = default;
  ~VEKSysInflater();
  // The stream state belongs to one inflater.
  VEKSysInflater(const VEKSysInflater&) = delete;
  VEKSysInflater& operator=(const VEKSysInflater&) = delete;

  // Opens the stream: raw deflate (window bits -15) with nowrap, zlib data (15) without. An open
  // stream is ended first.
  HRESULT Init(unsigned char nowrap);
  // Records the caller's input, kept alive and unchanged until consumed or replaced.
  HRESULT SetInput(unsigned char* buffer, int offset, int length);
  HRESULT Inflate(unsigned char* buffer, int offset, int length, int& produced);
  // E_FAIL with zlib's message when zlib rejects the dictionary.
  HRESULT SetDictionary(unsigned char* buffer, int offset, int length);
  bool NeedsInput() const { return remaining_ < 1; }
  int GetRemaining() const { return remaining_; }
  bool Finished() const { return finished_ != 0; }
  bool NeedsDictionary() const { return needsDictionary_ != 0; }
  const char* GetErrorMsg() const { return message_; }
  HRESULT GetAdler(int& value);
  HRESULT GetTotalIn(int& value);
  HRESULT GetTotalOut(int& value);
  HRESULT GetBytesRead(int64_t& value);
  HRESULT GetBytesWritten(int64_t& value);
  HRESULT Reset();
  HRESULT End();

 private:
  HRESULT Fail(const char* message);
  z_stream_s* stream_ = nullptr;
  unsigned char* input_ = nullptr;
  int32_t offset_ = 0;
  int32_t remaining_ = 0;
  unsigned char finished_ = 0;
  unsigned char needsDictionary_ = 0;
  const char* message_ = nullptr;
};

// gzip files. The destination is always written beside its name and put in place by one rename
// (a crash leaves the old content or the new, whole), with the source's access and modification
// times. A failure leaves the source as it was and no destination: 0x8FFE0057 for a missing
// argument, 0x8FFE0008 when zlib has no memory, 0x8FFE001D for a block not written whole,
// 0x8FFE000D for gzip data that is cut or corrupt, else QELConvertError(last error, 7).
// Compresses path into path + extension at level (0-9; others as zlib's default); keepOriginal 0
// removes the source. A null extension compresses in place (keepOriginal 1 then gives 0x8FFE0057).
VEK_API HRESULT QELSysCompressFile(const char16_t* path, unsigned int level, const char* extension);
VEK_API HRESULT QELSysCompressFileEx(const char16_t* path, unsigned int level, int keepOriginal,
                                     const char* extension);
// Decompresses path into path less extension and removes the source; a null extension
// decompresses in place. A file that is not gzip data is copied as it is.
VEK_API HRESULT QELSysUncompressFile(const char16_t* path, const char* extension);
