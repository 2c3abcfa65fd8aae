/*
 * Runs the gzip file functions on real files in a fresh temporary directory and checks contents,
 * timestamps, results and what is left in the directory. The fixture makes the directory before a
 * test and removes it afterwards, and Entries exposes temporaries that a call leaves behind. A
 * null extension means the file is replaced in place; with an extension the result goes to a
 * second name, formed by adding the extension or taking it off. Failing calls must leave the
 * source as it was.
 */
#include <veksys/compress.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr HRESULT kInvalidParameter = static_cast<HRESULT>(0x8FFE0057);
constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8FFE000D);

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// library opens the file. An existing file is truncated first.
void Write(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// A fixed seed gives the same letters, a to k, on each run.
std::string Content(size_t n) {
  std::mt19937 gen(3);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + gen() % 11);
  return s;
}

// Callers take c_str() of the returned temporary, which lives until the end of the full call
// expression and so outlasts the library call.
std::u16string Wide(const fs::path& p) { return p.u16string(); }

class GzipFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/vekgzXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  fs::path dir_;
};

TEST_F(GzipFiles, InPlaceKeepsOneFileWithGzipDataAndTheTimesThenComesBack) {
  const fs::path file = dir_ / "data.bin";
  // 200,000 bytes: several 64 KiB blocks and a short last one.
  const std::string original = Content(200000);
  Write(file, original);
  // utimensat takes the access time first and the modification time second; two different values
  // would reveal a swap.
  const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  ASSERT_EQ(QELSysCompressFile(Wide(file).c_str(), 9, nullptr), S_OK);
  EXPECT_EQ(Entries(), 1u);
  // Before any read here: reading moves the access time.
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  const std::string packed = Read(file);
  ASSERT_GE(packed.size(), 2u);
  // 0x1F 0x8B is the signature that opens a gzip file.
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8B);
  EXPECT_LT(packed.size(), original.size());

  // The system's gzip reads it.
  const std::string copy = (dir_ / "copy.out").string();
  // Input comes through a redirect, so gzip does not object to a name without a .gz suffix.
  ASSERT_EQ(std::system(("gzip -dc < '" + file.string() + "' > '" + copy + "'").c_str()), 0);
  EXPECT_EQ(Read(copy), original);
  // Removed so that the next Entries() counts just what the library leaves.
  fs::remove(copy);

  ASSERT_EQ(QELSysUncompressFile(Wide(file).c_str(), nullptr), S_OK);
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(Read(file), original);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
}

TEST_F(GzipFiles, AnExtensionWritesBesideAndKeepOriginalDecides) {
  const fs::path file = dir_ / "doc.txt";
  const std::string original = Content(70000);
  Write(file, original);
  ASSERT_EQ(QELSysCompressFileEx(Wide(file).c_str(), 6, 1, ".gz"), S_OK);
  EXPECT_EQ(Read(file), original);
  EXPECT_TRUE(fs::exists(dir_ / "doc.txt.gz"));
  EXPECT_EQ(Entries(), 2u);
  // With the original gone, the content read back below can only come from the decompressed file.
  fs::remove(file);
  ASSERT_EQ(QELSysUncompressFile(Wide(dir_ / "doc.txt.gz").c_str(), ".gz"), S_OK);
  EXPECT_EQ(Read(file), original);
  // Decompressing with an extension removes the compressed source, with no flag needed.
  EXPECT_FALSE(fs::exists(dir_ / "doc.txt.gz"));
  // keepOriginal 0 with an extension removes the source.
  ASSERT_EQ(QELSysCompressFileEx(Wide(file).c_str(), 1, 0, ".gz"), S_OK);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir_ / "doc.txt.gz"));
}

TEST_F(GzipFiles, MissingArgumentsAreRefused) {
  const fs::path file = dir_ / "a";
  Write(file, "abc");
  // The Ex form needs an extension even though the file exists, while QELSysCompressFile takes
  // null as a request to work in place.
  EXPECT_EQ(QELSysCompressFileEx(Wide(file).c_str(), 6, 1, nullptr), kInvalidParameter);
  EXPECT_EQ(QELSysCompressFileEx(nullptr, 6, 0, ".gz"), kInvalidParameter);
  EXPECT_EQ(QELSysCompressFile(nullptr, 6, nullptr), kInvalidParameter);
  EXPECT_EQ(QELSysUncompressFile(nullptr, nullptr), kInvalidParameter);
  EXPECT_EQ(Read(file), "abc");
  EXPECT_EQ(Entries(), 1u);
  // An extension the name does not end with: the path class's refusal, the source untouched.
  EXPECT_EQ(QELSysUncompressFile(Wide(file).c_str(), ".gz"), E_FAIL);
  EXPECT_EQ(Read(file), "abc");
  EXPECT_EQ(Entries(), 1u);
  // A missing source: the file layer's error, nothing created.
  EXPECT_EQ(QELSysCompressFile(Wide(dir_ / "missing").c_str(), 6, ".gz"), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(QELSysUncompressFile(Wide(dir_ / "missing").c_str(), nullptr), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(GzipFiles, EmptyAndNonGzipSources) {
  const fs::path empty = dir_ / "empty";
  Write(empty, "");
  // Empty input still has to become something the next call can turn back into an empty file.
  ASSERT_EQ(QELSysCompressFile(Wide(empty).c_str(), 6, nullptr), S_OK);
  ASSERT_EQ(QELSysUncompressFile(Wide(empty).c_str(), nullptr), S_OK);
  EXPECT_EQ(Read(empty), "");
  // Not gzip data: copied as it is.
  const fs::path plain = dir_ / "plain";
  Write(plain, "just text, not gzip");
  ASSERT_EQ(QELSysUncompressFile(Wide(plain).c_str(), nullptr), S_OK);
  EXPECT_EQ(Read(plain), "just text, not gzip");
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(GzipFiles, ACutOrCorruptGzipFileFailsAndKeepsTheSource) {
  const fs::path file = dir_ / "cut";
  Write(file, Content(300000));
  ASSERT_EQ(QELSysCompressFile(Wide(file).c_str(), 6, nullptr), S_OK);
  const std::string packed = Read(file);
  // The cuts drop the four-byte length at the end, stop inside the compressed data, and leave
  // little more than the ten-byte gzip header.
  for (size_t keep : {packed.size() - 4, packed.size() / 2, size_t{20}}) {
    Write(file, packed.substr(0, keep));
    EXPECT_EQ(QELSysUncompressFile(Wide(file).c_str(), nullptr), kInvalidData) << keep;
    EXPECT_EQ(Read(file), packed.substr(0, keep));
    EXPECT_EQ(Entries(), 1u);
  }
  std::string corrupt = packed;
  // The last four bytes hold the plain length, lowest byte first, so this one counts units of
  // 65,536. For 300,000 (0x000493E0) it turns 0x04 into 0x44. Data and checksum stay intact, so
  // the length comparison alone can catch it.
  corrupt[packed.size() - 2] ^= 0x40;  // the length trailer
  Write(file, corrupt);
  EXPECT_EQ(QELSysUncompressFile(Wide(file).c_str(), nullptr), kInvalidData);
  EXPECT_EQ(Read(file), corrupt);
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
