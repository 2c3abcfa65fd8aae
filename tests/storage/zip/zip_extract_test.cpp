// Extracting one entry: times and modes, names confined to the destination, entries whose data
// is corrupt or longer than declared, skipping, flat extraction and write failures.
#include <veksys/zipentry.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unzip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <veksys/memlockbytes.h>
#include <veksys/path.h>
#include <veksys/zipfile.h>

#include "platform/fs/fs_seam.h"
#include "tests/storage/zip/zip_fixture.h"

using namespace ziptest;

namespace {

// An unzip handle over an archive file through the library's lock bytes.
struct Reader {
  VEKILockBytes* lockBytes = nullptr;
  STGErrorInfo* slot = nullptr;
  void* handle = nullptr;
  // Opens in two steps, lock bytes and then the unzip handle. If either fails the handle is null,
  // which tests check before extracting.
  explicit Reader(const fs::path& archive) {
    DWORD mode = 0, creation = 0;
    BuildModes(3, &mode, &creation);
    if (FAILED(ZipLockBytesOpen(lockBytes, slot, PathOf(archive), mode, creation))) return;
    if (FAILED(OpenForUnzip(&handle, lockBytes))) handle = nullptr;
  }
  // Reverse order of opening: the unzip handle still reads through the lock bytes until it is
  // closed.
  ~Reader() {
    if (handle != nullptr) CloseUnzFile(handle);
    if (lockBytes != nullptr) ZipLockBytesClose(lockBytes, slot, nullptr);
  }
  // Extracts every entry in order until a negative result; the results in order.
  std::vector<int> ExtractAll(QELSysPath destination, int folders = 1, int overwrite = 1) {
    std::vector<int> results;
    for (int rc = unzGoToFirstFile_w(handle); rc == UNZ_OK; rc = unzGoToNextFile_w(handle)) {
      results.push_back(ExtractFileInZip(destination, handle, &folders, &overwrite, nullptr));
      // The failing result is kept as the last item, so a list shorter than the archive shows
      // where extraction stopped. A positive result, as for a skipped file, does not stop the
      // walk.
      if (results.back() < 0) break;
    }
    return results;
  }
};

// Paths are relative to dir and cover all levels. The iterator does not follow directory symlinks,
// so a link is listed but not what lies behind it.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (auto& p : fs::recursive_directory_iterator(dir)) names.insert(p.path().lexically_relative(dir).string());
  return names;
}

// Pins the process-wide umask and time zone, because the file modes and modification times checked
// below depend on both.
class ZipExtract : public ZipTest {
 protected:
  void SetUp() override {
    ZipTest::SetUp();
    oldMask_ = ::umask(022);
    const char* tz = std::getenv("TZ");
    hadZone_ = tz != nullptr;
    if (hadZone_) zone_ = tz;
    ::setenv("TZ", "UTC0", 1);
  }
  void TearDown() override {
    ::umask(oldMask_);
    if (hadZone_) {
      ::setenv("TZ", zone_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    // Clears injected errors and call counts so they cannot reach the next test.
    vek::platform::ResetFsSeam();
    ZipTest::TearDown();
  }
  mode_t oldMask_ = 0;
  bool hadZone_ = false;
  std::string zone_;
};

// The mode is the default 0666 less the umask 022, which is 0644, plus the stored execute bits. A
// stored 0700 therefore gives 0644 | 0100 = 0744. Set-user-ID, set-group-ID and sticky bits are
// dropped, and a stored mode without the owner's write bit gives a file without write bits, as
// 0444 and 0555 show.
TEST_F(ZipExtract, AppliesStoredExecuteBitsWriteBitAndTimes) {
  struct Case {
    const char* spec;
    const char* file;
    mode_t mode;
  } cases[] = {
      {"m0755=x=100755", "m0755", 0755}, {"m0644=x=100644", "m0644", 0644}, {"m0555=x=100555", "m0555", 0555},
      {"m4755=x=104755", "m4755", 0755}, {"m2755=x=102755", "m2755", 0755}, {"m1777=x=101777", "m1777", 0755},
      {"m0444=x=100444", "m0444", 0444}, {"plain=x", "plain", 0644},
      {"d/sub/f=x=100700", "d/sub/f", 0744},
  };
  std::vector<std::string> specs;
  for (const Case& c : cases) specs.push_back(c.spec);
  const fs::path archive = dir_ / "modes.zip";
  MakeArchive(archive, specs);
  const fs::path out = dir_ / "out";
  Reader reader(archive);
  ASSERT_NE(reader.handle, nullptr);
  // The out folder is not created here first; extraction makes it along with d/sub.
  for (int rc : reader.ExtractAll(PathOf(out))) EXPECT_EQ(rc, 0);
  for (const Case& c : cases) {
    struct stat st{};
    ASSERT_EQ(::stat((out / c.file).c_str(), &st), 0) << c.file;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.file;
    // Noon on 15 June 2023 in UTC. The entry date has no zone and is read as local time, which the
    // fixture sets to UTC.
    EXPECT_EQ(st.st_mtime, 1686830400) << c.file;
    EXPECT_EQ(ReadFile(out / c.file), "x");
  }
}

TEST_F(ZipExtract, RefusesNamesThatLeaveTheDestination) {
  // Parent steps with both separators, absolute paths, drive forms with and without a separator, a
  // share, and a path through a symlink.
  const char* hostile[] = {"../evil", "/abs", "a/../../x", "..\\evil", "C:\\x", "C:x", "link/x", "\\\\srv\\s\\x"};
  const fs::path outside = dir_ / "outside";
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    const fs::path box = dir_ / "box";
    // Each name starts from a fresh box, so nothing left by an earlier one can hide or cause a
    // failure.
    fs::remove_all(box);
    fs::remove_all(outside);
    fs::create_directories(box / "out");
    fs::create_directories(outside);
    // link/x looks harmless as text; only resolving the link on disk shows that it leads out of
    // the destination.
    fs::create_directory_symlink(outside, box / "out" / "link");
    const fs::path archive = box / "h.zip";
    // The hostile entry stands between two ordinary ones, to show that the first is kept and that
    // the walk ends before the second.
    MakeArchive(archive, {"a=first", std::string(name) + "=evil", "b=second"});
    Reader reader(archive);
    ASSERT_NE(reader.handle, nullptr);
    const std::vector<int> results = reader.ExtractAll(PathOf(box / "out"));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], E_ACCESSDENIED);
    EXPECT_EQ(ReadFile(box / "out" / "a"), "first");
    EXPECT_FALSE(fs::exists(box / "out" / "b"));
    // Nothing besides the first file may appear, not even an empty folder such as out/a/.. would
    // need. The listing of dir_ below checks the level above the box too.
    EXPECT_EQ(Listing(box), (std::set<std::string>{"h.zip", "out", "out/a", "out/link"}));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"box", "box/h.zip", "box/out", "box/out/a", "box/out/link",
                                                    "outside"}));
  }
}

// Raw deflate of count zero bytes, produced in pieces.
std::string DeflatedZeros(uint64_t count) {
  // Negative window bits select raw deflate without the zlib header and trailer, which is the form
  // zip entries hold.
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> zeros(1 << 20), out(1 << 16);
  std::string result;
  uint64_t left = count;
  int flush = Z_NO_FLUSH;
  // One block of zeros is fed again and again, so a large count needs little memory. The body runs
  // at least once, so a count of 0 still yields a finished stream.
  do {
    const uInt piece = left > zeros.size() ? uInt(zeros.size()) : uInt(left);
    left -= piece;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = zeros.data();
    stream.avail_in = piece;
    // A full output buffer may mean that more is pending, so deflate is called again until it
    // leaves room; only then has it used up the piece.
    do {
      stream.next_out = out.data();
      stream.avail_out = uInt(out.size());
      deflate(&stream, flush);
      result.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return result;
}

TEST_F(ZipExtract, DataLongerThanDeclaredIsACrcErrorAndLeavesNoFile) {
  RawEntry bomb;
  bomb.name = "bomb";
  bomb.method = 8;
  // One GiB of zeros behind a declared size of 1024 bytes.
  bomb.data = DeflatedZeros(1ull << 30);
  bomb.uncompressed = 1024;
  bomb.crc = 0x12345678;
  const fs::path archive = dir_ / "bomb.zip";
  WriteFile(archive, BuildRawZip({bomb}));
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  Reader reader(archive);
  ASSERT_NE(reader.handle, nullptr);
  // Starts the call counts afresh, so the count below covers the extraction alone.
  vek::platform::ResetFsSeam();
  const std::vector<int> results = reader.ExtractAll(PathOf(out));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ZIP_E_CRC);
  EXPECT_EQ(vek::platform::FsCallCount(vek::platform::FsOp::Write), 1u);  // the declared 1 KiB, once
  // The part already written is deleted again when the check fails.
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ZipExtract, CorruptDataLeavesNoFile) {
  RawEntry entry;
  entry.name = "broken";
  entry.method = 8;
  std::string data(200000, 'q');
  uLongf room = compressBound(data.size());
  // compressBound gives the largest possible size; compress2 then replaces room with the actual
  // one. That is why the cut below uses room and not the size of packed.
  std::string packed(room, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &room, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  entry.data = packed.substr(2, room - 6);  // the raw deflate stream inside the zlib wrapper
  entry.crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
  entry.uncompressed = data.size();
  // The copy keeps the size and CRC of the good data, so only the damaged stream is wrong.
  RawEntry bad = entry;
  bad.name = "bad";
  bad.data[bad.data.size() / 2] ^= 0x5A;
  bad.data[1] ^= 0xFF;
  const fs::path archive = dir_ / "c.zip";
  // The good entry comes first because ExtractAll stops at the failure.
  WriteFile(archive, BuildRawZip({entry, bad}));
  const fs::path out = dir_ / "out";
  Reader reader(archive);
  ASSERT_NE(reader.handle, nullptr);
  const std::vector<int> results = reader.ExtractAll(PathOf(out));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], 0);
  // Only the sign is checked, since the code depends on where the damage is noticed: while
  // inflating or at the CRC.
  EXPECT_LT(results[1], 0);
  EXPECT_EQ(ReadFile(out / "broken"), data);
  EXPECT_EQ(Listing(out), std::set<std::string>{"broken"});
}

TEST_F(ZipExtract, SkipsExistingFilesExtractsFlatAndMakesFolders) {
  const fs::path archive = dir_ / "s.zip";
  MakeArchive(archive, {"top=new", "d/e/f=deep", "folder/="});
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  WriteFile(out / "top", "old");
  {
    Reader reader(archive);
    ASSERT_NE(reader.handle, nullptr);
    // Without overwriting, an existing file gives 1 and keeps its content, and the entries after
    // it are still extracted.
    EXPECT_EQ(reader.ExtractAll(PathOf(out), 1, 0), (std::vector<int>{1, 0, 0}));
  }
  EXPECT_EQ(ReadFile(out / "top"), "old");
  EXPECT_EQ(ReadFile(out / "d" / "e" / "f"), "deep");
  EXPECT_TRUE(fs::is_directory(out / "folder"));
  const fs::path flat = dir_ / "flat";
  {
    Reader reader(archive);
    // Without folders only the last part of a name is used, so d/e/f becomes f, while folder/
    // still becomes a directory.
    EXPECT_EQ(reader.ExtractAll(PathOf(flat), 0, 1), (std::vector<int>{0, 0, 0}));
  }
  EXPECT_EQ(Listing(flat), (std::set<std::string>{"top", "f", "folder"}));
  {
    Reader reader(archive);
    EXPECT_EQ(reader.ExtractAll(PathOf(out), 1, 1), (std::vector<int>{0, 0, 0}));
  }
  EXPECT_EQ(ReadFile(out / "top"), "new");
}

TEST_F(ZipExtract, AFailedWriteLeavesNoFile) {
  const fs::path archive = dir_ / "w.zip";
  MakeArchive(archive, {"w=" + std::string(1000, 'w')});
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  Reader reader(archive);
  ASSERT_NE(reader.handle, nullptr);
  // Injected after the archive is written, so the extraction is what meets the error.
  vek::platform::InjectFsError(vek::platform::FsOp::Write, ENOSPC);
  // The failure is also printed to standard output, and that text is checked here.
  testing::internal::CaptureStdout();
  const std::vector<int> results = reader.ExtractAll(PathOf(out));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error in writing extracted file\n");
  ASSERT_EQ(results.size(), 1u);
  // ENOSPC comes back as Win32 error 112 (0x70), disk full, in an HRESULT.
  EXPECT_EQ(results[0], static_cast<int>(0x80070070u));
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
