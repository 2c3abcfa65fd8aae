// zlib's functions under the library's prefix, over zlib's own types: each forwards to the system
// zlib with the same arguments and result.
#pragma once

#include <veksys/export.h>

#include <zlib.h>

extern "C" {

VEK_API const char* VEK_zlibVersion(void);

// The deflateInit macro of zlib.h supplies the last two arguments itself; here the caller passes
// ZLIB_VERSION and sizeof(z_stream), and a mismatch gives Z_VERSION_ERROR.
VEK_API int VEK_deflateInit_(z_streamp strm, int level, const char* version, int streamSize);
// windowBits also selects the wrapper: 15 writes a zlib stream, 15 + 16 = 31 a gzip one, -15 raw
// deflate data without header or checksum.
VEK_API int VEK_deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                              const char* version, int streamSize);
VEK_API int VEK_deflate(z_streamp strm, int flush);
VEK_API int VEK_deflateEnd(z_streamp strm);
VEK_API int VEK_deflateReset(z_streamp strm);
VEK_API int VEK_deflateParams(z_streamp strm, int level, int strategy);
VEK_API int VEK_deflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength);
VEK_API uLong VEK_deflateBound(z_streamp strm, uLong sourceLen);

VEK_API int VEK_inflateInit_(z_streamp strm, const char* version, int streamSize);
// Must suit the wrapper the data was written with; 15 + 32 = 47 detects zlib or gzip from the
// header, but not raw data.
VEK_API int VEK_inflateInit2_(z_streamp strm, int windowBits, const char* version, int streamSize);
VEK_API int VEK_inflate(z_streamp strm, int flush);
VEK_API int VEK_inflateEnd(z_streamp strm);
VEK_API int VEK_inflateReset(z_streamp strm);
VEK_API int VEK_inflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength);
VEK_API int VEK_inflateSync(z_streamp strm);

// destLen goes in as the room at dest and comes back as the compressed size, so it must be set
// again before each call.
VEK_API int VEK_compress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen);
VEK_API int VEK_compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level);
VEK_API uLong VEK_compressBound(uLong sourceLen);
VEK_API int VEK_uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen);

VEK_API gzFile VEK_gzopen(const char* path, const char* mode);
VEK_API gzFile VEK_gzdopen(int fd, const char* mode);
VEK_API int VEK_gzread(gzFile file, voidp buf, unsigned len);
VEK_API int VEK_gzwrite(gzFile file, voidpc buf, unsigned len);
VEK_API int VEK_gzflush(gzFile file, int flush);
VEK_API z_off_t VEK_gzseek(gzFile file, z_off_t offset, int whence);
VEK_API z_off_t VEK_gztell(gzFile file);
VEK_API int VEK_gzeof(gzFile file);
VEK_API const char* VEK_gzerror(gzFile file, int* errnum);
// Flushes pending output and frees file, so its result can report a failed write and file must not
// be used again.
VEK_API int VEK_gzclose(gzFile file);

// Start with crc 0 and pass each result into the next call to checksum data in pieces.
VEK_API uLong VEK_crc32(uLong crc, const Bytef* buf, uInt len);
// Chains like the CRC, but starts from 1.
VEK_API uLong VEK_adler32(uLong adler, const Bytef* buf, uInt len);

}  // extern "C"
