// Directory change records: copies, names, whole paths, and the content typing table.
#include <veksys/direvent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks that directory change records keep their own copies of paths and that file content is
// typed by its leading bytes. The content test pads a short head to a chosen size and compares the
// type number returned, -1 standing for no match. The record tests set paths and fields, copy the
// record, change the source and then read the copy. A null path is turned into "<null>" before
// comparing, so null and empty results cannot be mistaken for each other.
std::u16string Text(const char16_t* s) { return s == nullptr ? u"<null>" : std::u16string(s); }

std::vector<unsigned char> Bytes(std::string head, size_t total) {
  std::vector<unsigned char> bytes(total, 'x');
  // A head longer than total is cut and a total of zero copies nothing, so the write stays inside
  // the vector. The remainder is 'x', which matters for short heads: "{\rtf" is followed by 'x'
  // rather than by the '1' that the matching row has.
  if (total != 0) std::memcpy(bytes.data(), head.data(), std::min(head.size(), total));
  return bytes;
}

TEST(DirEventClassify, TableOfHeads) {
  struct Case {
    // A std::string with an explicit length keeps the zero bytes inside some heads. From a bare
    // literal the PK heads would end at their first zero byte and filler would replace the rest.
    std::string head;
    // Size decides as well as content: the same PDF head gives -1 in 31 bytes and 512 in 32.
    size_t size;
    QELSysDirEventFileType_t type;
  } cases[] = {
      {"", 0, -1},
      {"%PDF-1.7", 31, -1},
      {"%PDF-1.7", 32, 512},
      {std::string("U9_CFV3\0", 8), 64, 8},
      {std::string("U9_CFV5\0", 8), 64, -1},
      {"U9_CFV1x", 64, -1},
      {"AVI LIST", 64, 2},
      {"BM", 64, 4},
      {"MZ", 64, 16},
      {"\xFF\xD8\xFF\xE0", 64, 64},
      {"\x89PNG\r\n", 64, 1024},
      {std::string("PK\x03\x04\x14\x00\x06\x00", 8), 64, 2048},
      {std::string("PK\x03\x04\x14\x00\x08\x00", 8), 64, 32768},
      {std::string("PK\x03\x04\x0a\x00\x00\x00", 8), 64, 32768},
      {"{\\rtf1\\ansi", 64, 4096},
      {"{\\rtf2", 64, -1},
      {"{\\rtf", 64, -1},
      {"\xEF\xBB\xBFhello", 64, 16384},
      {"plain text", 600, -1},
  };
  for (const Case& c : cases) {
    auto bytes = Bytes(c.head, c.size);
    EXPECT_EQ(vek::ClassifyDirEventContent(bytes.data(), bytes.size()), c.type) << c.head << " / " << c.size;
  }
  EXPECT_EQ(vek::ClassifyDirEventContent(nullptr, 100), -1);
}

TEST(DirEventInfoFile, NameFollowsTheLastSeparator) {
  QELSysDirEventInfoFile file;
  EXPECT_EQ(file.GetName(), nullptr);
  file.SetRelativePath(u"\\sub\\file.txt");
  EXPECT_EQ(Text(file.GetName()), u"file.txt");
  file.SetRelativePath(u"a/b\\c");
  EXPECT_EQ(Text(file.GetName()), u"c");
  file.SetRelativePath(u"plain");
  EXPECT_EQ(Text(file.GetName()), u"plain");
  // Narrow text is read as UTF-8. The byte 0xFF further down is not valid UTF-8, and the failed
  // conversion must leave a null path, not the previous one.
  file.SetRelativePath("\\d\xC3\xA9j\xC3\xA0");
  EXPECT_EQ(Text(file.GetRelativePath()), u"\\déjà");
  file.SetRelativePath("\\bad\xFF");
  EXPECT_EQ(file.GetRelativePath(), nullptr);
  EXPECT_EQ(file.GetName(), nullptr);
  // The cast picks the UTF-16 overload; a bare nullptr would fit the narrow one equally well.
  file.SetRelativePath(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(file.GetRelativePath(), nullptr);
}

TEST(DirEventInfoFile, CopyOwnsItsPathAndKeepsTheFields) {
  QELSysDirEventInfoFile file;
  file.SetType(512);
  file.SetSize(77);
  int64_t m = 10, a = 20, c = 30;
  file.SetTimes(&m, &a, &c);
  int64_t m2 = 11;
  // A null pointer leaves that time alone, so the copy must show 11, 20 and 30.
  file.SetTimes(&m2, nullptr, nullptr);
  file.SetRelativePath(u"\\x\\y.pdf");

  QELSysDirEventInfoFile copy(file);
  file.SetRelativePath(u"\\other");
  EXPECT_EQ(Text(copy.GetRelativePath()), u"\\x\\y.pdf");
  EXPECT_EQ(Text(copy.GetName()), u"y.pdf");
  EXPECT_EQ(copy.GetType(), 512);
  EXPECT_EQ(copy.GetSize(), 77u);
  int64_t gm = 0, ga = 0, gc = 0;
  copy.GetTimes(&gm, &ga, &gc);
  EXPECT_EQ(gm, 11);
  EXPECT_EQ(ga, 20);
  EXPECT_EQ(gc, 30);

  QELSysDirEventInfoFile empty;
  QELSysDirEventInfoFile fromEmpty;
  // Assigning from a record that has no path yields an empty string, whereas a record that was
  // never given one reports null.
  fromEmpty = empty;
  ASSERT_NE(fromEmpty.GetRelativePath(), nullptr);
  EXPECT_EQ(Text(fromEmpty.GetRelativePath()), u"");
  EXPECT_EQ(Text(fromEmpty.GetName()), u"");
}

TEST(DirEventInfo, WholePathsAndCopies) {
  QELSysDirEventInfo none;
  none.GetInfoOrigin().SetRelativePath(u"\\f");
  EXPECT_EQ(none.GetWholePathOrigin(), nullptr);
  EXPECT_EQ(none.GetDirectoryPath(), nullptr);

  QELSysDirEventInfo bad("C:\\d\xFF");
  EXPECT_EQ(bad.GetDirectoryPath(), nullptr);

  QELSysDirEventInfo record("C:\\watched");
  record.SetType(QELSysDirEventRenamed);
  record.GetInfoOrigin().SetRelativePath(u"\\a.txt");
  record.GetInfoTarget().SetRelativePath(u"\\sub\\much-longer-name.txt");
  EXPECT_EQ(Text(record.GetWholePathOrigin()), u"C:\\watched\\a.txt");
  EXPECT_EQ(Text(record.GetWholePathTarget()), u"C:\\watched\\sub\\much-longer-name.txt");
  // Asked again after the longer target path, to show that building one whole path does not spoil
  // the other.
  EXPECT_EQ(Text(record.GetWholePathOrigin()), u"C:\\watched\\a.txt");

  QELSysDirEventInfo copy(record);
  record.SetDirectoryPath(u"D:\\x");
  EXPECT_EQ(copy.GetType(), QELSysDirEventRenamed);
  EXPECT_EQ(Text(copy.GetDirectoryPath()), u"C:\\watched");
  EXPECT_EQ(Text(copy.GetRelativePathTarget()), u"\\sub\\much-longer-name.txt");
  // Self-assignment must not free the path before it has been copied.
  copy = copy;
  EXPECT_EQ(Text(copy.GetDirectoryPath()), u"C:\\watched");

  // Reset drops the type and the directory but keeps the relative paths, as the origin shows.
  copy.Reset();
  EXPECT_EQ(copy.GetType(), QELSysDirEventNone);
  EXPECT_EQ(copy.GetDirectoryPath(), nullptr);
  EXPECT_EQ(Text(copy.GetRelativePathOrigin()), u"\\a.txt");

  record.SetTypeOrigin(1);
  EXPECT_TRUE(record.IsDirectory());
  EXPECT_FALSE(record.IsFile());
}

}  // namespace
