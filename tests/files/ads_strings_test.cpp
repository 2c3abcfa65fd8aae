// Named values beside a file's content: set, get, delete and list, the keep flag, the 1023-byte
// visibility rule, the refusals, and file systems that keep no such values.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <veksys/ads.h>

#include "platform/fs/fs_seam.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

class ADSStrings : public testing::Test {
 protected:
  // Writes a trial value first and skips the test where the file system refuses it. The trial
  // value has to be deleted again, because the list tests count what is stored on this file.
  void SetUp() override {
    file_ = dir_.Native("data.txt");
    std::ofstream(file_) << "main content";
    if (QELSysADSStringSet("probe", "x", file_.c_str(), 0) != 0)
      GTEST_SKIP() << "the file system under /tmp keeps no user extended attributes (ENOTSUP)";
    ASSERT_EQ(QELSysADSStringDel("probe", file_.c_str()), 0);
  }

  // The buffer starts full of 'x', so "" comes back only if the call wrote a terminator at the
  // front. A call that left the buffer alone would show up as a run of 'x'.
  std::string Get(const char* name, int size = 1024) {
    std::string buffer(size_t(size), 'x');
    QELSysADSStringGet(buffer.data(), size, name, file_.c_str());
    return buffer.c_str();
  }

  std::string MainContent() {
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  vektest::FsTempDir dir_;
  std::string file_;
};

TEST_F(ADSStrings, RoundTripsAndKeepFlag) {
  const char* f = file_.c_str();
  // The last argument is the keep flag: 0 overwrites freely, and 1 refuses only when text is
  // already stored.
  EXPECT_EQ(QELSysADSStringSet("Tag", "", f, 0), 0);
  EXPECT_EQ(QELSysADSStringSet("Tag", "first", f, 1), 0);   // an empty value may be replaced
  EXPECT_EQ(QELSysADSStringSet("Tag", "second", f, 1), -1); // a value with text is kept
  EXPECT_EQ(Get("Tag"), "first");
  EXPECT_EQ(QELSysADSStringSet("Tag", "a much longer value than before", f, 0), 0);
  EXPECT_EQ(QELSysADSStringSet("Tag", "short", f, 0), 0);
  EXPECT_EQ(Get("Tag"), "short");  // nothing of the longer value is left
  EXPECT_EQ(Get("tag"), "");       // names match exactly
  EXPECT_EQ(QELSysADSStringDel("Tag", f), 0);
  EXPECT_EQ(Get("Tag"), "");
  EXPECT_EQ(QELSysADSStringDel("Tag", f), -1);
  EXPECT_EQ(MainContent(), "main content");
}

TEST_F(ADSStrings, GetCutsToTheBufferAndHidesLongValues) {
  const char* f = file_.c_str();
  ASSERT_EQ(QELSysADSStringSet("six", "abcdef", f, 0), 0);
  // Four bytes hold three characters and the terminator, so the value is cut, not refused.
  EXPECT_EQ(Get("six", 4), "abc");
  const std::string v1022(1022, 'v'), v1023(1023, 'w');
  ASSERT_EQ(QELSysADSStringSet("v1022", v1022.c_str(), f, 0), 0);
  ASSERT_EQ(QELSysADSStringSet("v1023", v1023.c_str(), f, 0), 0);
  EXPECT_EQ(Get("v1022"), v1022);
  // A buffer of 1024 would have room for 1023 bytes and a terminator, so the empty result comes
  // from the visibility limit and not from the buffer. Storing the value still succeeds.
  EXPECT_EQ(Get("v1023"), "");
  // The keep check does not see a value it cannot read either.
  EXPECT_EQ(QELSysADSStringSet("v1023", "replaced", f, 1), 0);
}

TEST_F(ADSStrings, ListsOnlyItsOwnReadableValuesInNameOrder) {
  const char* f = file_.c_str();
  // Set directly through the system call, without the library's own naming, so the list must leave
  // it out.
  ASSERT_EQ(::setxattr(f, "user.unrelated", "z", 1, 0), 0) << errno;
  ASSERT_EQ(QELSysADSStringSet("beta", "2", f, 0), 0);
  ASSERT_EQ(QELSysADSStringSet("Alpha", "1", f, 0), 0);
  // At 1500 bytes the value is stored but over the readable limit, which is why the count below is
  // 2 and not 3.
  ASSERT_EQ(QELSysADSStringSet("long", std::string(1500, 'l').c_str(), f, 0), 0);

  QELSysADSList list;
  // Listing must empty the list before filling it, or this entry would be counted too.
  list.Add("stale", "entry");
  QELSysADSStringList(&list, f);
  ASSERT_EQ(list.Count(), 2);
  auto* item = list.GetStringFirst();
  // beta was stored first, so the order comes from the names and not from the time of writing.
  EXPECT_STREQ(item->name, "Alpha");
  EXPECT_STREQ(item->value, "1");
  item = list.GetStringNext();
  EXPECT_STREQ(item->name, "beta");
  EXPECT_EQ(list.GetStringNext(), nullptr);

  const std::string plain = dir_.Native("plain.txt");
  std::ofstream(plain) << "x";
  // The list still holds Alpha and beta; a file without values must leave it empty.
  QELSysADSStringList(&list, plain.c_str());
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(ADSStrings, DirectoriesCarryValuesToo) {
  const std::string sub = dir_.Native("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  EXPECT_EQ(QELSysADSStringSet("kind", "folder", sub.c_str(), 0), 0);
  std::string buffer(16, '\0');
  QELSysADSStringGet(buffer.data(), 16, "kind", sub.c_str());
  EXPECT_STREQ(buffer.c_str(), "folder");
}

TEST_F(ADSStrings, RefusalsTouchNothing) {
  const char* f = file_.c_str();
  // Each row spoils one argument and keeps the others usable, so a refusal can be put down to that
  // one. The bytes C0 AF are an overlong form of '/', which UTF-8 forbids.
  struct Case {
    const char* name;
    const char* value;
    const char* file;
  } cases[] = {
      {"", "v", f},  {"a:b", "v", f}, {"a/b", "v", f},     {"a\\b", "v", f},
      {nullptr, "v", f}, {"n", nullptr, f}, {"n", "v", nullptr}, {"n", "bad \xC0\xAF utf8", f},
      {"n", "v", "/nonexistent/veksys/file"},
  };
  for (const Case& c : cases) {
    // Streaming a null char pointer is undefined, hence the substitute text for the row with no
    // name.
    EXPECT_EQ(QELSysADSStringSet(c.name, c.value, c.file, 0), -1) << (c.name ? c.name : "(null)");
  }
  EXPECT_EQ(QELSysADSStringDel("", f), -1);
  EXPECT_EQ(QELSysADSStringDel(nullptr, f), -1);
  QELSysADSList list;
  QELSysADSStringList(&list, f);
  EXPECT_EQ(list.Count(), 0);  // in particular, the invalid UTF-8 created no "n"
  EXPECT_EQ(MainContent(), "main content");
  QELSysADSStringGet(nullptr, 10, "n", f);  // no buffer: nothing happens
}

TEST_F(ADSStrings, UnsupportedFileSystemFailsCleanly) {
  const char* f = file_.c_str();
  ASSERT_EQ(QELSysADSStringSet("kept", "value", f, 0), 0);
  // The value must be stored before this point, since attribute calls now fail with ENOTSUP until
  // the reset. The checks in between are EXPECTs, which do not return early, so a failed one still
  // reaches the reset.
  vek::platform::InjectFsError(vek::platform::FsOp::Xattr, ENOTSUP, 0, 100);
  EXPECT_EQ(QELSysADSStringSet("other", "value", f, 0), -1);
  // Even when the read fails, Get has to leave an empty string in the buffer.
  EXPECT_EQ(Get("kept"), "");
  QELSysADSList list;
  QELSysADSStringList(&list, f);
  EXPECT_EQ(list.Count(), 0);
  vek::platform::ResetFsSeam();
  // Reading the old value again shows that the failed calls neither removed nor changed it.
  EXPECT_EQ(Get("kept"), "value");
}

}  // namespace
