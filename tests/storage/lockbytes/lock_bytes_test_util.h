// What the lock-bytes tests share: offsets, whole files, and reads that check their result.
#pragma once

#include <veksys/lockbytes.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vektest {

inline ULARGE_INTEGER At(unsigned long long value) {
  ULARGE_INTEGER v;
  v.QuadPart = value;
  return v;
}

inline std::string ReadAll(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& native, const std::string& data) {
  std::ofstream(native, std::ios::binary) << data;
}

// count bytes of lb at offset, as many as it read; the result must be expected.
inline std::string ReadBytes(VEKILockBytes* lb, unsigned long long offset, ULONG count, HRESULT expected = S_OK) {
  std::string out(count, '\0');
  ULONG read = 0xFFFF;
  EXPECT_EQ(lb->ReadAt(At(offset), out.data(), count, &read), expected);
  out.resize(read);
  return out;
}

}  // namespace vektest
