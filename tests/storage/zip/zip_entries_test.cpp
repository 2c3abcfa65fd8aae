// The zip entry functions: entry names from paths, the result mapping, archives written by
// AddFileInZip and AddDirInZip as python3's zipfile reads them, names decoded back to Unicode,
// the browsing-table hash, entry dates and the CRC-32 of a file.
#include <veksys/zipentry.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <veksys/memlockbytes.h>
#include <veksys/path.h>
#include <veksys/zipfile.h>

#include "platform/system/errors.h"
#include "tests/storage/zip/zip_fixture.h"

using namespace ziptest;

namespace {

// A zip handle writing a new archive at path through the library's own lock bytes.
struct ZipWriter {
  // Both pointers are filled by ZipLockBytesOpen and handed back to ZipLockBytesClose together.
  VEKILockBytes* lockBytes = nullptr;
  STGErrorInfo* slot = nullptr;
  // Stays null when the lock bytes cannot be opened or zipOpen2_64 fails, so tests assert on it
  // before they add entries.
  void* handle = nullptr;
  // Mode 1 is the BuildModes mode with a non-zero creation value, which a new archive needs. A
  // constructor cannot return a result, so a failed open leaves the handle null instead.
  explicit ZipWriter(const fs::path& path) {
    DWORD mode = 0, creation = 0;
    BuildModes(1, &mode, &creation);
    if (FAILED(ZipLockBytesOpen(lockBytes, slot, PathOf(path), mode, creation))) return;
    zlib_filefunc64_def functions;
    FillLockBytesFileFunctions(&functions);
    // minizip passes its path argument unread to the open callback, so the lock bytes pointer
    // travels there in place of a file name. It copies the function table, which is why a local
    // one is enough.
    handle = zipOpen2_64(lockBytes, APPEND_STATUS_CREATE, nullptr, &functions);
  }
  // The order matters: zipClose writes the central directory through the lock bytes, so they must
  // still be open at that point. A zip error takes precedence over the result of closing the lock
  // bytes, and a null handle counts as -1.
  HRESULT Close() {
    int rc = handle != nullptr ? zipClose(handle, nullptr) : -1;
    // Cleared at once so that the destructor cannot pass the same handle to zipClose again.
    handle = nullptr;
    HRESULT closed = lockBytes != nullptr ? ZipLockBytesClose(lockBytes, slot, nullptr) : E_FAIL;
    return rc != 0 ? ZipResultToHRESULT(rc) : closed;
  }
  // Releases the archive when a failed ASSERT leaves the test before its own Close; the result is
  // dropped here.
  ~ZipWriter() {
    if (handle != nullptr || lockBytes != nullptr) Close();
  }
};

// Test data that does not repeat every 256 bytes: i * 7 alone would, but i / 251 adds one more for
// each 251 bytes. Byte 0 is 0, byte 1 is 7, and byte 256 is (1792 + 1) & 0xFF = 1, not 0 again.
// Blocks that are swapped or read twice therefore tend to show up in a comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

class ZipEntries : public ZipTest {};

// With flags 0x10 the separators become '/' and a directory gets a trailing one; with flags 0
// backslashes stay and a directory looks like a file. A root that is not a prefix of the name is
// ignored, as for D:\other, and only the drive is dropped. A share with nothing behind it leaves
// no name at all, which is ZIP_E_BADNAME.
TEST(ZipBuildName, DropsRootsDrivesSharesAndRootedSeparators) {
  struct Case {
    const char* name;
    const char* root;
    int directory;
    int flags;
    HRESULT result;
    const char* entry;
  } cases[] = {
      {"C:\\data\\a\\b.txt", "C:\\data", 0, 0, S_OK, "a\\b.txt"},
      {"C:\\data\\a\\b.txt", "C:\\data", 0, 0x10, S_OK, "a/b.txt"},
      {"C:\\data\\a\\b.txt", "C:\\data\\", 0, 0x10, S_OK, "a/b.txt"},
      {"C:\\data\\a", "C:\\data", 1, 0x10, S_OK, "a/"},
      {"C:\\data\\a", "C:\\data", 1, 0, S_OK, "a"},
      {"\\\\srv\\share\\x\\y.txt", nullptr, 0, 0, S_OK, "x\\y.txt"},
      {"\\\\srv\\share", nullptr, 0, 0, ZIP_E_BADNAME, nullptr},
      {"\\\\srv", nullptr, 0, 0, ZIP_E_BADNAME, nullptr},
      {"\\x", nullptr, 0, 0, S_OK, "x"},
      {"/tmp/x", nullptr, 0, 0x10, S_OK, "tmp/x"},
      {"\\\\?\\C:\\d\\f.txt", nullptr, 0, 0, S_OK, "d\\f.txt"},
      {"D:\\other\\f.txt", "C:\\data", 0, 0x10, S_OK, "other/f.txt"},
      {"rel\\f.txt", nullptr, 0, 0x10, S_OK, "rel/f.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKUnicodeString name = Text(c.name);
    QELSysPath root;
    if (c.root != nullptr) root = QELSysPath(Text(c.root));
    char* entry = nullptr;
    EXPECT_EQ(BuildName(&name, c.root != nullptr ? &root : nullptr, &entry, c.directory, c.flags), c.result);
    // A null expectation marks the failing cases, where only the result is checked.
    if (c.entry != nullptr) {
      ASSERT_NE(entry, nullptr);
      EXPECT_STREQ(entry, c.entry);
      // BuildName also rewrites its first argument, which ends up holding the same text as the
      // entry name.
      EXPECT_EQ(Utf8(name), c.entry);
    }
    // The caller owns the returned array. It starts as null, so the delete is harmless when no
    // name was made.
    delete[] entry;
  }
  char* entry = nullptr;
  EXPECT_EQ(BuildName(nullptr, nullptr, &entry, 0, 0), ZIP_E_BADARGUMENT);
  // UTF-8 names are UTF-8 bytes.
  VEKUnicodeString accented = Text("C:\\d\\\xC3\xA9t\xC3\xA9.txt");
  ASSERT_EQ(BuildName(&accented, nullptr, &entry, 0, 0x10), S_OK);
  EXPECT_STREQ(entry, "d/\xC3\xA9t\xC3\xA9.txt");
  delete[] entry;
}

TEST(ZipResults, MapMinizipAndZlibResults) {
  // -1 and -101 carry no cause of their own, so their result comes from the last error. The 5 set
  // here must come back as 0x80070005, a Win32 code wrapped in an HRESULT.
  vek::platform::SetLastError(5);
  struct Case {
    int result;
    HRESULT hr;
  } cases[] = {
      {0, S_OK},
      {1, S_OK},
      {-100, S_OK},
      {-1, static_cast<HRESULT>(0x80070005u)},
      {-101, static_cast<HRESULT>(0x80070005u)},
      {-2, ZIP_E_BADARGUMENT},
      {-3, ZIP_E_BADARCHIVE},
      {-4, ZIP_E_NOMEMORY},
      {-5, ZIP_E_CRC},
      {-6, ZIP_E_VERSION},
      {-7, S_OK},
      {-99, S_OK},
      {-102, ZIP_E_BADARGUMENT},
      {-103, ZIP_E_BADARCHIVE},
      {-104, ZIP_E_NOMEMORY},
      {-105, ZIP_E_CRC},
      {-106, ZIP_E_VERSION},
      {-107, E_FAIL},
      {-1000, E_FAIL},
  };
  // The negative codes -2 to -6 map like -102 to -106, so zlib and minizip errors share results.
  // Reaching the end of the entry list, -100, is no failure. The ranges differ at their ends: -7
  // is S_OK while -107 is E_FAIL.
  for (const Case& c : cases) EXPECT_EQ(ZipResultToHRESULT(c.result), c.hr) << c.result;
}

TEST(ZipModes, LockBytesModesOfEachOpenMode) {
  struct Case {
    int mode;
    DWORD lockBytes, creation;
  } cases[] = {
      {0, 0x88000002u, 0}, {1, 0x88001002u, 1}, {2, 0x88000002u, 0}, {3, 0x88000000u, 0}, {4, 0xC0000040u, 0},
  };
  for (const Case& c : cases) {
    // Both outputs start at 7, a value no case expects, so an output that BuildModes leaves
    // unwritten fails the test even where 0 is expected.
    DWORD mode = 7, creation = 7;
    EXPECT_EQ(BuildModes(c.mode, &mode, &creation), S_OK);
    EXPECT_EQ(mode, c.lockBytes) << c.mode;
    EXPECT_EQ(creation, c.creation) << c.mode;
  }
}

TEST_F(ZipEntries, WrittenTreesReadByPython) {
  // The tree covers a read-only file, an executable one of 100000 bytes, an empty one and one
  // whose name is not ASCII.
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "sub");
  WriteFile(tree / "a.txt", std::string(1000, 'a'));
  WriteFile(tree / "sub" / "b.bin", Pattern(100000));
  WriteFile(tree / "sub" / "empty", "");
  WriteFile(tree / "\xC3\xA9t\xC3\xA9.txt", "accent");
  ::chmod((tree / "sub" / "b.bin").c_str(), 0755);
  ::chmod((tree / "a.txt").c_str(), 0444);
  // Level 0 and a compressing level are each tried with both flag values, since the flags change
  // the names and the directory entries.
  struct Case {
    int level, flags;
  } cases[] = {{0, 0}, {6, 0}, {0, 0x10}, {9, 0x10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " flags " << c.flags);
    const fs::path archive = dir_ / ("t" + std::to_string(c.level) + "_" + std::to_string(c.flags) + ".zip");
    {
      // The inner scope ends the writer before the archive is read back.
      ZipWriter writer(archive);
      ASSERT_NE(writer.handle, nullptr);
      // The root is the parent of the tree, so every entry name starts with "tree".
      QELSysPath root = PathOf(dir_), directory = PathOf(tree);
      ASSERT_EQ(AddDirInZip(writer.handle, c.level, &root, 0, directory, nullptr, c.flags), S_OK);
      // Describe needs a finished archive: the central directory is only written by this close.
      ASSERT_EQ(writer.Close(), S_OK);
    }
    const bool utf8 = c.flags == 0x10;
    const char sep = utf8 ? '/' : '\\';
    std::map<std::string, std::vector<std::string>> rows;
    for (auto& row : Describe(archive)) {
      ASSERT_EQ(row.size(), 8u);
      // Keyed by entry name, so the checks below do not depend on the order in which the directory
      // was walked.
      rows[row[0]] = row;
    }
    std::vector<std::string> expected = {std::string("tree") + sep + "a.txt",
                                         std::string("tree") + sep + "sub" + sep + "b.bin",
                                         std::string("tree") + sep + "sub" + sep + "empty"};
    // Only flags 0x10 gives directories entries of their own and stores the accented name as
    // UTF-8.
    if (utf8) {
      expected.push_back("tree/");
      expected.push_back("tree/sub/");
      expected.push_back("tree/\xC3\xA9t\xC3\xA9.txt");
    }
    // With flags 0 the accented file is still in the archive but is only counted, not looked up by
    // name: 3 expected names plus 1 makes 4 rows. With 0x10 the 6 names are the whole archive.
    EXPECT_EQ(rows.size(), expected.size() + (utf8 ? 0 : 1));
    for (const std::string& name : expected) {
      SCOPED_TRACE(name);
      ASSERT_EQ(rows.count(name), 1u);
      const auto& row = rows[name];
      const bool directory = name.back() == '/';
      // General purpose bit 11 declares the name to be UTF-8; readers such as zipfile otherwise
      // take it as code page 437.
      EXPECT_EQ(std::stoi(row[1]) & 0x800, utf8 ? 0x800 : 0);
      EXPECT_EQ(row[2], "45");
      // Level 0 stores the data (method 0) and other levels deflate it (method 8); directory
      // entries follow the same rule.
      EXPECT_EQ(row[4], c.level == 0 ? "0" : "8") << "method";
      // The same extra bytes are expected in both columns for each case, whatever the flags.
      EXPECT_EQ(row[5], "50ca02001000");
      EXPECT_EQ(row[6], "50ca02001000");
      EXPECT_EQ(row[7], "1");
      struct stat st{};
      const fs::path onDisk = dir_ / fs::path(std::string(name.begin(), name.end())).relative_path();
      // Turns the entry name back into a path on disk, so tree\sub\b.bin is looked up as
      // tree/sub/b.bin.
      std::string linuxName = name;
      for (char& ch : linuxName) ch = ch == '\\' ? '/' : ch;
      ASSERT_EQ(::stat((dir_ / linuxName).c_str(), &st), 0);
      // The high half holds the Unix mode and bit 0 is the DOS read-only bit, set when the owner
      // may not write. For a.txt with mode 0444, st_mode is 0x8124 and the value is 0x81240001.
      // Directories are held to the same formula, so the DOS directory bit is not expected.
      const uint32_t attributes = (uint32_t(st.st_mode & 0xFFFF) << 16) | ((st.st_mode & 0200) == 0 ? 1 : 0);
      EXPECT_EQ(std::stoul(row[3]), attributes);
      if (!directory) EXPECT_EQ(Content(archive, name), ReadFile(dir_ / linuxName));
      (void)onDisk;
    }
  }
}

TEST_F(ZipEntries, RefusesBadLevelsAndHandles) {
  const fs::path archive = dir_ / "bad.zip";
  WriteFile(dir_ / "f", "x");
  ZipWriter writer(archive);
  ASSERT_NE(writer.handle, nullptr);
  // A file that exists, so that each call below fails only because of the argument it gets wrong.
  QELSysPath file = PathOf(dir_ / "f");
  // 10 and -2 lie one step outside zlib's levels, which run from -1 for the default to 9.
  EXPECT_EQ(AddFileInZip(writer.handle, 10, nullptr, 0, &file, 1, nullptr, 0), ZIP_E_BADARGUMENT);
  EXPECT_EQ(AddFileInZip(writer.handle, -2, nullptr, 0, &file, 1, nullptr, 0), ZIP_E_BADARGUMENT);
  EXPECT_EQ(AddFileInZip(nullptr, 6, nullptr, 0, &file, 1, nullptr, 0), ZIP_E_BADARGUMENT);
  EXPECT_EQ(AddFileInZip(writer.handle, 6, nullptr, 0, nullptr, 1, nullptr, 0), ZIP_E_BADARGUMENT);
  // A null file list is only an error when the count says there is something in it; with a count
  // of 0 the call succeeds and does nothing.
  EXPECT_EQ(AddFileInZip(writer.handle, 6, nullptr, 0, nullptr, 0, nullptr, 0), S_OK);
  EXPECT_EQ(OpenFileInZipW(writer.handle, 10, u"x", 0, nullptr, 0), ZIP_E_BADARGUMENT);
  EXPECT_EQ(OpenFileInZipW(nullptr, 1, u"x", 0, nullptr, 0), ZIP_E_BADARGUMENT);
  EXPECT_EQ(AddBufferInZip(writer.handle, 10, 0, "x", 1, nullptr), ZIP_E_BADARGUMENT);
  EXPECT_EQ(AddBufferInZip(writer.handle, 1, 0, nullptr, 1, nullptr), ZIP_E_BADARGUMENT);
  EXPECT_EQ(CloseFileInZip(nullptr), ZIP_E_BADARGUMENT);
  QELSysPath notADirectory = PathOf(dir_ / "f");
  EXPECT_EQ(AddDirInZip(writer.handle, 6, nullptr, 0, notADirectory, nullptr, 0x10), E_FAIL);
  QELSysPath missing = PathOf(dir_ / "missing");
  // A missing file reports Win32 error 2, file not found, wrapped in an HRESULT.
  EXPECT_EQ(AddFileInZip(writer.handle, 6, nullptr, 0, &missing, 1, nullptr, 0), static_cast<HRESULT>(0x80070002u));
  // The refused calls leave the writer usable, so it still closes as an archive.
  EXPECT_EQ(writer.Close(), S_OK);
}

TEST_F(ZipEntries, EntriesOfMemoryBlocks) {
  const fs::path archive = dir_ / "mem.zip";
  {
    ZipWriter writer(archive);
    ASSERT_NE(writer.handle, nullptr);
    // An entry from memory takes three calls in this order: open the entry, add buffers, close the
    // entry. The name goes through the same rules as a file's, so C:\x\block.bin becomes
    // x/block.bin.
    ASSERT_EQ(OpenFileInZipW(writer.handle, 6, u"C:\\x\\block.bin", 0, nullptr, 0x10), S_OK);
    const std::string data = Pattern(300000);
    ASSERT_EQ(AddBufferInZip(writer.handle, 6, 0, data.data(), data.size(), nullptr), S_OK);
    ASSERT_EQ(CloseFileInZip(writer.handle), S_OK);
    ASSERT_EQ(writer.Close(), S_OK);
  }
  auto rows = Describe(archive);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "x/block.bin");
  // There is no file to take a mode from, so a fixed one is used: the high half 0x8180 is octal
  // 100600, a regular file that its owner may read and write.
  EXPECT_EQ(rows[0][3], std::to_string(0x81800000u));
  EXPECT_EQ(rows[0][4], "8");
  EXPECT_EQ(Content(archive, "x/block.bin"), Pattern(300000));
}

// Builds an Info-ZIP Unicode Path record: identifier, size, version 1, CRC-32 of the raw name,
// then the UTF-8 name. The size counts the version byte and the four CRC bytes, so a three-byte
// name gives 8. crcDelta spoils the CRC and sizeOverride replaces the size without changing the
// bytes that follow.
std::string UnicodePathRecord(const std::string& raw, const std::string& utf8, uint32_t crcDelta = 0,
                              int sizeOverride = -1) {
  std::string record;
  Put16(record, 0x7075);
  Put16(record, sizeOverride >= 0 ? uint32_t(sizeOverride) : uint32_t(5 + utf8.size()));
  record += char(1);
  // The CRC ties the record to the raw header name; a reader drops the record when the name was
  // changed without it.
  Put32(record, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(raw.data()), uInt(raw.size()))) + crcDelta);
  return record + utf8;
}

TEST(ZipNames, DecodesUtf8PathRecordsAndCodePage437) {
  // A five-byte record with another identifier. The decoder has to step over its four header bytes
  // and one data byte to find the path record behind it.
  const std::string other = [] {
    std::string r;
    Put16(r, 0x5455);
    Put16(r, 1);
    r += char(3);
    return r;
  }();
  // The order tested is bit 11 first, then a valid path record, then code page 437, where byte
  // 0x81 is a u with diaeresis. A broken record is ignored, not reported. The short record is cut
  // to 8 bytes, so its size of 4 fits the field exactly and only the minimum of 5 rules it out.
  // The one past the field claims 40 bytes where 8 follow its header.
  struct Case {
    const char* label;
    std::string raw;
    unsigned long flags;
    std::string extra;
    const char* expected;  // UTF-8
  } cases[] = {
      {"bit 11", "\xC3\xA9.txt", 0x800, "", "\xC3\xA9.txt"},
      {"bit 11 wins over a record", "\xC3\xA9", 0x800, UnicodePathRecord("\xC3\xA9", "no"), "\xC3\xA9"},
      {"record with the CRC", "abc", 0, UnicodePathRecord("abc", "\xC3\xBCn"), "\xC3\xBCn"},
      {"record after another", "abc", 0, other + UnicodePathRecord("abc", "\xC3\xBCn"), "\xC3\xBCn"},
      {"record with a wrong CRC", "abc", 0, UnicodePathRecord("abc", "\xC3\xBCn", 1), "abc"},
      {"record below 5 bytes", "abc", 0, UnicodePathRecord("abc", "", 0, 4).substr(0, 8), "abc"},
      {"record past the field", "abc", 0, UnicodePathRecord("abc", "xyz", 0, 40), "abc"},
      {"code page 437", "\x81.txt", 0, "", "\xC3\xBC.txt"},
      {"plain", "plain/name.txt", 0, "", "plain/name.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VEKUnicodeString out;
    // An exact-size copy of the field, so that a read past it is a sanitizer finding.
    std::vector<unsigned char> extra(c.extra.begin(), c.extra.end());
    // The extra field is passed in directly, so no archive handle is needed.
    ZipEntryNameToUnicode(out, nullptr, c.flags, c.raw.data(), c.raw.size(), extra.size(),
                          extra.empty() ? nullptr : extra.data());
    EXPECT_EQ(Utf8(out), c.expected);
  }
}

// The other way in: given a handle and a size but no buffer, ZipEntryNameToUnicode fetches the
// extra field of the entry the handle stands on. Without the record the result would be plain
// "abc".
TEST(ZipNames, ReadsTheExtraFieldOfTheCurrentEntry) {
  RawEntry entry;
  entry.name = "abc";
  entry.data = "x";
  entry.extra = UnicodePathRecord("abc", "\xC3\xA9t\xC3\xA9");
  std::string bytes = BuildRawZip({entry});
  VEKILockBytes* lockBytes = nullptr;
  ASSERT_EQ(QELCreateMemILockBytes(&lockBytes, bytes.data(), bytes.size(), 0), S_OK);
  void* handle = nullptr;
  ASSERT_EQ(OpenForUnzip(&handle, lockBytes), S_OK);
  ASSERT_EQ(unzGoToFirstFile_w(handle), UNZ_OK);
  unz64_file_pos position{};
  EXPECT_EQ(unzGetFilePos_w(handle, &position), UNZ_OK);
  EXPECT_EQ(unzGetFilePos_w(handle, nullptr), UNZ_PARAMERROR);
  unz_file_info64 info;
  ASSERT_EQ(unzGetCurrentFileInfo_w(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
  VEKUnicodeString out;
  ZipEntryNameToUnicode(out, handle, 0, "abc", 3, info.size_file_extra, nullptr);
  EXPECT_EQ(Utf8(out), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(unzGoToNextFile_w(handle), UNZ_END_OF_LIST_OF_FILE);
  // The unzip handle reads through the lock bytes, so it is closed before they are released; that
  // release remains the caller's job.
  EXPECT_EQ(CloseUnzFile(handle), S_OK);
  lockBytes->Release();
  // Bytes that are no archive.
  std::string junk(100, 'j');
  ASSERT_EQ(QELCreateMemILockBytes(&lockBytes, junk.data(), junk.size(), 0), S_OK);
  EXPECT_EQ(OpenForUnzip(&handle, lockBytes), ZIP_E_BADARCHIVE);
  // A failed open must leave null here, so callers can test the handle alone.
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(OpenForUnzip(&handle, nullptr), ZIP_E_BADARGUMENT);
  lockBytes->Release();
}

// The hashes are fixed values, so a change to the algorithm shows up here. The last name has bytes
// above 0x7F, which would hash differently if they were widened with the other signedness.
TEST(ZipInfoRecords, HashGoldensAndComparison) {
  struct Case {
    const char* name;
    unsigned int hash;
  } cases[] = {
      {"", 0x0u}, {"a", 0xCA2E9442u}, {"abc", 0xED131F5Bu}, {"dir/file.txt", 0xF239C825u}, {"\xE9t\xE9", 0x3D00D7ADu},
  };
  for (const Case& c : cases) {
    ZipInfo info(c.name, std::strlen(c.name));
    EXPECT_EQ(ZipInfo::Hash(&info), c.hash) << c.name;
  }
  EXPECT_EQ(ZipInfo::Hash(nullptr), 0xFFFFFFFFu);
  // The length decides, not the terminator: "same!" with length 4 equals "same". Compare returns 1
  // for equal, 0 for different and -1 when a record is null, so it gives no sort order.
  ZipInfo a("same", 4), b("same!", 4), c("other", 5);
  EXPECT_EQ(ZipInfo::Compare(&a, &b), 1);
  EXPECT_EQ(ZipInfo::Compare(&a, &c), 0);
  EXPECT_EQ(ZipInfo::Compare(&a, nullptr), -1);
  EXPECT_EQ(ZipInfo::Compare(nullptr, &a), -1);
  // A default record has no name but already owns or points to its info and position structures.
  ZipInfo empty;
  EXPECT_EQ(empty.m_name, nullptr);
  EXPECT_NE(empty.m_info, nullptr);
  EXPECT_NE(empty.m_position, nullptr);
}

TEST(ZipDates, LocalTimeOfEntryDates) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the text that getenv returned.
  const std::string keep = saved != nullptr ? saved : "";
  struct Case {
    const char* zone;
    int year;
    long long expected;
  } cases[] = {
      {"UTC0", 2023, 1686830400},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2023, 1686823200},  // summer: UTC+2
      {"CET-1CEST,M3.5.0,M10.5.0/3", 123, 1686823200},   // years since 1900 too
  };
  for (const Case& c : cases) {
    ::setenv("TZ", c.zone, 1);
    tm_unz date{};
    date.tm_year = c.year;
    // Months count from 0, so 5 is June. Noon on 15 June in the summer zone is 10:00 UTC, hence an
    // expected value 7200 seconds below the UTC case. Year 123 is below the full years and is read
    // as 1900 + 123 = 2023.
    date.tm_mon = 5;
    date.tm_mday = 15;
    date.tm_hour = 12;
    __int64 t = 0;
    DosTimeToTime_t(&date, &t);
    EXPECT_EQ(t, c.expected) << c.zone << " " << c.year;
  }
  // The zone belongs to the whole process, so it is put back for later tests. An unset variable is
  // removed again and not set to an empty string.
  if (saved != nullptr) {
    ::setenv("TZ", keep.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

// A DOS month of 0 reaches minizip's unsigned month as 0xFFFFFFFF: it is the December before, as
// mktime reads a month of -1, not a year some 357 million years on whose nanoseconds overflow.
TEST(ZipDates, AMonthBeforeJanuaryIsTheDecemberBefore) {
  const char* saved = std::getenv("TZ");
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("TZ", "UTC0", 1);
  tm_unz date{};
  date.tm_year = 2023;
  date.tm_mon = 0xFFFFFFFFu;
  date.tm_mday = 15;
  date.tm_hour = 12;
  __int64 t = 0;
  DosTimeToTime_t(&date, &t);
  EXPECT_EQ(t, 1671105600);  // 2022-12-15 12:00 UTC
  if (saved != nullptr) {
    ::setenv("TZ", keep.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

TEST_F(ZipEntries, Crc32OfFiles) {
  struct Case {
    size_t size;
    // The sizes sit just below, at and just above 4096 bytes, with a longer file of several such
    // blocks. An empty file is E_FAIL, the same result as a missing one.
    HRESULT result;
  } cases[] = {{10, S_OK}, {4095, S_OK}, {4096, S_OK}, {4097, S_OK}, {20000, S_OK}, {0, E_FAIL}};
  for (const Case& c : cases) {
    const fs::path file = dir_ / ("f" + std::to_string(c.size));
    const std::string data = Pattern(c.size);
    WriteFile(file, data);
    unsigned int crc = 0;
    EXPECT_EQ(QELSysMakeCRC32(U16(file.string()).c_str(), &crc), c.result) << c.size;
    if (c.result == S_OK) {
      // zlib's crc32 over the whole data in one call is the reference.
      EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))) << c.size;
    }
  }
  unsigned int crc = 0;
  EXPECT_EQ(QELSysMakeCRC32(U16((dir_ / "missing").string()).c_str(), &crc), E_FAIL);
  EXPECT_EQ(QELSysMakeCRC32(nullptr, &crc), E_FAIL);
  EXPECT_EQ(QELSysMakeCRC32(u"x", nullptr), E_FAIL);
}

}  // namespace
