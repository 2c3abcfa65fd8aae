// The file record cache of a path: cached and refreshed queries counted at the file-system seam,
// records kept after failures, URLs and logical names through the KR4GROUP stand-in, the cache
// across copies and edits, and servers refused after ERROR_BAD_NETPATH.
#include <veksys/path.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"
#include "platform/fs/path_text.h"
#include "tests/files/outer_library_support.h"
#include "tests/files/path_test_support.h"
#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/support/probe.h"

namespace {

namespace vp = vek::platform;
using Record = std::shared_ptr<const QELSysPathFileInfo64>;
using vek::test::TextOf;

constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kPathNotFound = static_cast<HRESULT>(0x80070003u);
// The low word 0x35 is 53 decimal, the Win32 code that the file-system layer gives for an unmapped
// server.
constexpr HRESULT kBadNetPath = static_cast<HRESULT>(0x80070035u);

std::u16string U16(const std::string& utf8) { return vp::PathUtf8ToUtf16(utf8); }

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// query straight after it sees the full size. Binary mode keeps the byte count equal to the
// string's length.
void WriteFile(const std::string& native, const std::string& contents) {
  std::ofstream(native, std::ios::binary) << contents;
}

// EXPECT is used because an ASSERT cannot return from a function with a result; after a failed
// build the test goes on with whatever text the path holds.
QELSysPathImpl PathOf(const std::u16string& text) {
  QELSysPathImpl p;
  EXPECT_EQ(p.BuildFromWCHAR(text.c_str()), S_OK) << vek::test::Utf8(text);
  return p;
}

uint64_t StatCalls() { return vp::FsCallCount(vp::FsOp::Stat); }

class FileInfoTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so files do not carry over. Native()
  // names serve the standard library calls, Windows() names the path class.
  vektest::FsTempDir dir;
};

TEST_F(FileInfoTest, ASecondQueryComesFromTheCacheAndARefreshQueriesOnce) {
  WriteFile(dir.Native("f"), "12345");
  const QELSysPathImpl p = PathOf(U16(dir.Windows("f")));
  // Resetting after the build leaves only the queries in the count.
  vp::ResetFsSeam();

  Record first, second, third;
  ASSERT_EQ(p.FileInfoGet(first, false), S_OK);
  ASSERT_NE(first, nullptr);
  // The cost of one query is measured, not assumed, and the later checks are written as multiples
  // of it.
  const uint64_t oneQuery = StatCalls();
  EXPECT_GE(oneQuery, 1u);

  ASSERT_EQ(p.FileInfoGet(second, false), S_OK);
  // Equal shared pointers mean the very same record object, not just equal contents.
  EXPECT_EQ(second, first);
  EXPECT_EQ(StatCalls(), oneQuery);

  ASSERT_EQ(p.FileInfoGet(third, true), S_OK);
  // The first record is still held here, so its address cannot be reused and a different pointer
  // proves a new record.
  EXPECT_NE(third, first);
  EXPECT_EQ(StatCalls(), 2 * oneQuery);
  Record cached;
  ASSERT_EQ(p.FileInfoGet(cached, false), S_OK);
  // The refresh also replaced the cached record: a plain query now gives the third one.
  EXPECT_EQ(cached, third);
}

TEST_F(FileInfoTest, TheRecordHoldsTheAttributesAndTheStatDataOfFilesAndDirectories) {
  WriteFile(dir.Native("f"), "12345");
  // Mode 0444 takes the write permission from everyone, which is what the read-only attribute
  // below is derived from.
  ASSERT_EQ(::chmod(dir.Native("f").c_str(), 0444), 0);
  std::filesystem::create_directory(dir.Native("d"));
  struct stat st{};
  ASSERT_EQ(::stat(dir.Native("f").c_str(), &st), 0);

  Record file, directory;
  ASSERT_EQ(PathOf(U16(dir.Windows("f"))).FileInfoGet(file, false), S_OK);
  ASSERT_EQ(PathOf(U16(dir.Windows("d"))).FileInfoGet(directory, false), S_OK);
  EXPECT_EQ(file->statData.st_size, 5);
  // The attribute data splits the 64-bit size into two 32-bit halves, so five bytes give low 5 and
  // high 0.
  EXPECT_EQ(file->attributeData.nFileSizeLow, 5u);
  EXPECT_EQ(file->attributeData.nFileSizeHigh, 0u);
  // Root may write whatever the mode bits say, so these two expectations hold only for an ordinary
  // user.
  if (::geteuid() != 0) {
    EXPECT_NE(file->attributeData.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(file->statData.st_mode, 0x8000 | 0x100);
  }
  EXPECT_EQ(file->statData.st_mtime, st.st_mtim.tv_sec);
  EXPECT_EQ(directory->statData.st_mode & 0x4000, 0x4000);
  EXPECT_NE(directory->attributeData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(FileInfoTest, ARefreshAfterDeletionFailsAndTheOldRecordStays) {
  WriteFile(dir.Native("f"), "abc");
  const QELSysPathImpl p = PathOf(U16(dir.Windows("f")));
  Record old;
  ASSERT_EQ(p.FileInfoGet(old, false), S_OK);
  std::filesystem::remove(dir.Native("f"));

  // The output starts with the old record, so the check below shows that a failed query leaves the
  // caller's pointer alone.
  Record out = old;
  EXPECT_EQ(p.FileInfoGet(out, true), kFileNotFound);
  EXPECT_EQ(out, old);
  Record cached;
  // A plain query still succeeds although the file is gone; callers that need the present state
  // have to ask for a refresh.
  ASSERT_EQ(p.FileInfoGet(cached, false), S_OK);
  EXPECT_EQ(cached, old);

  // Never found: nothing to keep, and the error names the missing parent too.
  Record none;
  EXPECT_EQ(PathOf(U16(dir.Windows("gone"))).FileInfoGet(none, false), kFileNotFound);
  EXPECT_EQ(PathOf(U16(dir.Windows("gone\\f"))).FileInfoGet(none, false), kPathNotFound);
  EXPECT_EQ(none, nullptr);
  // A path that was never built has no text to look up and gives E_FAIL instead of a not-found
  // code.
  EXPECT_EQ(QELSysPathImpl().FileInfoGet(none, false), E_FAIL);
}

TEST_F(FileInfoTest, CopiesShareTheRecordAndEditsForgetIt) {
  WriteFile(dir.Native("f.txt"), "x");
  WriteFile(dir.Native("f"), "y");
  QELSysPathImpl p = PathOf(U16(dir.Windows("f.txt")));
  Record original;
  ASSERT_EQ(p.FileInfoGet(original, false), S_OK);

  // The reset comes before the copies are made, so the zero below covers copying and assigning as
  // well as the two queries.
  vp::ResetFsSeam();
  QELSysPathImpl copy(p);
  QELSysPathImpl assigned;
  assigned = p;
  Record fromCopy, fromAssigned;
  ASSERT_EQ(copy.FileInfoGet(fromCopy, false), S_OK);
  ASSERT_EQ(assigned.FileInfoGet(fromAssigned, false), S_OK);
  EXPECT_EQ(fromCopy, original);
  EXPECT_EQ(fromAssigned, original);
  EXPECT_EQ(StatCalls(), 0u);

  struct Edit {
    const char* name;
    // The table's lambdas capture nothing and so convert to plain function pointers; the text
    // parameter is used by the rebuild alone.
    HRESULT (*apply)(QELSysPathImpl&, const std::u16string& text);
    HRESULT query;  // of the edited path
  };
  // Both f.txt and f exist, so a rebuild, a step up to the directory and a removed extension still
  // find something. Only f.txt.bak is absent, hence its different result.
  const Edit edits[] = {
      {"build", [](QELSysPathImpl& q, const std::u16string& text) { return q.BuildFromWCHAR(text.c_str()); }, S_OK},
      {"append", [](QELSysPathImpl& q, const std::u16string&) { return q.append(u".."); }, S_OK},
      {"addExtension", [](QELSysPathImpl& q, const std::u16string&) { return q.addExtension(u"bak"); }, kFileNotFound},
      {"removeExtension", [](QELSysPathImpl& q, const std::u16string&) { return q.removeExtension(); }, S_OK},
  };
  for (const Edit& edit : edits) {
    // Editing a copy that starts with the shared record leaves the source's own record to be
    // checked after the loop.
    QELSysPathImpl edited(p);
    ASSERT_EQ(edit.apply(edited, TextOf(p)), S_OK) << edit.name;
    vp::ResetFsSeam();
    Record after;
    EXPECT_EQ(edited.FileInfoGet(after, false), edit.query) << edit.name;
    // One Stat call shows that the edit dropped the record, even where a rebuild gave the same
    // text or the file is absent.
    EXPECT_EQ(StatCalls(), 1u) << edit.name;
    EXPECT_NE(after, original) << edit.name;
  }
  // The source keeps its record.
  Record kept;
  ASSERT_EQ(p.FileInfoGet(kept, false), S_OK);
  EXPECT_EQ(kept, original);
}

TEST_F(FileInfoTest, ABareDriveIsQueriedAsItsRootEvenAfterAFailedBuild) {
  QELSysPathImpl p;
  // The build is not successful, yet the text stays in the path, and the query below works from
  // that text.
  EXPECT_NE(p.BuildFromWCHAR(u"C:"), S_OK);
  ASSERT_EQ(TextOf(p), u"C:");
  Record root;
  ASSERT_EQ(p.FileInfoGet(root, false), S_OK);
  EXPECT_EQ(root->statData.st_mode & 0x4000, 0x4000);
}

// The stand-in's root, in Windows form with a trailing separator.
std::u16string LogicalRoot(const vektest::FsTempDir& dir) { return U16(dir.Windows() + "\\"); }

TEST_F(FileInfoTest, LogicalNamesAreTranslatedOnceAndCopiesShareTheTranslation) {
  WriteFile(dir.Native("f.txt"), "logical");
  vek::test::SetLogicalRoot(LogicalRoot(dir));
  QELSysPathImpl p = PathOf(u"\u0001\u0002\\f.txt");
  ASSERT_NE(p.getTypeMask() & QELSysPathBitLogical, 0u);

  // The counter belongs to the loaded library and is not reset between tests, so only the increase
  // is compared.
  const int calls = vek::test::RealPathCalls();
  VEKUnicodeString real;
  ASSERT_TRUE(p.getTranslatedPath(real));
  EXPECT_EQ(TextOf(real), LogicalRoot(dir) + u"f.txt");
  EXPECT_EQ(vek::test::RealPathCalls(), calls + 1);
  int flags[3];
  vek::test::StandInEntry<void (*)(int*)>("KR4GroupTestLastFlags")(flags);
  // Neither the rights nor the value is asked for, and the last argument is 1.
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 1);

  // The record comes from the real file; the copy asks the library nothing.
  Record record;
  ASSERT_EQ(p.FileInfoGet(record, true), S_OK);
  // The file holds the seven letters of "logical", so the size shows that the translated path was
  // the one queried.
  EXPECT_EQ(record->statData.st_size, 7);
  const QELSysPathImpl copy(p);
  VEKUnicodeString fromCopy;
  ASSERT_TRUE(copy.getTranslatedPath(fromCopy));
  EXPECT_EQ(TextOf(fromCopy), TextOf(real));
  EXPECT_EQ(vek::test::RealPathCalls(), calls + 1);

  // A refresh keeps the translation; a new build forgets it.
  ASSERT_EQ(p.FileInfoGet(record, true), S_OK);
  EXPECT_EQ(vek::test::RealPathCalls(), calls + 1);
  ASSERT_EQ(p.BuildFromWCHAR(u"\u0001\u0002\\f.txt"), S_OK);
  ASSERT_TRUE(p.getTranslatedPath(real));
  // The text is the same as before, yet the rebuild costs a second library call.
  EXPECT_EQ(vek::test::RealPathCalls(), calls + 2);
}

TEST_F(FileInfoTest, FailedAndEmptyTranslationsAreReportedAndNotCached) {
  struct Case {
    const char16_t* text;
    HRESULT fileInfo;
  };
  const Case cases[] = {
      {u"\u0001\u0002\\fail\\x", E_ACCESSDENIED},  // the library's own code
      {u"\u0001\u0002\\none", kPathNotFound},      // succeeded, but names no file
  };
  for (const Case& c : cases) {
    const QELSysPathImpl p = PathOf(c.text);
    const int calls = vek::test::RealPathCalls();
    // The starting text would reveal a failed translation that cleared or overwrote the caller's
    // string.
    VEKUnicodeString real("unchanged");
    EXPECT_FALSE(p.getTranslatedPath(real));
    EXPECT_EQ(TextOf(real), u"unchanged");
    Record record;
    EXPECT_EQ(p.FileInfoGet(record, false), c.fileInfo);
    EXPECT_EQ(record, nullptr);
    // One call comes from getTranslatedPath and one from FileInfoGet, so the first failure was not
    // remembered.
    EXPECT_EQ(vek::test::RealPathCalls(), calls + 2);
  }
  VEKUnicodeString real;
  // An ordinary drive path is not a logical name, so there is no translation to give.
  EXPECT_FALSE(PathOf(U16(dir.Windows("f"))).getTranslatedPath(real));
}

TEST_F(FileInfoTest, URLsAreQueriedEveryTimeAndNeverCached) {
  const QELSysPathImpl p = PathOf(u"http://host/dir/file.txt");
  const int calls = vek::test::HttpInfoCalls();
  Record first, second;
  ASSERT_EQ(p.FileInfoGet(first, false), S_OK);
  ASSERT_EQ(p.FileInfoGet(second, false), S_OK);
  EXPECT_EQ(vek::test::HttpInfoCalls(), calls + 2);
  EXPECT_NE(first, second);
  EXPECT_NE(first->statData.st_mtime, second->statData.st_mtime);
  EXPECT_EQ(vek::test::LastUrl(), "http://host/dir/file.txt");
  EXPECT_EQ(first->statData.st_size, 24);
  EXPECT_EQ(first->attributeData.dwFileAttributes, 0u);

  Record missing;
  EXPECT_EQ(PathOf(u"https://host/missing").FileInfoGet(missing, false), kFileNotFound);
  EXPECT_EQ(missing, nullptr);
}

TEST(FileInfoWithoutLibrary, LogicalNamesAndURLsFailWithoutTheOptionalLibrary) {
  const vek::test::ProbeResult r = vek::test::RunProbe("file_info_probe");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The built field joins two results with OR, so zero means that both builds succeeded. The line
  // is expected twice because a second attempt must fail just as the first did.
  const std::string line = "built=00000000 logical=80004001 translated=0 url=8007045A filestat=8007045A record=0\n";
  EXPECT_EQ(r.out, line + line);
}

// Every test names servers of its own: the list lives as long as the process.
TEST_F(FileInfoTest, AServerThatAnsweredBadNetPathIsRefusedWithoutAnotherQuery) {
  WriteFile(dir.Native("f"), "z");
  const std::u16string text = u"\\\\vekfi-dead\\share\\f";
  QELSysPathImpl first = PathOf(text);
  ASSERT_NE(first.getTypeMask() & QELSysPathBitUNC, 0u);
  Record record;
  EXPECT_EQ(first.FileInfoGet(record, false), kBadNetPath);  // unmapped: the layer answers 53

  // Reachable now, but listed: refused at once, also through another path object.
  vp::SetUncMapping("vekfi-dead", "share", dir.Native());
  vp::SetUncMapping("vekfi-live", "share", dir.Native());
  // The mappings outlast the reset, as the successful query of the live server at the end shows.
  vp::ResetFsSeam();
  EXPECT_EQ(first.FileInfoGet(record, true), kBadNetPath);
  EXPECT_EQ(PathOf(text).FileInfoGet(record, false), kBadNetPath);
  // The refusal goes by server, not by share: this share was not queried before.
  EXPECT_EQ(PathOf(u"\\\\vekfi-dead\\other\\g").FileInfoGet(record, false), kBadNetPath);
  EXPECT_EQ(StatCalls(), 0u);
  EXPECT_EQ(record, nullptr);

  // The live server maps to the same directory, so the refusals above cannot come from the file or
  // the mapping.
  EXPECT_EQ(PathOf(u"\\\\vekfi-live\\share\\f").FileInfoGet(record, false), S_OK);
  EXPECT_EQ(StatCalls(), 1u);
}

TEST_F(FileInfoTest, AServerWhoseNameMerelyContainsAListedOneIsStillQueried) {
  WriteFile(dir.Native("f"), "z");
  Record record;
  EXPECT_EQ(PathOf(u"\\\\vekfi-abc\\s\\f").FileInfoGet(record, false), kBadNetPath);
  // The names are a shorter one, a longer one and one that shares only its beginning with the
  // listed vekfi-abc; a match by prefix or substring would wrongly refuse some of them.
  for (const char* server : {"vekfi-ab", "vekfi-abcd", "vekfi-b"}) {
    vp::SetUncMapping(server, "s", dir.Native());
    EXPECT_EQ(PathOf(U16(std::string("\\\\") + server + "\\s\\f")).FileInfoGet(record, false), S_OK) << server;
  }
}

TEST_F(FileInfoTest, ARealPathOnAListedServerIsRefusedToo) {
  Record record;
  EXPECT_EQ(PathOf(u"\\\\vekfi-gone\\s\\f").FileInfoGet(record, false), kBadNetPath);
  // The logical name itself contains no server; the listed one appears only in the translated
  // path, here in its long UNC form.
  vek::test::SetLogicalRoot(u"\\\\?\\UNC\\vekfi-gone\\s\\");
  // With the mapping in place a query would succeed, so the refusal can only come from the list.
  vp::SetUncMapping("vekfi-gone", "s", dir.Native());
  WriteFile(dir.Native("f"), "z");
  vp::ResetFsSeam();
  EXPECT_EQ(PathOf(u"\u0001\u0002\\f").FileInfoGet(record, false), kBadNetPath);
  EXPECT_EQ(StatCalls(), 0u);
}

}  // namespace
