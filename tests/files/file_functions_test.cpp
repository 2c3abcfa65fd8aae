// The file functions on plain names: stat records of files, drive roots and URLs, streams with
// long names and their close codes, temporary names, deletion and time changes.
#include <veksys/filefunctions.h>
#include <veksys/path.h>
#include <veksys/syserrors.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/fs/path_text.h"
#include "platform/fs/temp_files.h"
#include "tests/files/outer_library_support.h"
#include "tests/files/path_test_support.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace vp = vek::platform;
using vek::test::TextOf;

// Checks the file functions against real files in temporary directories, comparing what they
// return with what the native calls see on disk. Names go in as Windows texts and results are
// looked up through the native path, so the mapping between the two is tested along the way.
// Failures are compared as complete HRESULTs, because the facility differs: stat, deletion and
// time changes answer with the Win32 one, opening and closing streams with the storage one. The
// temporary name tests also look at the reserved file itself, as such a name is only of use if the
// file was created together with it.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kPathNotFound = static_cast<HRESULT>(0x80070003u);

std::u16string U16(const std::string& utf8) { return vp::PathUtf8ToUtf16(utf8); }

void WriteFile(const std::string& native, const std::string& contents) {
  std::ofstream(native, std::ios::binary) << contents;
}

TEST(FileStat, FilesDirectoriesDriveRootsAndFailures) {
  vektest::FsTempDir dir;
  WriteFile(dir.Native("f"), "123456");
  _stat64 st{};
  ASSERT_EQ(QELSysFileStat(U16(dir.Windows("f")).c_str(), &st), S_OK);
  EXPECT_EQ(st.st_size, 6);
  EXPECT_EQ(st.st_mode & 0xF000, 0x8000);
  ASSERT_EQ(QELSysFileStat(u"C:", &st), S_OK);  // the root of the drive, not its current directory
  EXPECT_EQ(st.st_mode & 0xF000, 0x4000);

  struct Case {
    std::u16string name;
    HRESULT expected;
  };
  // A missing last part gives "file not found", while a missing directory before it gives "path
  // not found".
  const Case failures[] = {
      {U16(dir.Windows("missing")), kFileNotFound},
      {U16(dir.Windows("missing\\f")), kPathNotFound},
      {U16(dir.Windows("a|b")), static_cast<HRESULT>(0x8007007Bu)},  // ERROR_INVALID_NAME from the layer
  };
  for (const Case& c : failures) EXPECT_EQ(QELSysFileStat(c.name.c_str(), &st), c.expected) << vek::test::Utf8(c.name);
  // A null name and a null record are both refused with Win32 error 6, and neither is
  // dereferenced.
  EXPECT_EQ(QELSysFileStat(nullptr, &st), static_cast<HRESULT>(0x80070006u));
  EXPECT_EQ(QELSysFileStat(u"C:\\", nullptr), static_cast<HRESULT>(0x80070006u));
}

TEST(FileStat, URLsGoToTheOutsideLibraryWithTheirUtf8Text) {
  _stat64 st{};
  // The counter may already have been raised by other tests, so only the difference is checked
  // below.
  const int calls = vek::test::HttpInfoCalls();
  ASSERT_EQ(QELSysFileStat(u"https://h/\u00FC\u4E2D", &st), S_OK);
  // The URL arrives as UTF-8: U+00FC becomes the bytes C3 BC and U+4E2D the bytes E4 B8 AD.
  EXPECT_EQ(vek::test::LastUrl(), "https://h/\xC3\xBC\xE4\xB8\xAD");
  EXPECT_EQ(st.st_size, 15);
  EXPECT_EQ(QELSysFileStat(u"http://h/missing", &st), kFileNotFound);
  EXPECT_EQ(vek::test::HttpInfoCalls(), calls + 2);
  // Seven units are not enough for a URL: the layer refuses the ':'.
  EXPECT_EQ(QELSysFileStat(u"http://", &st), static_cast<HRESULT>(0x8007007Bu));
}

TEST(LocalFile, ALongNameOpensThroughTheExtendedPrefix) {
  vektest::FsTempDir dir;
  // The two parts have 120 and 160 letters. Each stays below Linux's limit of 255 bytes for one
  // name, while together they pass the 260 of a classic Windows path.
  std::string native = dir.Native(std::string(120, 'a'));
  std::filesystem::create_directory(native);
  native += "/" + std::string(160, 'b');
  const std::u16string name = U16("C:" + native);
  // A precondition of the test: with a shorter name the long path handling would not be reached.
  ASSERT_GE(name.size(), 300u);
  std::u16string windows = name;
  for (char16_t& c : windows)
    if (c == u'/') c = u'\\';

  FILE* stream = nullptr;
  ASSERT_EQ(QELSysLocalFileOpen(windows.c_str(), "w", stream), S_OK);
  ASSERT_NE(stream, nullptr);
  std::fputs("long", stream);
  // The text may sit in the stream's buffer until now, so the size on disk is checked only after
  // the close.
  EXPECT_EQ(QELSysLocalFileClose(stream), S_OK);
  EXPECT_EQ(std::filesystem::file_size(native), 4u);

  // Reopens the file through the overload that takes a string object, using the same stream
  // variable.
  ASSERT_EQ(QELSysLocalFileOpen(vek::test::Vus(windows), "r", stream), S_OK);
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream), 4u);
  EXPECT_EQ(QELSysLocalFileClose(stream), S_OK);
}

TEST(LocalFile, OpenAndCloseFailuresCarryTheStorageFacility) {
  vektest::FsTempDir dir;
  // A non-null start value, so that the check below proves a failed open resets the stream.
  FILE* stream = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(QELSysLocalFileOpen(U16(dir.Windows("missing")).c_str(), "r", stream), static_cast<HRESULT>(0x80030002u));
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(QELSysLocalFileOpen(U16(dir.Windows("missing\\f")).c_str(), "w", stream),
            static_cast<HRESULT>(0x80030003u));
  // A directory opened for writing is reported as access denied, the low word being 5. The unknown
  // mode on the next call gives 0x57, which is 87, invalid parameter.
  EXPECT_EQ(QELSysLocalFileOpen(U16(dir.Windows()).c_str(), "w", stream), static_cast<HRESULT>(0x80030005u));
  EXPECT_EQ(QELSysLocalFileOpen(U16(dir.Windows("f")).c_str(), "q", stream), static_cast<HRESULT>(0x80030057u));

  EXPECT_EQ(QELSysLocalFileClose(nullptr), E_FAIL);
  // The buffered bytes reach the device only at close, which then fails: ENOSPC as ERROR_DISK_FULL.
  ASSERT_EQ(QELSysLocalFileOpen(u"/dev/full", "w", stream), S_OK);
  std::fputs("x", stream);
  // The low word 0x70 is 112. Code that ignores the result of the close would take the lost byte
  // for written.
  EXPECT_EQ(QELSysLocalFileClose(stream), static_cast<HRESULT>(0x80030070u));
}

// The Linux path of a name the library handed out.
std::string NativeOf(const std::u16string& name) {
  vp::NativePath native;
  EXPECT_EQ(vp::MapPath(vp::PathText(name), native), static_cast<DWORD>(ERROR_SUCCESS)) << vek::test::Utf8(name);
  return native.path;
}

// A reserved name is a new, empty, private regular file of ours.
void ExpectReserved(const std::string& native) {
  struct stat st{};
  // lstat does not follow links, so a link in place of the file would be noticed.
  ASSERT_EQ(::lstat(native.c_str(), &st), 0) << native;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << native;
  // The mask includes the set-id and sticky bits, so the mode has to be exactly read and write for
  // the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << native;
  EXPECT_EQ(st.st_size, 0) << native;
}

TEST(TempFileName, NamesLieInTheDirectoryWithThePrefixAndAreReservedAsNewFiles) {
  vektest::FsTempDir dir;
  const std::u16string directory = U16(dir.Windows());
  const VEKUnicodeString given = vek::test::Vus(directory);
  std::set<std::u16string> names;
  for (int i = 0; i < 16; ++i) {
    VEKUnicodeString out;
    // Only the first three characters of the prefix are used, so "abcd" gives names that start
    // with "abc".
    ASSERT_EQ(QELSysGetTempFileName(out, "abcd", &given), S_OK);
    const std::u16string name = TextOf(out);
    ASSERT_EQ(name.substr(0, directory.size() + 4), directory + u"\\abc") << vek::test::Utf8(name);
    ASSERT_EQ(name.substr(name.size() - 4), u".TMP");
    // What remains after the directory, the 4 units of "\abc" and the 4 of ".TMP". With a
    // directory of 10 units, a name of 20 leaves 20 - 10 - 8 = 2 hex digits.
    const std::u16string hex = name.substr(directory.size() + 4, name.size() - directory.size() - 8);
    EXPECT_TRUE(hex.size() >= 1 && hex.size() <= 4 && hex.find_first_not_of(u"0123456789ABCDEF") == hex.npos);
    ExpectReserved(NativeOf(name));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 16u);  // each name reserved once
  // Exactly one file for each call: no trial files are left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Native()), std::filesystem::directory_iterator()), 16);

  VEKUnicodeString out;
  // Without a directory the name is placed in the temporary path, and an empty prefix is accepted.
  ASSERT_EQ(QELSysGetTempFileName(out, "", nullptr), S_OK);
  EXPECT_EQ(TextOf(out).substr(0, vp::GetTempPath().size()), U16(vp::GetTempPath()));
  ExpectReserved(NativeOf(TextOf(out)));
  ::unlink(NativeOf(TextOf(out)).c_str());
  // Adds 251 units to the directory. This text and the missing directory below fail with the same
  // code, so callers cannot tell the two apart.
  const VEKUnicodeString tooLong = vek::test::Vus(directory + u"\\" + std::u16string(250, u'x'));
  EXPECT_EQ(QELSysGetTempFileName(out, "p", &tooLong), TYPE_E_CANTCREATETMPFILE);
  const VEKUnicodeString missing = vek::test::Vus(directory + u"\\missing");
  EXPECT_EQ(QELSysGetTempFileName(out, "p", &missing), TYPE_E_CANTCREATETMPFILE);
}

// Every name planted as a link to a file of ours: none is followed, the one name left free is
// the one reserved, and once every name is taken the call fails, the file untouched.
TEST(TempFileName, APlantedLinkIsNeverFollowedAndEveryNameIsTriedOnce) {
  vektest::FsTempDir dir;
  ASSERT_EQ(::mkdir(dir.Native("shared").c_str(), 0777), 0);
  { std::ofstream(dir.Native("victim")) << "keep"; }
  // Covers all names from L1.TMP to LFFFF.TMP, in capitals and without leading zeros, except for
  // L1234.TMP.
  for (unsigned unique = 1; unique <= 0xFFFF; ++unique) {
    if (unique == 0x1234) continue;
    char link[32];
    std::snprintf(link, sizeof link, "/L%X.TMP", unique);
    ASSERT_EQ(::symlink(dir.Native("victim").c_str(), (dir.Native("shared") + link).c_str()), 0);
  }
  const VEKUnicodeString shared = vek::test::Vus(U16(dir.Windows("shared")));
  VEKUnicodeString out;
  // With one free name among 65535, this succeeds only if the search goes through all numbers and
  // does not give up after some tries.
  ASSERT_EQ(QELSysGetTempFileName(out, "L", &shared), S_OK);
  EXPECT_EQ(TextOf(out), U16(dir.Windows("shared")) + u"\\L1234.TMP");
  ExpectReserved(dir.Native("shared/L1234.TMP"));
  // The last free name is now held by the file reserved above, so the same call has nothing left
  // to find.
  EXPECT_EQ(QELSysGetTempFileName(out, "L", &shared), TYPE_E_CANTCREATETMPFILE);
  QELSysPath name, directory(shared);
  const VEKUnicodeString prefix = vek::test::Vus(u"L");
  // The path class reports the same situation with another code: the file exists error instead of
  // the type library one.
  EXPECT_EQ(QELSysPath::GetTempFilePath(name, &prefix, &directory), QELConvertError(ERROR_FILE_EXISTS, 7));
  std::ifstream victim(dir.Native("victim"));
  // The links all point at this file, so opening one of them for writing could have emptied or
  // changed it.
  std::string text((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep");
}

TEST(TempFileName, TheHostsRandSequenceIsLeftAlone) {
  // Equal seeds give equal sequences. A call of rand or srand inside the function would shift the
  // next value away from the expected one.
  std::srand(1234);
  const int expected = std::rand();
  std::srand(1234);
  VEKUnicodeString out;
  ASSERT_EQ(QELSysGetTempFileName(out, "t", nullptr), S_OK);
  EXPECT_EQ(std::rand(), expected);
}

TEST(DeleteAndTimes, DeleteFilesSetTimesAndReportTheErrors) {
  vektest::FsTempDir dir;
  WriteFile(dir.Native("f"), "x");
  const std::u16string f = U16(dir.Windows("f"));
  // The access time comes first and the modification time second. Two different values are used so
  // that swapping them would be noticed.
  ASSERT_EQ(QELSysFSetTimes(f.c_str(), 1000000000, 1200000000), S_OK);
  struct stat st{};
  ASSERT_EQ(::stat(dir.Native("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  // The string object overload, with times close to 1970 to show that small values are taken as
  // they are.
  ASSERT_EQ(QELSysFSetTimes(vek::test::Vus(f), 5, 6), S_OK);
  ASSERT_EQ(::stat(dir.Native("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 6);

  EXPECT_EQ(QELSysDeleteFile(vek::test::Vus(f)), S_OK);
  EXPECT_FALSE(std::filesystem::exists(dir.Native("f")));
  // The file is already gone: a second delete is an error, not a silent success, and setting times
  // does not create the file again.
  EXPECT_EQ(QELSysDeleteFile(f.c_str()), kFileNotFound);
  EXPECT_EQ(QELSysFSetTimes(f.c_str(), 1, 1), kFileNotFound);
  EXPECT_EQ(QELSysDeleteFile(U16(dir.Windows()).c_str()), E_ACCESSDENIED);  // a directory
}

}  // namespace
