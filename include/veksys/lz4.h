// LZ4 block compression: the block format and codecs are liblz4's; these fix the arguments.
#pragma once

#include <veksys/export.h>

// The largest compressed size of size input bytes: size + size / 255 + 16; 0 when size, taken as
// unsigned, exceeds 0x7E000000 (LZ4's largest input).
VEK_API int QELSysLZ4CompressBound(int size);

// Compresses size bytes as one block (acceleration 1) into dst, which must hold
// QELSysLZ4CompressBound(size) bytes. The compressed size; 0 on failure (a size out of range, a
// null buffer). Keeps the codec's state on the call's stack: no allocation. Thread-safe.
VEK_API int QELSysLz4Compress(const char* src, char* dst, int size);

// Decodes one block of originalSize decompressed bytes into dst (at least that many bytes): the
// number of compressed bytes read, negative for a malformed block or a null buffer. The block is
// trusted: a malformed one may be read past its end (never written past dst), so blocks from
// files go through the bounded decode of the bundle reader. Thread-safe.
VEK_API int QELSysLz4Uncompress(const char* src, char* dst, int originalSize);
