// What the zip sources share beyond the exported headers.
#pragma once

struct zlib_filefunc64_def_s;

// FillLockBytesFileFunctions whose streams show one zero byte before the lock bytes: minizip 1.1
// finds no end record at offset 0, so an archive of no entries (the end record alone) opens only
// with a byte in front, which minizip takes for a prefix.
void FillLockBytesFileFunctionsWithPrefix(zlib_filefunc64_def_s* functions);
