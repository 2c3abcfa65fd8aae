// The free functions beside the path class: QELConvertError, the path-text classifier, the name
// filter, splitting and joining of strings, and the stat records.
#include <gtest/gtest.h>

#include <veksys/filefunctions.h>
#include <veksys/syserrors.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tests/files/path_test_support.h"
#include "tests/support/probe.h"

namespace {

using vek::test::TextOf;
using vek::test::Utf8;
using vek::test::Vus;

// The result is the failure bit, the facility shifted left by 16 and the code in the low half: 87
// = 0x57 with facility 7 gives 0x80070057. Code 0 gets the failure bit too, so the result is never
// a success. In the masked case 0x18007 & 0x7FFF leaves 7.
TEST(ConvertError, BuildsFailureCodes) {
  EXPECT_EQ(QELConvertError(2, 7), static_cast<HRESULT>(0x80070002u));
  EXPECT_EQ(QELConvertError(87, 7), static_cast<HRESULT>(0x80070057u));
  EXPECT_EQ(QELConvertError(5, 7), static_cast<HRESULT>(0x80070005u));
  EXPECT_EQ(QELConvertError(0, 7), static_cast<HRESULT>(0x80070000u));
  EXPECT_TRUE(FAILED(QELConvertError(0, 7)));
  EXPECT_EQ(QELConvertError(0x20, 3), static_cast<HRESULT>(0x80030020u));
  EXPECT_EQ(QELConvertError(1, 0x18007), static_cast<HRESULT>(0x80070001u));  // facility masked to 15 bits
  EXPECT_EQ(QELSysErrnoToWin32Error(2), 2);
  // An errno without a counterpart yields E_FAIL, which is an HRESULT and not a Win32 code.
  EXPECT_EQ(QELSysErrnoToWin32Error(9999), E_FAIL);
}

TEST(GetPathType, ClassifiesTexts) {
  struct Case {
    const char16_t* text;
    // 0 means up to the terminator; any other value limits what is looked at. With 2, "C:\\x" is
    // seen as "C:" and gets type 6 instead of 4.
    size_t length;
    // On failure the type is still written, as -1.
    int type;
    HRESULT hr;
  } const cases[] = {
      {u"C:\\x", 0, 4, S_OK},          {u"C:", 0, 6, S_OK},
      {u"\\\\srv\\s", 0, 18, S_OK},    {u"a:b", 0, 6, S_OK},
      {u"ftp://h", 0, 16, S_OK},       {u"x", 0, -1, E_FAIL},
      {u"\\x", 0, -1, E_FAIL},         {u"\u0001\u0002\\n", 0, 5, S_OK},
      {u"http://h", 0, 2, S_OK},       {u"http://", 0, 16, S_OK},
      {u"https://h", 0, 10, S_OK},     {u"VEKDLN://x", 0, 9, S_OK},
      {u"VEKDLN://", 0, 16, S_OK},     {u"C:\\x", 2, 6, S_OK},
      {u"rel\\x", 0, 6, S_OK},
  };
  for (const Case& c : cases) {
    // No row expects 0, so an output that was never written fails the comparison.
    int type = 0;
    EXPECT_EQ(QELSysGetPathType(c.text, &type, c.length), c.hr) << Utf8(c.text);
    EXPECT_EQ(type, c.type) << Utf8(c.text);
  }
  int type = 0;
  // Win32 code 6 is the answer to either null pointer, the text or the output.
  EXPECT_EQ(QELSysGetPathType(nullptr, &type, 0), static_cast<HRESULT>(0x80070006u));
  EXPECT_EQ(QELSysGetPathType(u"C:\\x", nullptr, 0), static_cast<HRESULT>(0x80070006u));
}

TEST(NameFilter, ChecksTheLastComponent) {
  // Only the last component counts, so an accented directory passes and an accented name does not.
  // In a URL the part after '?' is left out of the check.
  struct Case {
    const char16_t* name;
    // Strict mode adds characters such as '*' to the refused ones. Control characters and
    // non-ASCII letters are refused without it.
    int strict;
    HRESULT hr;
  } const cases[] = {
      {u"C:\\d\\caf\u00E9", 0, STG_E_INVALIDNAME},
      {u"C:\\caf\u00E9\\plain", 0, S_OK},
      {u"http://h/a?\u00E9", 0, S_OK},
      {u"http://h/\u00E9?a", 0, STG_E_INVALIDNAME},
      {u"ftp://h/a\\\u00E9", 0, STG_E_INVALIDNAME},  // "://": the last '/' cuts, '\' does not
      {u"C:\\d\\a*b", 0, S_OK},
      {u"C:\\d\\a*b", 1, STG_E_INVALIDNAME},
      {u"C:\\d\\a\u0001", 0, STG_E_INVALIDNAME},
      {u"\u0001\u0002\\name", 0, S_OK},
      {u"plain", 1, S_OK},
      {u"", 1, S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(QELSysNameFilter(c.name, nullptr, c.strict), c.hr) << Utf8(c.name);
  EXPECT_EQ(QELSysNameFilter(nullptr, nullptr, 0), static_cast<HRESULT>(0x80070006u));
  // The narrow copy holds the whole name, sized for UTF-8 (3 bytes per unit here).
  const std::u16string name = u"\u00E9\u00E9\u00E9\\" + std::u16string(40, u'\u20AC') + u"\\ok";
  // The name has 3 + 1 + 40 + 3 = 47 units but needs 6 + 1 + 120 + 3 = 130 bytes, so a buffer
  // sized by units would be far too small. The caller owns the copy and releases it with
  // ::operator delete.
  char* narrow = nullptr;
  ASSERT_EQ(QELSysNameFilter(name.c_str(), &narrow, 1), S_OK);
  ASSERT_NE(narrow, nullptr);
  std::string expected = "\xC3\xA9\xC3\xA9\xC3\xA9\\";
  for (int i = 0; i < 40; ++i) expected += "\xE2\x82\xAC";
  expected += "\\ok";
  EXPECT_EQ(std::string(narrow), expected);
  ::operator delete(narrow);
}

TEST(SplitPath, CutsStrings) {
  // The cut falls at the last separator of the kind that applies: '/' in a URL, '\\' in a text
  // that has one, otherwise '/'. So "C:\\a/b" is cut after "C:". The separator that belongs to a
  // logical name's marker is not a place to cut.
  struct Case {
    const char16_t* path;
    const char16_t* directory;
    const char16_t* name;
  } const cases[] = {
      {u"http://h/a\\b", u"http://h", u"a\\b"},
      {u"C:\\a/b", u"C:", u"a/b"},
      {u"a/b/c", u"a/b", u"c"},
      {u"plain", u"", u"plain"},
      {u"\u0001\u0002\\x", u"", u"\u0001\u0002\\x"},
      {u"\u0001\u0002\\x\\y", u"\u0001\u0002\\x", u"y"},
  };
  for (const Case& c : cases) {
    // Both outputs start with text, so the rows with an empty directory show that it is cleared
    // and not merely left alone.
    VEKUnicodeString directory = Vus(u"stale"), name = Vus(u"stale");
    EXPECT_EQ(QELSysSplitPath(Vus(c.path), directory, name), S_OK) << Utf8(c.path);
    EXPECT_EQ(TextOf(directory), c.directory) << Utf8(c.path);
    EXPECT_EQ(TextOf(name), c.name) << Utf8(c.path);
  }
  // Either output may be the path itself.
  VEKUnicodeString path = Vus(u"C:\\d\\f"), name;
  EXPECT_EQ(QELSysSplitPath(path, path, name), S_OK);
  EXPECT_EQ(TextOf(path), u"C:\\d");
  EXPECT_EQ(TextOf(name), u"f");
  // The two outputs may not be the same object, since one half would overwrite the other.
  EXPECT_EQ(QELSysSplitPath(path, path, path), E_INVALIDARG);
}

TEST(MakePath, JoinsWithTheRightSeparator) {
  // The directory decides the separator, '/' for a URL and '\\' otherwise, and none is added after
  // an existing one. A null name still gets the directory its trailing separator.
  struct Case {
    const char16_t* directory;
    const char16_t* name;
    const char16_t* result;
  } const cases[] = {
      {u"", u"f", u"\\f"},
      {u"C:\\d", u"f", u"C:\\d\\f"},
      {u"C:\\d\\", u"f", u"C:\\d\\f"},
      {u"http://h", u"f", u"http://h/f"},
      {u"http://h/", nullptr, u"http://h/"},
      {u"C:\\d", nullptr, u"C:\\d\\"},
  };
  for (const Case& c : cases) {
    const size_t n = std::char_traits<char16_t>::length(c.directory);
    // The block has room for the directory alone, so a longer result needs a larger block and an
    // updated pointer. That is why it comes from malloc, and the free below releases whatever heap
    // points to by then.
    auto* heap = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
    std::memcpy(heap, c.directory, (n + 1) * sizeof(char16_t));
    EXPECT_EQ(QELSysMakePath(heap, c.name), S_OK);
    EXPECT_EQ(std::u16string(heap), c.result) << Utf8(c.directory);
    std::free(heap);

    // The string overload refuses an empty directory, as checked at the end, where the buffer
    // overload returns "\\f".
    if (n == 0) continue;
    VEKUnicodeString directory = Vus(c.directory);
    // A string object cannot be null, so an empty name stands in for it and must give the same
    // result.
    EXPECT_EQ(QELSysMakePath(directory, Vus(c.name != nullptr ? c.name : u"")), S_OK);
    EXPECT_EQ(TextOf(directory), c.result) << Utf8(c.directory);
  }
  char16_t* none = nullptr;
  EXPECT_EQ(QELSysMakePath(none, u"f"), E_INVALIDARG);
  VEKUnicodeString empty;
  EXPECT_EQ(QELSysMakePath(empty, Vus(u"f")), E_INVALIDARG);
}

TEST(StatRecords, Stat64ToStat32) {
  _stat64 in{};
  in.st_dev = 3;
  in.st_ino = 4;
  in.st_mode = 0x81A4;
  in.st_nlink = 1;
  in.st_rdev = 3;
  in.st_atime = 100;
  in.st_mtime = 200;
  in.st_ctime = 300;
  _stat64i32 out{};
  out.st_size = 77;
  // 5000000000 is above 2^32 - 1 and does not fit even as an unsigned value. The call fails with
  // Win32 code 0x6F = 111 and leaves the 77 in place.
  in.st_size = 5000000000LL;
  EXPECT_EQ(VEKStat64ToStat32(in, out), static_cast<HRESULT>(0x8007006Fu));
  EXPECT_EQ(out.st_size, 77);
  // Between 2^31 and 2^32 the size is accepted but wraps: 3000000000 - 4294967296 = -1294967296.
  in.st_size = 3000000000LL;
  ASSERT_EQ(VEKStat64ToStat32(in, out), S_OK);
  EXPECT_EQ(out.st_size, static_cast<int32_t>(3000000000u));
  EXPECT_LT(out.st_size, 0);
  EXPECT_EQ(out.st_dev, 3u);
  EXPECT_EQ(out.st_ino, 4);
  EXPECT_EQ(out.st_mode, 0x81A4);
  EXPECT_EQ(out.st_mtime, 200);
  EXPECT_EQ(out.st_ctime, 300);
}

// FILETIME counts 100 ns ticks from 1601, so a second is 10000000 ticks and the constant is the
// distance to 1970. The casts to DWORD split the sum into its low and high halves.
FILETIME FileTimeOf(int64_t unixSeconds) {
  const uint64_t ticks = uint64_t(unixSeconds) * 10000000ull + 116444736000000000ull;
  return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

TEST(StatRecords, FromPlatformData) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  data.dwFileAttributes = FILE_ATTRIBUTE_READONLY;
  data.ftCreationTime = FileTimeOf(1000);
  data.ftLastAccessTime = FileTimeOf(2000);
  data.ftLastWriteTime = FileTimeOf(3000);
  data.nFileSizeHigh = 1;
  data.nFileSizeLow = 5;
  _stat64 s{};
  // A non-zero start shows that the link count is overwritten with 0.
  s.st_nlink = 9;
  ASSERT_EQ(WIN32DataToStat(&data, &s), S_OK);
  // 0x8000 marks a regular file and 0x100 the owner's read bit; the write bit 0x80 is absent
  // because of the read-only attribute.
  EXPECT_EQ(s.st_mode, 0x8100);
  EXPECT_EQ(s.st_size, (int64_t(1) << 32) | 5);
  EXPECT_EQ(s.st_atime, 2000);
  EXPECT_EQ(s.st_mtime, 3000);
  EXPECT_EQ(s.st_ctime, 1000);
  EXPECT_EQ(s.st_nlink, 0);
  data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  _stat64i32 small{};
  ASSERT_EQ(WIN32DataToStat(&data, &small), S_OK);
  EXPECT_EQ(small.st_mode, 0x41C0);
  // The narrow record takes only the low half of the size and reports success, unlike
  // VEKStat64ToStat32, which refuses a size this large.
  EXPECT_EQ(small.st_size, 5);
  EXPECT_EQ(WIN32DataToStat(nullptr, &s), E_FAIL);
  // The cast picks the overload; a bare nullptr would fit both record types.
  EXPECT_EQ(WIN32DataToStat(&data, static_cast<_stat64*>(nullptr)), E_FAIL);
}

// The daylight-saving rule is decided once per process: each case runs in its own.
TEST(FileTimes, DaylightSavingSettingInAFixedZone) {
  struct Case {
    const char* tz;
    const char* setting;  // null: VEKDSTSETTING unset
    // The first number is the July time after conversion, 1625140800 + 3600 = 1625144400 in the
    // second row. The second is -1 because half a second before 1970 rounds down, not towards
    // zero.
    const char* expected;
  } const cases[] = {
      // 2021-07-01T12:00:00Z and 1969-12-31T23:59:59.5Z.
      {"CET-1CEST,M3.5.0,M10.5.0/3", nullptr, "1625140800 -1"},
      // Daylight saving all year: the current offset always matches, so the round trip through
      // local time gives the same second, plus the setting.
      {"AAA-1BBB,0/0,J365/25", "3600", "1625144400 -1"},
      {"AAA-1BBB,0/0,J365/25", "-60", "1625140740 -1"},
      // No daylight saving: the round trip alone.
      {"JST-9", "3600", "1625140800 -1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env{std::string("TZ=") + c.tz};
    // A setting inherited from the environment of the test run would change the null case, so it
    // is removed explicitly.
    std::vector<std::string> unset;
    if (c.setting != nullptr)
      env.push_back(std::string("VEKDSTSETTING=") + c.setting);
    else
      unset.push_back("VEKDSTSETTING");
    const vek::test::ProbeResult r = vek::test::RunProbe("file_time_probe", {"1625140800"}, env, unset);
    EXPECT_EQ(r.exitCode, 0) << c.tz << r.err;
    EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.tz << " " << (c.setting ? c.setting : "unset");
  }
}

}  // namespace
