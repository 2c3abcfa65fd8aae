// The native file finder and QELSysDirectoryIterator: complete listings without "." and "..",
// large directories over several blocks, refused patterns and directories, the exact-case
// re-check, copies, equality with the end, the state past the end and relative directories.
#include <veksys/directoryiterator.h>
#include <veksys/path.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "files/directory_entry.h"
#include "files/file_finder.h"
#include "platform/fs/path_text.h"
#include "tests/files/outer_library_support.h"
#include "tests/files/path_test_support.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace vp = vek::platform;
using vek::test::TextOf;
using vek::test::Vus;

// Checks directory listing at two levels: the finder functions, which work on a context, and the
// path iterator, which is compared with the end of its directory. FinderNames and Listed walk a
// whole listing at their level and return the names as a multiset, so tests compare contents
// without depending on order and still notice duplicates. The fixture gives each test its own
// temporary directory, with Native and Windows forms of the same path. Some tests change state of
// the whole process, such as the current directory, the logical root or the switch for the native
// listing, and set it back before they end.
constexpr HRESULT kNoMoreFiles = static_cast<HRESULT>(0x80070012u);

std::u16string U16(const std::string& utf8) { return vp::PathUtf8ToUtf16(utf8); }
VEKUnicodeString VusOf(const std::string& utf8) { return Vus(U16(utf8)); }

void Touch(const std::string& native, const std::string& contents = "") {
  std::ofstream(native, std::ios::binary) << contents;
}

// Without a backslash rfind gives npos, and npos + 1 wraps to 0, so a bare name comes back whole.
std::u16string NameOf(const QELSysPath& path) {
  const std::u16string text = TextOf(path);
  return text.substr(text.rfind(u'\\') + 1);
}

std::multiset<std::u16string> Listed(const QELSysPath& directory) {
  std::multiset<std::u16string> names;
  for (const QELSysPath& entry : directory) names.insert(NameOf(entry));
  return names;
}

// A successful First already stands on an entry, so the name is read before the first Next. The
// context is closed on every way out, a refused First included.
std::multiset<std::u16string> FinderNames(const VEKUnicodeString& directory, const std::u16string& pattern,
                                          QELSysFNMatchOptions options, HRESULT* first = nullptr) {
  std::multiset<std::u16string> names;
  QELSysFileFinderCtx* ctx = nullptr;
  HRESULT hr = QELSysFileFinderFirst(ctx, directory, Vus(pattern), options);
  if (first != nullptr) *first = hr;
  while (SUCCEEDED(hr)) {
    VEKUnicodeString name;
    EXPECT_EQ(QELSysFileFinderCurrentName(ctx, name), S_OK);
    names.insert(TextOf(name));
    hr = QELSysFileFinderNext(ctx);
  }
  // A caller that passes first may see First itself fail and judges the code on its own. In all
  // other cases the walk has to end with "no more files" and no other error.
  if (first == nullptr || SUCCEEDED(*first)) {
    EXPECT_EQ(hr, kNoMoreFiles);
  }
  // A refused First leaves the context null, and closing null is a harmless S_FALSE.
  EXPECT_EQ(QELSysFileFinderClose(ctx), ctx != nullptr ? S_OK : S_FALSE);
  return names;
}

class DirectoryIteratorTest : public ::testing::Test {
 protected:
  // An empty name stands for the temporary directory itself.
  QELSysPath PathOf(const std::string& name = "") const { return QELSysPath(VusOf(dir.Windows(name))); }
  vektest::FsTempDir dir;
};

TEST_F(DirectoryIteratorTest, AnEmptyPatternListsEveryEntryButDotAndDotDotOnce) {
  Touch(dir.Native("a"));
  Touch(dir.Native("B.txt"));
  std::filesystem::create_directory(dir.Native("sub"));
  const QELSysPath d = PathOf();
  EXPECT_EQ(Listed(d), (std::multiset<std::u16string>{u"a", u"B.txt", u"sub"}));
  // The finder itself still delivers "." and "..".
  EXPECT_EQ(FinderNames(VusOf(dir.Windows()), u"", {}),
            (std::multiset<std::u16string>{u".", u"..", u"a", u"B.txt", u"sub"}));
  // Entries are the directory joined with the name.
  QELSysDirectoryIterator it = d.Begin();
  QELSysPath entry;
  ASSERT_EQ(it.GetCurrentPath(entry), S_OK);
  // The entry's text carries the extended prefix "\\?\" although the directory was given without
  // it.
  EXPECT_EQ(TextOf(entry), u"\\\\?\\" + U16(dir.Windows(vp::PathUtf16ToUtf8(NameOf(entry)))));
}

TEST_F(DirectoryIteratorTest, ThreeThousandEntriesComeOnceEachOverSeveralBlocks) {
  std::set<std::u16string> expected;
  // Enough long names that one block cannot hold the listing, so the step from block to block is
  // exercised.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "entry-with-a-longer-name-" + std::to_string(i);
    Touch(dir.Native(name));
    expected.insert(U16(name));
  }
  const std::multiset<std::u16string> names = Listed(PathOf());
  // The size shows up a name delivered twice, and the set comparison below a name that is missing
  // or foreign.
  EXPECT_EQ(names.size(), 3000u);
  EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()), expected);
  // The listing's own filter: case-insensitive.
  EXPECT_EQ(FinderNames(VusOf(dir.Windows()), u"ENTRY-*-29??", {}).size(), 100u);
}

TEST_F(DirectoryIteratorTest, RefusedPatternsAndDirectoriesCreateNoContext) {
  Touch(dir.Native("f"));
  const struct {
    std::u16string directory, pattern;
    HRESULT expected;
  } cases[] = {
      {U16(dir.Windows()), u"a:b", E_INVALIDARG},
      {U16(dir.Windows()), u"a\u0001", E_INVALIDARG},
      {U16(dir.Windows()), u"a\u007F", E_INVALIDARG},
      {U16(dir.Windows()), u"\"", E_INVALIDARG},
      {U16(dir.Windows()), u"a/b", E_INVALIDARG},
      {U16(dir.Windows()), u"a\\b", E_INVALIDARG},
      {U16(dir.Windows()), u"<|>", E_INVALIDARG},
      {u"", u"", E_INVALIDARG},
      {u"http://host/dir", u"", E_NOTIMPL},
      {u"https://host/dir", u"*", E_NOTIMPL},
      {U16(dir.Windows("missing")), u"", static_cast<HRESULT>(0x80070002u)},
      {U16(dir.Windows("f")), u"", static_cast<HRESULT>(0x8007010Bu)},  // ERROR_DIRECTORY
      {U16(dir.Windows()), u"nothing*", kNoMoreFiles},
  };
  for (const auto& c : cases) {
    // The context starts out as a non-null pointer, so the null check after the call proves that a
    // refusal clears it.
    int sentinel = 0;
    auto* ctx = reinterpret_cast<QELSysFileFinderCtx*>(&sentinel);
    EXPECT_EQ(QELSysFileFinderFirst(ctx, Vus(c.directory), Vus(c.pattern), {}), c.expected)
        << vek::test::Utf8(c.directory) << " " << vek::test::Utf8(c.pattern);
    EXPECT_EQ(ctx, nullptr);
  }
  // The calls differ on a null context: Next and CurrentName refuse it as an argument, while Close
  // accepts it with S_FALSE.
  EXPECT_EQ(QELSysFileFinderNext(nullptr), E_INVALIDARG);
  VEKUnicodeString name;
  EXPECT_EQ(QELSysFileFinderCurrentName(nullptr, name), E_INVALIDARG);
  EXPECT_EQ(QELSysFileFinderClose(nullptr), S_FALSE);
}

TEST_F(DirectoryIteratorTest, AMissingNativeListingFailsEveryStartWithEUnexpected) {
  // The switch is undone on the last line. The checks between are EXPECTs, which do not return
  // early, so that line is reached even when one fails.
  vek::files::SetNativeDirectoryApiMissing(true);
  QELSysFileFinderCtx* ctx = nullptr;
  EXPECT_EQ(QELSysFileFinderFirst(ctx, VusOf(dir.Windows()), VEKUnicodeString(), {}), E_UNEXPECTED);
  EXPECT_EQ(ctx, nullptr);
  const QELSysPath d = PathOf();
  HRESULT hr = S_OK;
  // The iterator has no error channel of its own here: a failed start looks like the end, and only
  // hr tells it from an empty directory.
  EXPECT_EQ(d.Begin(&hr), d.End());
  EXPECT_EQ(hr, E_UNEXPECTED);
  vek::files::SetNativeDirectoryApiMissing(false);
}

TEST_F(DirectoryIteratorTest, AnEmptyDirectoryGivesSFalseAndTheEnd) {
  const QELSysPath d = PathOf();
  HRESULT hr = S_OK;
  QELSysDirectoryIterator it = d.Begin();
  // S_FALSE is a success code, so SUCCEEDED alone does not mean that there is an entry to read.
  EXPECT_EQ(d.GetDirectoryIterator(it), S_FALSE);
  EXPECT_EQ(it, d.End());
  EXPECT_EQ(d.Begin(&hr), d.End());
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_TRUE(Listed(d).empty());
}

TEST_F(DirectoryIteratorTest, CaseModeOneSkipsNamesOfOtherCaseAlsoAsTheLastRecordOfABlock) {
  // The first member set to 1 asks for exact case. The listing filters without regard to case, so
  // names such as abc still come back for A* and have to be dropped by a second check.
  const QELSysFNMatchOptions exact{1, 0};
  std::filesystem::create_directory(dir.Native("one"));
  Touch(dir.Native("one/abc"));
  // The first query takes a single record, so abc is the last record of its block.
  HRESULT first = S_OK;
  // With abc dropped nothing is left, so the very first call reports the end instead of standing
  // on a refused entry.
  EXPECT_TRUE(FinderNames(VusOf(dir.Windows("one")), u"A*", exact, &first).empty());
  EXPECT_EQ(first, kNoMoreFiles);
  EXPECT_EQ(FinderNames(VusOf(dir.Windows("one")), u"A*", {}), (std::multiset<std::u16string>{u"abc"}));

  std::filesystem::create_directory(dir.Native("many"));
  // Odd numbers get "a" and even ones "A", so 750 of the 1500 names fit the exact pattern and the
  // rejected ones are spread over the blocks.
  for (int i = 0; i < 1500; ++i) Touch(dir.Native("many/" + std::string(i % 2 ? "a" : "A") + std::to_string(i)));
  Touch(dir.Native("many/abc"));
  const QELSysPath many = PathOf("many");
  size_t count = 0;
  for (auto it = many.Begin(Vus(u"A*"), exact); it != many.End(); ++it) {
    ++count;
    // Checked for each entry, as the count alone would not show a wrong name taking the place of a
    // right one.
    EXPECT_EQ(NameOf(*it)[0], u'A') << vek::test::Utf8(NameOf(*it));
  }
  EXPECT_EQ(count, 750u);
}

TEST_F(DirectoryIteratorTest, ACopyOnTheFifthEntryRestartsAtTheFirstAndDiffers) {
  for (int i = 0; i < 8; ++i) Touch(dir.Native("f" + std::to_string(i)));
  const QELSysPath d = PathOf();
  QELSysDirectoryIterator it = d.Begin();
  const std::u16string firstName = NameOf(*it);
  // Four steps from the first entry lead to the fifth.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(it.next(), S_OK);
  const std::u16string fifthName = NameOf(*it);

  // A copy does not share the listing or its position: it opens the directory again and stands on
  // the first entry.
  QELSysDirectoryIterator copy(it);
  EXPECT_EQ(NameOf(*copy), firstName);
  // Equality takes the position into account, not just the directory, so the copy differs from its
  // source but equals a new Begin.
  EXPECT_NE(copy, it);
  EXPECT_EQ(copy, d.Begin());  // same directory, first entry
  EXPECT_EQ(NameOf(*it), fifthName);  // the source goes on by itself

  QELSysDirectoryIterator assigned;
  assigned = it;
  EXPECT_EQ(NameOf(*assigned), firstName);
  // Assignment restarted the listing, and the move hands on what assigned held, which is why moved
  // also stands on the first entry.
  QELSysDirectoryIterator moved(std::move(assigned));
  EXPECT_EQ(NameOf(*moved), firstName);
  EXPECT_EQ(assigned, QELSysDirectoryIterator());  // a moved-from iterator reads as a default one
}

TEST_F(DirectoryIteratorTest, DefaultInvalidAndEndIteratorsCompareByDirectory) {
  Touch(dir.Native("f"));
  std::filesystem::create_directory(dir.Native("other"));
  const QELSysPath d = PathOf();
  const QELSysPath other = PathOf("other");
  const QELSysPath file = PathOf("f");
  // An end iterator still belongs to its directory, so it equals neither a default iterator nor
  // the end of another directory.
  EXPECT_NE(QELSysDirectoryIterator(), other.End());
  EXPECT_EQ(QELSysDirectoryIterator(), QELSysDirectoryIterator());
  EXPECT_NE(d.End(), other.End());
  // A file is no directory: the failed start equals the end of that path.
  HRESULT hr = S_OK;
  QELSysDirectoryIterator failed = file.Begin(&hr);
  // The iterator reports plain E_FAIL here, while the finder functions give ERROR_DIRECTORY for a
  // file.
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(failed, file.End());
  // The failure sticks: stepping and reading the name give E_FAIL again and do not retry the
  // start.
  EXPECT_EQ(failed.next(), E_FAIL);
  VEKSysTSUnicodeString name;
  EXPECT_EQ(failed.GetCurrentName(name), E_FAIL);
  // A chained failure skips the start.
  hr = E_ACCESSDENIED;
  // hr is read as well as written. A failure already in it is left as it is, and the result is a
  // default iterator, not one of this directory.
  EXPECT_EQ(d.Begin(&hr), QELSysDirectoryIterator());
  EXPECT_EQ(hr, E_ACCESSDENIED);
}

TEST_F(DirectoryIteratorTest, PastTheEndTheNameFailsAndThePathIsTheLastEntry) {
  Touch(dir.Native("x"));
  Touch(dir.Native("y"));
  const QELSysPath d = PathOf();
  QELSysDirectoryIterator it = d.Begin();
  std::u16string last;
  // Keeps the text of the entry delivered last, for the comparison after the loop.
  for (; it != d.End(); it++) last = TextOf(*it);
  EXPECT_EQ(it.next(), kNoMoreFiles);  // an increment at the end does not start over
  VEKSysTSUnicodeString name;
  // Past the end the two getters part ways: the name is refused, but the path still answers with
  // the last entry.
  EXPECT_EQ(it.GetCurrentName(name), E_INVALIDARG);
  QELSysPath path;
  ASSERT_EQ(it.GetCurrentPath(path), S_OK);
  EXPECT_EQ(TextOf(path), last);
}

TEST_F(DirectoryIteratorTest, ARelativeDirectoryIsListedAgainstTheCurrentDirectoryOfTheFirstCall) {
  // Both parents have a "rel" with different files, so the names found tell which current
  // directory was used.
  std::filesystem::create_directories(dir.Native("a/rel"));
  std::filesystem::create_directories(dir.Native("b/rel"));
  Touch(dir.Native("a/rel/x1"));
  Touch(dir.Native("a/rel/x2"));
  Touch(dir.Native("b/rel/y"));
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.Native("a"));
  const QELSysPath rel(Vus(u"rel"));
  ASSERT_TRUE(rel.IsRelative());
  std::multiset<std::u16string> names;
  QELSysDirectoryIterator it = rel.Begin();
  // Changed after Begin but before the first step. Resolving "rel" anew on a later call would
  // bring up y instead of x1 and x2.
  std::filesystem::current_path(dir.Native("b"));
  for (; it != rel.End(); ++it) {
    names.insert(NameOf(*it));
    EXPECT_EQ(TextOf(*it).substr(0, 4), u"rel\\");  // entries stay relative
  }
  // Restored before the final check, since the current directory belongs to the whole process and
  // later tests use it too.
  std::filesystem::current_path(saved);
  EXPECT_EQ(names, (std::multiset<std::u16string>{u"x1", u"x2"}));
}

TEST_F(DirectoryIteratorTest, LogicalNamesAreListedThroughTheirRealPath) {
  std::filesystem::create_directory(dir.Native("real"));
  Touch(dir.Native("real/inside"), "12345");
  // The two control characters at the front of a name stand for this root, so the name below
  // resolves to the "real" directory in the temporary one.
  vek::test::SetLogicalRoot(U16(dir.Windows()) + u"\\");
  EXPECT_EQ(FinderNames(Vus(u"\u0001\u0002\\real"), u"i*", {}), (std::multiset<std::u16string>{u"inside"}));
  vek::test::SetLogicalRoot(u"C:\\");
  // The stand-in translates no "VEKDLN://" names; an untranslatable one is refused.
  QELSysFileFinderCtx* ctx = nullptr;
  EXPECT_EQ(QELSysFileFinderFirst(ctx, Vus(u"VEKDLN://real"), VEKUnicodeString(), {}), E_INVALIDARG);
  EXPECT_EQ(QELSysFileFinderFirst(ctx, Vus(u"\u0001\u0002\\failing"), VEKUnicodeString(), {}), E_INVALIDARG);
  EXPECT_EQ(ctx, nullptr);
}

TEST_F(DirectoryIteratorTest, TheCurrentStatDescribesTheEntry) {
  Touch(dir.Native("five"), "12345");
  std::filesystem::create_directory(dir.Native("sub"));
  QELSysFileFinderCtx* ctx = nullptr;
  ASSERT_EQ(QELSysFileFinderFirst(ctx, VusOf(dir.Windows()), Vus(u"five"), {}), S_OK);
  _stat64 st{};
  // The masked bits are the file type: 0x8000 for a regular file and 0x4000 for a directory.
  ASSERT_EQ(QELSysFileFinderCurrentStat(ctx, st), S_OK);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_mode & 0xF000, 0x8000);
  EXPECT_GT(st.st_mtime, 0);
  // Closed before the variable is used again, because the next First puts a new context into it.
  EXPECT_EQ(QELSysFileFinderClose(ctx), S_OK);
  ASSERT_EQ(QELSysFileFinderFirst(ctx, VusOf(dir.Windows()), Vus(u"SUB"), {}), S_OK);
  ASSERT_EQ(QELSysFileFinderCurrentStat(ctx, st), S_OK);
  EXPECT_EQ(st.st_mode & 0xF000, 0x4000);
  EXPECT_EQ(QELSysFileFinderClose(ctx), S_OK);
}

// The listing's own answer for an entry is the one its path's IsFile gives: links by their target,
// names the path layer refuses or reads apart, and entries of a relative directory.
TEST_F(DirectoryIteratorTest, TheListedKindOfAnEntryAnswersAsItsPathsIsFile) {
  Touch(dir.Native("file"));
  // This name and the next three are legal on Linux, but Windows path rules give a trailing dot, a
  // colon, a backslash or a question mark a meaning of its own.
  Touch(dir.Native("dot."));
  Touch(dir.Native("c:d"));
  Touch(dir.Native("back\\slash"));
  Touch(dir.Native("q?"));
  std::filesystem::create_directory(dir.Native("sub"));
  std::filesystem::create_directory(dir.Native("back"));
  // Read as a path, the entry "back\slash" means this file inside "back", so the path's answer is
  // about a different file than the one listed.
  Touch(dir.Native("back/slash"));
  std::filesystem::create_directory_symlink("sub", dir.Native("to-sub"));
  std::filesystem::create_symlink("file", dir.Native("to-file"));
  std::filesystem::create_symlink("missing", dir.Native("dangling"));
  // A pipe is neither a regular file nor a directory, but counts as a file here.
  ASSERT_EQ(mkfifo(dir.Native("fifo").c_str(), 0600), 0);
  const auto check = [](const QELSysPath& directory, size_t entries) {
    size_t seen = 0, files = 0;
    for (QELSysDirectoryIterator it = directory.Begin(), end = directory.End(); it != end; ++it, ++seen) {
      SCOPED_TRACE(vp::PathUtf16ToUtf8(NameOf(*it)));
      VEKUnicodeString name;
      const bool listed = vek::files::DirectoryEntryAccess::CurrentIsFile(it, &name);
      // The kind taken from the listing must agree with the one the path finds out for itself,
      // whatever the answer is.
      EXPECT_EQ(listed, it->IsFile(1));
      if (listed) EXPECT_EQ(TextOf(name), TextOf(it->GetName().ToString()));
      files += listed ? 1 : 0;
    }
    EXPECT_EQ(seen, entries);
    // file, dot., to-file, dangling, fifo; "back\slash" names the file in "back" and counts too.
    EXPECT_GE(files, 5u);
  };
  // Eleven entries: five plain files, two directories, three links and the pipe. "." and ".." are
  // not delivered.
  check(PathOf(), 11);
  // The Linux form of the directory, and the directory relative to the current one.
  check(QELSysPath(VusOf(dir.Native(""))), 11);
  const std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Native(""));
  // Goes down into "sub" and up again, so the same directory is reached through a relative text.
  check(QELSysPath(VusOf("sub\\..")), 11);
  std::filesystem::current_path(before);
  // Past the end and without a listing: the path's own answer.
  const QELSysPath d = PathOf();
  EXPECT_FALSE(vek::files::DirectoryEntryAccess::CurrentIsFile(d.End()));
  EXPECT_FALSE(vek::files::DirectoryEntryAccess::CurrentIsFile(QELSysDirectoryIterator()));
}

}  // namespace

namespace {

// A rooted text (a Linux path, or "\x") names a directory on the current drive: it is listed and
// removed there, never looked for below the current directory.
TEST(DirectoryIteratorRooted, ListsAndRemovesOnTheCurrentDrive) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("vek_rooted_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "sub");
  std::ofstream(root / "file") << "x";
  // The same path with backslashes and no drive letter, for example "\tmp\x" for "/tmp/x". Both
  // forms must list the same directory.
  std::string rooted = root.string();
  for (char& c : rooted)
    if (c == '/') c = '\\';
  for (const std::string& text : {root.string(), rooted}) {
    QELSysPath path;
    ASSERT_GE(path.Set(text.c_str()), 0) << text;
    std::set<std::string> names;
    for (auto it = path.Begin(); it != path.End(); ++it) {
      QELSysPath entry(*it);
      HRESULT hr = S_OK;
      const std::string name = entry.GetName().ToString(&hr).ConvertToChar();
      names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"file", "sub"})) << text;
  }
  QELSysPath path;
  ASSERT_GE(path.Set(root.string().c_str()), 0);
  // The directory still holds a file and a subdirectory, so the removal has to take the contents
  // along.
  EXPECT_GE(path.Remove(1), 0);
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
