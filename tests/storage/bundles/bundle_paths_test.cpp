// The bundle path functions on texts and on byte buffers: separators, parent and last name, folder
// and name, separator conversion and the extended-length prefixes.
#include <veksys/bundlepaths.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs each path function over a table of literal inputs and compares the results with texts
// written out by hand. Outputs often start with a marker such as "(kept)", so that a case can tell
// an output that was emptied from one that was not written. The functions that work in place get a
// fresh copy from Buffer for each case, and the pointers they return are read while that copy is
// still alive. Null buffers, and calls in which input and output are one object, are checked
// beside the tables.
std::string Text(const VEKUnicodeString& s) { return s.ConvertToChar(); }

// A writable buffer of the text with the extra byte the in-place functions may write.
std::vector<char> Buffer(const std::string& text) {
  std::vector<char> b(text.begin(), text.end());
  // The extra byte is '#' and not zero, so a terminator found there later must have been written
  // by the function under test.
  b.push_back('#');
  return b;
}

}  // namespace

TEST(BundlePaths, FindsTheLastSeparatorOfEitherKind) {
  struct Case {
    const char* text;
    int index;
  } cases[] = {{"a\\b/c", 3}, {"a/b\\c", 3}, {"abc", -1}, {"", -1}, {"\\", 0}, {"x/", 1}};
  // The larger index wins whichever kind it is. "a\b/c" and "a/b\c" both have separators at 1 and
  // 3 with the kinds swapped, so a search that settled for the first kind it found would answer 1
  // for one of them.
  for (const Case& c : cases) EXPECT_EQ(GetLastSeparator(VEKUnicodeString(c.text)), c.index) << c.text;
  EXPECT_EQ(GetLastSeparator(VEKUnicodeString()), -1);
}

TEST(BundlePaths, GivesTheParentAndItsLastComponent) {
  // lastName is the last component of the parent, not of the path: "C:\dir\sub\f.txt" gives
  // "C:\dir\sub" and "sub". A parent without a separator, such as "a" from "a/b", leaves it
  // untouched, while a drive root sets it to empty text.
  struct Case {
    const char* path;
    HRESULT hr;
    const char* parent;
    const char* lastName;  // "(kept)": the output is left as it was
  } cases[] = {
      {"C:\\dir", S_OK, "C:\\", ""},
      {"C:\\dir\\sub", S_OK, "C:\\dir", "dir"},
      {"C:\\dir\\sub\\f.txt", S_OK, "C:\\dir\\sub", "sub"},
      {"a/b/c", S_OK, "a/b", "b"},
      {"a/b", S_OK, "a", "(kept)"},
      {"\\a", S_OK, "", "(kept)"},
      {"name", E_FAIL, "", "(kept)"},
  };
  for (const Case& c : cases) {
    // Both outputs start with text, which shows that E_FAIL for "name" still empties the parent
    // but does not touch lastName.
    VEKUnicodeString parent("old"), lastName("(kept)");
    EXPECT_EQ(QELSysGetParentDirectory(VEKUnicodeString(c.path), parent, &lastName), c.hr) << c.path;
    EXPECT_EQ(Text(parent), c.parent) << c.path;
    EXPECT_EQ(Text(lastName), c.lastName) << c.path;
  }
  // One object may be both input and output, so the path must not be overwritten while it is still
  // needed.
  VEKUnicodeString same("C:\\dir\\sub");
  EXPECT_EQ(QELSysGetParentDirectory(same, same), S_OK);
  EXPECT_EQ(Text(same), "C:\\dir");
  // Here the path doubles as the last-name output: it ends as "dir", and parent still gets the
  // whole "C:\dir".
  VEKUnicodeString path("C:\\dir\\sub"), parent;
  EXPECT_EQ(QELSysGetParentDirectory(path, parent, &path), S_OK);
  EXPECT_EQ(Text(parent), "C:\\dir");
  EXPECT_EQ(Text(path), "dir");
}

TEST(BundlePaths, GivesTheParentOfAPathWithoutItsPrefix) {
  QELSysPath path(VEKUnicodeString("C:\\dir\\sub\\leaf"));
  QELSysPath parent;
  VEKUnicodeString lastName;
  ASSERT_EQ(QELSysGetParentDirectory(path, parent, &lastName), S_OK);
  // The expected value goes through the same constructor, so whatever form the class gives its
  // text applies to both sides.
  EXPECT_TRUE(parent == QELSysPath(VEKUnicodeString("C:\\dir\\sub"))) << Text(parent.ToString());
  EXPECT_EQ(Text(lastName), "sub");

  QELSysPath unc(VEKUnicodeString("\\\\srv\\share\\dir\\f"));
  ASSERT_EQ(QELSysGetParentDirectory(unc, parent, &lastName), S_OK);
  EXPECT_TRUE(parent == QELSysPath(VEKUnicodeString("\\\\srv\\share\\dir"))) << Text(parent.ToString());
  EXPECT_EQ(Text(lastName), "dir");

  QELSysPath single(VEKUnicodeString("leaf"));
  // Without a separator there is no parent; the call fails and also clears the value left in
  // parent by the UNC case.
  EXPECT_EQ(QELSysGetParentDirectory(single, parent, &lastName), E_FAIL);
  EXPECT_EQ(Text(parent.ToString()), "");
}

TEST(BundlePaths, ParsesFolderAndNameBelowARoot) {
  // The root is dropped only where the folder starts with it: "other/sub/f.txt" keeps "other/sub".
  // A path with no separator leaves the folder output unwritten, while a separator at index 0 sets
  // it to empty text.
  struct Case {
    const char* path;
    const char* root;
    const char* folder;
    const char* name;
  } cases[] = {
      {"root/sub/dir/f.txt", "root", "sub/dir", "f.txt"},
      {"root/f.txt", "root", "", "f.txt"},
      {"other/sub/f.txt", "root", "other/sub", "f.txt"},
      {"sub/dir/f.txt", "", "sub/dir", "f.txt"},  // an empty root keeps the folder whole
      {"f.txt", "root", "(kept)", "f.txt"},
      {"/f.txt", "root", "", "f.txt"},
  };
  for (const Case& c : cases) {
    VEKUnicodeString folder("(kept)"), name;
    EXPECT_EQ(QELSysParsePath(VEKUnicodeString(c.path), VEKUnicodeString(c.root), folder, &name), S_OK);
    EXPECT_EQ(Text(folder), c.folder) << c.path << " under " << c.root;
    EXPECT_EQ(Text(name), c.name) << c.path;
  }
  VEKUnicodeString folder;
  // The name output may be left out. "r\a\b" loses the root in front and the name behind, which
  // leaves "a".
  EXPECT_EQ(QELSysParsePath(VEKUnicodeString("r\\a\\b"), VEKUnicodeString("r"), folder), S_OK);
  EXPECT_EQ(Text(folder), "a");
}

TEST(BundlePaths, SplitsARelativeBufferInPlace) {
  // A leading "./" or "/" is dropped first, then the last separator splits the rest: "/a/b/c.txt"
  // gives "a/b" and "c.txt". With no separator left, the whole rest is the name.
  struct Case {
    const char* text;
    const char* folder;
    const char* name;
  } cases[] = {
      {"./a/b.txt", "a", "b.txt"}, {"/a/b/c.txt", "a/b", "c.txt"}, {"a\\b.txt", "a", "b.txt"},
      {"b.txt", "", "b.txt"},      {"./b.txt", "", "b.txt"},       {"/", "", ""},
      {"", "", ""},                {"dir/", "dir", ""},
  };
  for (const Case& c : cases) {
    std::vector<char> b = Buffer(c.text);
    char* buffer = b.data();
    char *folder = nullptr, *name = nullptr;
    // No case expects a length of 99, so an output that was not set cannot pass for a zero length.
    uint32_t folderLength = 99, nameLength = 99;
    const auto length = static_cast<uint32_t>(std::strlen(c.text));
    ASSERT_EQ(QELSysParseRelativePath(buffer, length, folder, folderLength, name, nameLength), S_OK);
    EXPECT_EQ(std::string(folder, folderLength), c.folder) << c.text;
    EXPECT_EQ(std::string(name, nameLength), c.name) << c.text;
    // The terminator lands at index length, so a caller must own one byte more than the length it
    // passes.
    EXPECT_EQ(b[length], '\0');
    EXPECT_EQ(name[nameLength], '\0') << c.text;
  }
  char* none = nullptr;
  char *folder, *name;
  uint32_t folderLength, nameLength;
  // A null buffer fails whatever the length says. The outputs are uninitialised here, so they must
  // not be read afterwards.
  EXPECT_EQ(QELSysParseRelativePath(none, 3, folder, folderLength, name, nameLength), E_FAIL);
}

TEST(BundlePaths, SplitsARelativeText) {
  // This overload is stricter than the buffer form, which gives "b.txt" an empty folder: with
  // nothing in front of the name it fails and leaves both outputs alone.
  struct Case {
    const char* path;
    HRESULT hr;
    const char* folder;
    const char* name;
  } cases[] = {
      {"./a/b.txt", S_OK, "a", "b.txt"},   {".\\a\\b\\c", S_OK, "a\\b", "c"},
      {"a/b.txt", S_OK, "a", "b.txt"},     {"dir/", S_OK, "dir", ""},
      {"/b.txt", E_FAIL, "(kept)", "(kept)"}, {"b.txt", E_FAIL, "(kept)", "(kept)"},
  };
  for (const Case& c : cases) {
    VEKUnicodeString folder("(kept)"), name("(kept)");
    EXPECT_EQ(QELSysParseRelativePath(VEKUnicodeString(c.path), folder, name), c.hr) << c.path;
    EXPECT_EQ(Text(folder), c.folder) << c.path;
    EXPECT_EQ(Text(name), c.name) << c.path;
  }
}

TEST(BundlePaths, ConvertsSeparatorsUpToTheLengthOrAZero) {
  std::vector<char> b = Buffer("a\\b\\c/d");
  char* buffer = b.data();
  EXPECT_EQ(QELSysConvertFromBSlashToSlash(buffer, 7), S_OK);
  EXPECT_EQ(std::string(buffer, 7), "a/b/c/d");
  // Only the first three characters are in range, so the slashes at 3 and 5 stay.
  EXPECT_EQ(QELSysConvertFromSlashToBSlash(buffer, 3), S_OK);
  EXPECT_EQ(std::string(buffer, 7), "a\\b/c/d");
  EXPECT_EQ(QELSysConvertFromSlashToBSlash(buffer, 0), S_OK);

  // A zero before the length: the bytes before it are converted, the rest is not touched.
  char early[] = {'a', '\\', 'b', '\0', '\\', 'c'};
  buffer = early;
  EXPECT_EQ(QELSysConvertFromBSlashToSlash(buffer, sizeof early), E_FAIL);
  // The count of 6 makes the expected string run past the zero; without it the comparison would
  // miss the untouched backslash behind.
  EXPECT_EQ(std::string(early, sizeof early), std::string("a/b\0\\c", 6));
  char* none = nullptr;
  EXPECT_EQ(QELSysConvertFromBSlashToSlash(none, 0), E_FAIL);

  VEKUnicodeString text("\\\\srv\\share/dir\\f");
  EXPECT_EQ(QELSysConvertFromBSlashToSlash(text), S_OK);
  EXPECT_EQ(Text(text), "//srv/share/dir/f");
  // The way back gives backslashes throughout, not the first mix, because the slash before "dir"
  // can no longer be told from the others.
  EXPECT_EQ(QELSysConvertFromSlashToBSlash(text), S_OK);
  EXPECT_EQ(Text(text), "\\\\srv\\share\\dir\\f");
}

TEST(BundlePaths, RemovesTheExtendedLengthPrefixesOfATextAndRaisesTheDrive) {
  // The drive letter is raised on what remains after the prefix: "\\?\c:\x\y" loses four
  // characters and "c:\x\y", six long, becomes "C:\x\y". The UNC form loses eight characters and
  // gets two backslashes in their place.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\\\?\\UNC\\srv\\share", "\\\\srv\\share"},
      {"\\\\?\\c:\\x\\y", "C:\\x\\y"},
      {"c:\\x\\y", "C:\\x\\y"},
      {"c:\\x", "c:\\x"},  // shorter than 5: case kept
      {"ab c:\\x", "ab c:\\x"},  // ":\" at index 4: not raised
      {"abc:\\x", "Abc:\\x"},    // ":\" at index 3: the first character is raised
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"", ""},
  };
  for (const Case& c : cases) {
    VEKUnicodeString text(c.in);
    EXPECT_EQ(RemoveUNCHeader(text), S_OK);
    EXPECT_EQ(Text(text), c.out) << c.in;
  }
}

TEST(BundlePaths, RemovesTheExtendedLengthPrefixesOfABuffer) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\\\?\\UNC\\srv\\share", "\\\\srv\\share"},
      {"\\\\?\\c:\\x\\y", "C:\\x\\y"},
      {"c:\\", "C:\\"},  // length 3 is enough here
      {"\\\\?\\UNC", "UNC"},  // 7 bytes: below the UNC form's 8, so only "\\?\" goes
      {"\\\\?\\", "\\\\?\\"},
      {"1:\\", "1:\\"},
  };
  for (const Case& c : cases) {
    std::vector<char> b = Buffer(c.in);
    char* buffer = b.data();
    char* out = nullptr;
    auto length = static_cast<uint32_t>(std::strlen(c.in));
    // length goes in as the input's size and comes back as the result's, 10 and then 6 for
    // "\\?\c:\x\y". The result is read through out with that count, not up to a terminator.
    EXPECT_EQ(RemoveUNCHeader(buffer, length, out), S_OK);
    EXPECT_EQ(std::string(out, length), c.out) << c.in;
  }
  char* none = nullptr;
  char* out = nullptr;
  uint32_t length = 4;
  EXPECT_EQ(RemoveUNCHeader(none, length, out), E_FAIL);
}
