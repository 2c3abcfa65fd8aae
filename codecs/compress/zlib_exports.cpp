// The prefixed zlib exports: plain forwards to the system zlib.
#include <veksys/vekzlib.h>

// Reports the zlib loaded at run time, which may differ from the header a caller was compiled
// with.
const char* VEK_zlibVersion(void) { return zlibVersion(); }

// zlib's deflateInit is a macro that adds the version and structure size. Passing the caller's own
// values through lets zlib compare the caller's header with the library and answer Z_VERSION_ERROR
// on a mismatch.
int VEK_deflateInit_(z_streamp strm, int level, const char* version, int streamSize) {
  return deflateInit_(strm, level, version, streamSize);
}
// The sign and size of windowBits choose the format: 15 writes a zlib wrapper, -15 raw data, and
// 31 (15 + 16) a gzip wrapper.
int VEK_deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                      const char* version, int streamSize) {
  return deflateInit2_(strm, level, method, windowBits, memLevel, strategy, version, streamSize);
}
int VEK_deflate(z_streamp strm, int flush) { return deflate(strm, flush); }
int VEK_deflateEnd(z_streamp strm) { return deflateEnd(strm); }
int VEK_deflateReset(z_streamp strm) { return deflateReset(strm); }
// May compress pending input with the old settings first, so the stream needs output room at this
// call.
int VEK_deflateParams(z_streamp strm, int level, int strategy) { return deflateParams(strm, level, strategy); }
int VEK_deflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength) {
  return deflateSetDictionary(strm, dictionary, dictLength);
}
uLong VEK_deflateBound(z_streamp strm, uLong sourceLen) { return deflateBound(strm, sourceLen); }

int VEK_inflateInit_(z_streamp strm, const char* version, int streamSize) {
  return inflateInit_(strm, version, streamSize);
}
// The format must match the data: raw data written with -15 needs a negative value here as well.
int VEK_inflateInit2_(z_streamp strm, int windowBits, const char* version, int streamSize) {
  return inflateInit2_(strm, windowBits, version, streamSize);
}
int VEK_inflate(z_streamp strm, int flush) { return inflate(strm, flush); }
int VEK_inflateEnd(z_streamp strm) { return inflateEnd(strm); }
int VEK_inflateReset(z_streamp strm) { return inflateReset(strm); }
int VEK_inflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength) {
  return inflateSetDictionary(strm, dictionary, dictLength);
}
int VEK_inflateSync(z_streamp strm) { return inflateSync(strm); }

// destLen goes in as the room at dest and comes back as the bytes written, so set it again before
// each call.
int VEK_compress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  return compress(dest, destLen, source, sourceLen);
}
int VEK_compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
  return compress2(dest, destLen, source, sourceLen, level);
}
uLong VEK_compressBound(uLong sourceLen) { return compressBound(sourceLen); }
int VEK_uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  return uncompress(dest, destLen, source, sourceLen);
}

gzFile VEK_gzopen(const char* path, const char* mode) { return gzopen(path, mode); }
// On success the stream owns fd and gzclose closes it; on failure fd remains the caller's. OpenGz
// in gzip_files.cpp passes a duplicate for this reason.
gzFile VEK_gzdopen(int fd, const char* mode) { return gzdopen(fd, mode); }
int VEK_gzread(gzFile file, voidp buf, unsigned len) { return gzread(file, buf, len); }
int VEK_gzwrite(gzFile file, voidpc buf, unsigned len) { return gzwrite(file, buf, len); }
int VEK_gzflush(gzFile file, int flush) { return gzflush(file, flush); }
z_off_t VEK_gzseek(gzFile file, z_off_t offset, int whence) { return gzseek(file, offset, whence); }
z_off_t VEK_gztell(gzFile file) { return gztell(file); }
int VEK_gzeof(gzFile file) { return gzeof(file); }
// The text belongs to the stream, so use or copy it before VEK_gzclose.
const char* VEK_gzerror(gzFile file, int* errnum) { return gzerror(file, errnum); }
// Writes out what is still buffered, so a write error may first appear here and the result needs
// checking.
int VEK_gzclose(gzFile file) { return gzclose(file); }

// Pass the previous result to continue over several pieces, beginning with 0.
uLong VEK_crc32(uLong crc, const Bytef* buf, uInt len) { return crc32(crc, buf, len); }
// Chains like the CRC but begins with 1: the single byte 97 gives sums 98 and 98, so 0x00620062.
uLong VEK_adler32(uLong adler, const Bytef* buf, uInt len) { return adler32(adler, buf, len); }
