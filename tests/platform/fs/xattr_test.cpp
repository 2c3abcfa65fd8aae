// Named values in the library's own extended-attribute namespace, and what it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system/errors.h"
#include "platform/fs/xattr.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace vp = vek::platform;

TEST(Xattr, SetGetListRemove) {
  vektest::FsTempDir dir;
  const std::string file = dir.Windows("f");
  std::ofstream(dir.Native("f")) << "main content";
  // The first write doubles as a probe. The test is skipped only for ERROR_NOT_SUPPORTED; a write
  // that fails for another reason fails the test.
  if (!vp::SetNamedStream(file, "Tag", "a long first value")) {
    ASSERT_EQ(vp::GetLastError(), ERROR_NOT_SUPPORTED);
    GTEST_SKIP() << "the file system under /tmp keeps no user extended attributes";
  }
  // A shorter value replaces a longer one entirely: reading it back must give "short" with nothing
  // left of the 18 bytes before it.
  ASSERT_TRUE(vp::SetNamedStream(file, "Tag", "short"));
  // An empty value is still a value: it reads back successfully and is listed, unlike a name that
  // was never set.
  ASSERT_TRUE(vp::SetNamedStream(file, "empty", ""));
  // Somebody else's attribute is not ours to list.
  ASSERT_EQ(setxattr(dir.Native("f").c_str(), "user.other", "v", 1, 0), 0);
  std::string value = "old";
  ASSERT_TRUE(vp::GetNamedStream(file, "Tag", value));
  EXPECT_EQ(value, "short");
  ASSERT_TRUE(vp::GetNamedStream(file, "empty", value));
  EXPECT_EQ(value, "");
  // A failed read must leave the caller's string alone, which a preset value makes visible.
  value = "kept";
  EXPECT_FALSE(vp::GetNamedStream(file, "tag", value));  // names keep their case
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, "kept");
  std::vector<std::string> names;
  ASSERT_TRUE(vp::ListNamedStreams(file, names));
  // The kernel promises no order for attribute names, so they are sorted before comparing; by byte
  // value "Tag" comes before "empty".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Tag", "empty"}));
  ASSERT_TRUE(vp::RemoveNamedStream(file, "Tag"));
  // Removing a name twice is an error, with the same code as reading a missing one.
  EXPECT_FALSE(vp::RemoveNamedStream(file, "Tag"));
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(vp::ListNamedStreams(file, names));
  EXPECT_EQ(names, std::vector<std::string>{"empty"});
  // The named values live beside the file's data, so the content must have come through all the
  // writes and removals unchanged.
  std::ifstream in(dir.Native("f"));
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "main content");
}

// A stream name, behind the 16 bytes of our prefix, fills a Linux attribute name of at most 255
// bytes: 239 bytes and less are taken, 240 refused before the file is touched.
TEST(Xattr, NameLengthsAtTheirBound) {
  vektest::FsTempDir dir;
  std::ofstream(dir.Native("f")) << "x";
  if (!vp::SetNamedStream(dir.Windows("f"), "probe", "1")) GTEST_SKIP() << "the file system under /tmp keeps no user extended attributes";
  // The last two lengths that fit: with the 16 bytes of the prefix, 239 makes exactly 255. Each
  // name goes through set, get and remove, since every call has to build the full attribute name.
  for (const size_t length : {size_t(238), size_t(239)}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    std::string value;
    EXPECT_TRUE(vp::SetNamedStream(dir.Windows("f"), name, "v"));
    EXPECT_TRUE(vp::GetNamedStream(dir.Windows("f"), name, value));
    EXPECT_EQ(value, "v");
    EXPECT_TRUE(vp::RemoveNamedStream(dir.Windows("f"), name));
  }
  EXPECT_FALSE(vp::SetNamedStream(dir.Windows("f"), std::string(240, 'n'), "v"));
  EXPECT_EQ(vp::GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(Xattr, RefusesNamesOutsideItsNamespace) {
  vektest::FsTempDir dir;
  std::ofstream(dir.Native("f")) << "x";
  // The name holding a NUL is built with an explicit length of 3. From the bare literal the string
  // would end at the NUL and become the valid name "a".
  const struct {
    std::string name;
    DWORD error;
  } cases[] = {
      {"", ERROR_INVALID_NAME},        {"a:b", ERROR_INVALID_NAME},
      {"a/b", ERROR_INVALID_NAME},     {"a\\b", ERROR_INVALID_NAME},
      {std::string("a\0b", 3), ERROR_INVALID_NAME},
      {std::string(240, 'n'), ERROR_FILENAME_EXCED_RANGE},
  };
  // Set, get and remove must refuse a name with the same error. The file exists, so the error can
  // only come from the name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string value;
    EXPECT_FALSE(vp::SetNamedStream(dir.Windows("f"), c.name, "v"));
    EXPECT_EQ(vp::GetLastError(), c.error);
    EXPECT_FALSE(vp::GetNamedStream(dir.Windows("f"), c.name, value));
    EXPECT_EQ(vp::GetLastError(), c.error);
    EXPECT_FALSE(vp::RemoveNamedStream(dir.Windows("f"), c.name));
    EXPECT_EQ(vp::GetLastError(), c.error);
  }
  std::string value;
  // With a valid name the path decides the error: a missing file gives the same code as a missing
  // value, while a path on the Q: drive gives a path error.
  EXPECT_FALSE(vp::GetNamedStream(dir.Windows("missing"), "n", value));
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_NOT_FOUND);
  std::vector<std::string> names;
  EXPECT_FALSE(vp::ListNamedStreams("Q:\\f", names));
  EXPECT_EQ(vp::GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Xattr, UnsupportedFileSystemIsReported) {
  // tmpfs keeps user attributes only from Linux 6.6 on; /dev/shm shows which one this is.
  char path[] = "/dev/shm/veksys-xattr-XXXXXX";
  // mkstemp replaces the X's in place, which is why the path is a writable array and can be used
  // as the real name afterwards.
  const int fd = mkstemp(path);
  if (fd < 0) GTEST_SKIP() << "no /dev/shm";
  close(fd);
  // The kernel is asked directly first, so the library's answer is compared with what this system
  // can do and not with an assumption about its version.
  const bool kernelTakes = setxattr(path, "user.probe", "1", 1, 0) == 0;
  const bool ours = vp::SetNamedStream(path, "n", "v");
  if (kernelTakes) {
    EXPECT_TRUE(ours);
    unlink(path);
    GTEST_SKIP() << "tmpfs here keeps user extended attributes: nothing unsupported to report";
  }
  EXPECT_FALSE(ours);
  EXPECT_EQ(vp::GetLastError(), ERROR_NOT_SUPPORTED);
  std::string value;
  // A read could easily report a missing value here. A caller would then believe the file has no
  // such value, when in fact the file system cannot hold one.
  EXPECT_FALSE(vp::GetNamedStream(path, "n", value));
  EXPECT_EQ(vp::GetLastError(), ERROR_NOT_SUPPORTED);  // not "no such value"
  unlink(path);
}

TEST(Xattr, UnsupportedIsNeverTakenForNoValue) {
  vektest::FsTempDir dir;
  std::ofstream(dir.Native("f")) << "x";
  std::string value = "kept";
  std::vector<std::string> names{"kept"};
  // The injected error has to meet all three calls below, not just the first, so each one's own
  // translation of ENOTSUP is tested even where the file system does keep attributes.
  vp::InjectFsError(vek::platform::FsOp::Xattr, ENOTSUP, 0, 0);
  EXPECT_FALSE(vp::SetNamedStream(dir.Windows("f"), "n", "v"));
  EXPECT_EQ(vp::GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(vp::GetNamedStream(dir.Windows("f"), "n", value));
  EXPECT_EQ(vp::GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(vp::ListNamedStreams(dir.Windows("f"), names));
  EXPECT_EQ(vp::GetLastError(), ERROR_NOT_SUPPORTED);
  // Neither output may be cleared on failure, or the caller would see an empty value or list.
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

}  // namespace
