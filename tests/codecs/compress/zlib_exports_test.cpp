/*
 * Exercises the VEK_-prefixed zlib functions through the header that declares them, and compares
 * some results with unprefixed zlib or known values. The first test covers streams, one-shot calls
 * and checksums, the second gzip files opened by descriptor and by name.
 */
#include <veksys/vekzlib.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(ZlibExports, StreamsRoundTripThroughThePrefixedFunctions) {
  std::string data(100000, 'q');
  // Every seventh byte becomes a letter from a to m, so the data is not one long run.
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>('a' + i % 13);
  z_stream d{};
  // zlib's usual init macros add the version and the structure size; here they are passed by hand,
  // and a mismatch would give Z_VERSION_ERROR.
  ASSERT_EQ(VEK_deflateInit2_(&d, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, sizeof(z_stream)), Z_OK);
  std::vector<Bytef> packed(VEK_deflateBound(&d, data.size()));
  d.next_in = reinterpret_cast<Bytef*>(data.data());
  d.avail_in = static_cast<uInt>(data.size());
  d.next_out = packed.data();
  d.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(VEK_deflate(&d, Z_FINISH), Z_STREAM_END);
  packed.resize(d.total_out);
  ASSERT_EQ(VEK_deflateEnd(&d), Z_OK);

  z_stream s{};
  ASSERT_EQ(VEK_inflateInit_(&s, ZLIB_VERSION, sizeof(z_stream)), Z_OK);
  std::string back(data.size(), '\0');
  s.next_in = packed.data();
  s.avail_in = static_cast<uInt>(packed.size());
  s.next_out = reinterpret_cast<Bytef*>(back.data());
  s.avail_out = static_cast<uInt>(back.size());
  ASSERT_EQ(VEK_inflate(&s, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(back, data);
  // After a complete zlib stream, adler holds the checksum of the plain data, which starts from 1.
  EXPECT_EQ(s.adler, VEK_adler32(1, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  ASSERT_EQ(VEK_inflateEnd(&s), Z_OK);

  std::vector<Bytef> one(VEK_compressBound(data.size()));
  uLongf oneLen = one.size();
  ASSERT_EQ(VEK_compress2(one.data(), &oneLen, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9), Z_OK);
  uLongf backLen = back.size();
  ASSERT_EQ(VEK_uncompress(reinterpret_cast<Bytef*>(back.data()), &backLen, one.data(), oneLen), Z_OK);
  EXPECT_EQ(backLen, data.size());
  EXPECT_EQ(VEK_crc32(0, reinterpret_cast<const Bytef*>("abc"), 3), 0x352441C2u);
  EXPECT_STREQ(VEK_zlibVersion(), zlibVersion());
}

TEST(ZlibExports, GzipFilesThroughADescriptor) {
  char name[] = "/tmp/vekzlibXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The gzFile takes over the descriptor, and gzclose closes it, so there is no separate
  // close(fd).
  gzFile w = VEK_gzdopen(fd, "wb9");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(VEK_gzwrite(w, "hello gzip", 10), 10);
  ASSERT_EQ(VEK_gzclose(w), Z_OK);
  gzFile r = VEK_gzopen(name, "rb");
  ASSERT_NE(r, nullptr);
  char buf[32] = {};
  // Asking for 32 bytes where 10 exist runs past the end, which is what makes gzeof true below.
  // The zeroed buffer keeps the text terminated.
  EXPECT_EQ(VEK_gzread(r, buf, sizeof buf), 10);
  EXPECT_EQ(std::string(buf), "hello gzip");
  EXPECT_TRUE(VEK_gzeof(r));
  int err = 1;
  VEK_gzerror(r, &err);
  EXPECT_EQ(err, Z_OK);
  EXPECT_EQ(VEK_gzclose(r), Z_OK);
  unlink(name);
}

}  // namespace
