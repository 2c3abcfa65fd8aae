// QELGetEnvInt's order of sources (in probe processes with environments of their own), the
// installation directory, and the heap UTF-16 helpers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <veksys/codepage.h>
#include <veksys/environ.h>
#include <veksys/unicodestring.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

// The probe's line that begins with key ("" when absent); other code may write lines of its own.
std::string ProbeLine(const std::string& out, const std::string& key) {
  // The key is compared only at the start of each line, so the same text further along a line does
  // not match. The first matching line wins.
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // A last line without a newline ends at the end of the output; start then moves past the size
    // and the loop stops.
    if (end == std::string::npos) end = out.size();
    if (out.compare(start, key.size(), key) == 0) return out.substr(start, end - start);
    start = end + 1;
  }
  return {};
}

struct LookupCase {
  const char* what;
  const char* name;
  std::vector<std::string> env;
  bool frame;
  // The number before the bar is the result when a value is asked for, the one after it the result
  // without a place for the value.
  std::string expected;  // the probe's first line
};

// The process environment comes first, then the frame lookup, and for VEKInstallPath the
// installation directory last. An empty variable does not end the search but passes it on to the
// next source. "untouched" is what the probe stores beforehand, so seeing it again proves that a
// failed lookup leaves the output alone.
TEST(EnvironLookupTest, SourcesAreAskedInOrder) {
  const char* name = "VEKProbeVariable";
  const LookupCase cases[] = {
      {"process wins", name, {"VEKProbeVariable=os"}, true, "found=1|1 value=os"},
      {"empty is absent", name, {"VEKProbeVariable="}, true, "found=1|1 value=frame:VEKProbeVariable"},
      {"frame table", name, {}, true, "found=1|1 value=frame:VEKProbeVariable"},
      {"nowhere", name, {}, false, "found=0|0 value=untouched"},
      {"empty, no frame", name, {"VEKProbeVariable="}, false, "found=0|0 value=untouched"},
      {"UTF-8 value",
       name,
       {"VEKProbeVariable=\xe6\x97\xa5\xe6\x9c\xac"},
       false,
       "found=1|1 value=\xe6\x97\xa5\xe6\x9c\xac"},
      {"not UTF-8: the bytes as given", name, {"VEKProbeVariable=a\xff\xc3z"}, false, "found=1|1 value=a\xff\xc3z"},
      {"install path set", "VEKInstallPath", {"VEKInstallPath=/opt/app"}, true, "found=1|1 value=/opt/app"},
      {"install path, frame first", "VEKInstallPath", {}, true, "found=1|1 value=frame:VEKInstallPath"},
  };
  for (const LookupCase& c : cases) {
    std::vector<std::string> args{c.name};
    if (c.frame) args.push_back("frame");
    // Each case has a process of its own, because a frame lookup once installed would otherwise
    // still answer in the cases that expect none.
    const vek::test::ProbeResult r = vek::test::RunProbe("environ_lookup_probe", args, c.env, {c.name});
    // A probe that failed has no reliable output, so this check ends the test instead of comparing
    // lines.
    ASSERT_EQ(r.exitCode, 0) << c.what << r.err;
    EXPECT_EQ(ProbeLine(r.out, "found="), c.expected) << c.what;
    // The UTF-8 form the library's own readers use answers the same bytes.
    EXPECT_EQ(ProbeLine(r.out, "utf8same="), "utf8same=1") << c.what;
  }
}

// With neither a variable nor a frame lookup, the name is still found. The expected path is taken
// from the probe's own install line, so both texts come from the same process.
TEST(EnvironLookupTest, InstallPathIsTheFallbackOfVEKInstallPath) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("environ_lookup_probe", {"VEKInstallPath"}, {}, {"VEKInstallPath"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string install = ProbeLine(r.out, "install=").substr(std::strlen("install="));
  // Two empty paths would compare equal below, so an empty one is ruled out first.
  ASSERT_FALSE(install.empty());
  EXPECT_EQ(ProbeLine(r.out, "found="), "found=1|1 value=" + install);
  EXPECT_EQ(ProbeLine(r.out, "utf8same="), "utf8same=1");
}

// Both the full lookup and the one that asks only the operating system report false, and the
// single check at the end covers the output of both.
TEST(EnvironLookupTest, NullNameIsNotFound) {
  VEKUnicodeString value("kept");
  EXPECT_FALSE(QELGetEnvInt(nullptr, &value));
  EXPECT_FALSE(_QELGetEnvironmentVariableFromOS(nullptr, value));
  EXPECT_TRUE(value == "kept");
}

TEST(InstallPathTest, LibraryPathWithoutItsLastThreeComponents) {
  Dl_info info{};
  // dladdr gives the file of the loaded object that contains this function, which ties the
  // expected path to the library really in use.
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&QELGetMainInstallPath), &info), 0);
  const std::filesystem::path library = std::filesystem::absolute(info.dli_fname);
  // For example, /opt/app/lib/x64/libv.so loses the file name, x64 and lib and leaves /opt/app,
  // which then becomes C:\opt\app.
  std::string expected = library.parent_path().parent_path().parent_path().string();
  // In Windows form, through the default drive table (C: is /).
  for (char& c : expected)
    if (c == '/') c = '\\';
  expected = "C:" + expected;
  // The std::string compares the characters here, while the next check compares the two addresses.
  EXPECT_EQ(std::string(QELGetMainInstallPath()), expected);
  EXPECT_EQ(QELGetMainInstallPath(), QELGetMainInstallPath());  // one text for the process
}

// The conversions follow the environment's code page, so checks with fixed UTF-8 bytes hold only
// when this is true.
bool EnvironmentIsUtf8() { return QELSysCodePage::GetEnvConverter().IsUTF8(); }

TEST(WideStringTest, CjkRoundTrip) {
  if (!EnvironmentIsUtf8()) GTEST_SKIP() << "environment code page is not UTF-8";
  // Three UTF-8 bytes per unit: more than twice the units.
  const char16_t wide[] = u"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8";
  const char utf8[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88";
  char* text = nullptr;
  // Seven units become 21 bytes, and the returned length leaves out the NUL. The function
  // allocates the buffer and the caller frees it.
  ASSERT_EQ(QXwstrTostr(wide, text), std::strlen(utf8));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, utf8);
  char16_t* back = nullptr;
  EXPECT_EQ(QXstrTowstr(text, back), 7u);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::u16string(back), std::u16string(wide));
  std::free(text);
  std::free(back);

  // A character outside the basic plane: a surrogate pair of two units, four bytes.
  char* pair = nullptr;
  // One byte for the letter and four for the pair make 5. Converting the two halves separately
  // would give three bytes each, 7 in all.
  EXPECT_EQ(QXwstrTostr(u"a\U0001F600", pair), 5u);
  EXPECT_STREQ(pair, "a\xf0\x9f\x98\x80");
  std::free(pair);
}

TEST(WideStringTest, EmptyAndNullInputs) {
  // The pointer starts as a non-null marker that is never dereferenced, so the null below must
  // have been written by the call. Null and empty input both return 0; only the pointer tells them
  // apart, being null for the first and an allocated empty string for the second.
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(QXwstrTostr(nullptr, text), 0u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(QXwstrTostr(u"", text), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  std::free(text);

  char16_t* wide = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(QXstrTowstr(nullptr, wide), 0u);
  EXPECT_EQ(wide, nullptr);
  EXPECT_EQ(QXstrTowstr("", wide), 0u);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[0], u'\0');
  std::free(wide);

  EXPECT_EQ(QXwstrdup(nullptr), nullptr);
}

// A null on one side counts as an empty string, and the result is a new block that the caller
// frees.
TEST(WideStringTest, AppendAndDuplicate) {
  struct Case {
    const char16_t* first;
    const char16_t* second;
    const char16_t* expected;
  } const wideCases[] = {
      {u"ab", u"cd", u"abcd"}, {u"", u"cd", u"cd"},     {u"ab", u"", u"ab"},
      {nullptr, u"cd", u"cd"}, {u"ab", nullptr, u"ab"},
  };
  for (const Case& c : wideCases) {
    char16_t* joined = QXwstrappend(c.first, c.second);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::u16string(joined), std::u16string(c.expected));
    std::free(joined);
  }

  struct NarrowCase {
    // The type of the second argument selects the overload, so the null in this table tests the
    // narrow form and the one above the wide form.
    const char16_t* wide;
    const char* narrow;
    const char16_t* expected;
  } const narrowCases[] = {
      {u"path\\", "file.txt", u"path\\file.txt"},
      {u"x", "", u"x"},
      {u"x", nullptr, u"x"},
      {nullptr, "y", u"y"},
  };
  for (const NarrowCase& c : narrowCases) {
    char16_t* joined = QXwstrappend(c.wide, c.narrow);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::u16string(joined), std::u16string(c.expected));
    std::free(joined);
  }
  if (EnvironmentIsUtf8()) {
    // The five narrow bytes are a two-byte and a three-byte character, so they add two units to
    // the one already there.
    char16_t* joined = QXwstrappend(u"\u00e9", "\xc3\xa9\xe6\x97\xa5");
    EXPECT_EQ(std::u16string(joined), u"\u00e9\u00e9\u65e5");
    std::free(joined);
  }

  const char16_t original[] = u"copy \u00e9";
  char16_t* copy = QXwstrdup(original);
  ASSERT_NE(copy, nullptr);
  // The copy must have an address of its own, since it is freed below while the original is a
  // local array.
  EXPECT_NE(copy, original);
  EXPECT_EQ(std::u16string(copy), std::u16string(original));
  std::free(copy);
}

}  // namespace
