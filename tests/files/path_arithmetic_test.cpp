// Path arithmetic: joining components, the extension operations, the cuts and the base name.
#include <gtest/gtest.h>

#include <veksys/path.h>

#include <string>

#include "tests/files/path_test_support.h"

namespace {

using vek::test::TextOf;
using vek::test::Utf8;
using vek::test::Vus;

QELSysPathImpl Built(const char16_t* text) {
  QELSysPathImpl p;
  EXPECT_EQ(p.BuildFromWCHAR(text), S_OK) << Utf8(text);
  return p;
}

// Slashes become backslashes, a trailing one is dropped, and ".." steps back: C:\x\dir with ..\y
// gives C:\x\y. On \\srv\share the two steps back stop at the share, so the result is
// \\srv\share\other.
TEST(PathAppend, JoinsAndCanonicalises) {
  struct Case {
    const char16_t* path;
    const char16_t* component;
    HRESULT hr;
    const char16_t* text;
    // The mask is checked after refused joins too, where it must still describe the old text.
    uint32_t mask;
  } const cases[] = {
      {u"C:\\x", u"dir/sub/", S_OK, u"\\\\?\\C:\\x\\dir\\sub", 0x10A},
      {u"C:\\x\\dir", u"..\\y", S_OK, u"\\\\?\\C:\\x\\y", 0x10A},
      {u"C:\\x", u".", S_OK, u"\\\\?\\C:\\x", 0x10A},
      {u"C:\\x", u"", S_OK, u"\\\\?\\C:\\x", 0x10A},
      {u"C:\\", u"x", S_OK, u"\\\\?\\C:\\x", 0x10A},
      {u"C:\\x", u"/lead", S_OK, u"\\\\?\\C:\\x\\lead", 0x10A},
      {u"C:\\x", u"a:b", E_FAIL, u"\\\\?\\C:\\x", 0x10A},
      {u"C:\\x", u"C:\\x", E_FAIL, u"\\\\?\\C:\\x", 0x10A},
      {u"C:\\x", u"q?", E_FAIL, u"\\\\?\\C:\\x", 0x10A},
      {u"http://h/a", u"b", S_OK, u"http://h/a/b", 32},
      {u"http://h/a", u"b?q=1", E_FAIL, u"http://h/a", 32},
      {u"ab\\c", u"d/e", S_OK, u"ab\\c\\d\\e", 0x104},
      {u"\\\\srv\\share", u"..\\..\\other", S_OK, u"\\\\?\\UNC\\srv\\share\\other", 0x112},
  };
  for (const Case& c : cases) {
    QELSysPathImpl p = Built(c.path);
    EXPECT_EQ(p.append(c.component), c.hr) << Utf8(c.path) << " + " << Utf8(c.component);
    EXPECT_EQ(TextOf(p), c.text) << Utf8(c.path) << " + " << Utf8(c.component);
    EXPECT_EQ(p.getTypeMask(), c.mask) << Utf8(c.path) << " + " << Utf8(c.component);
  }
}

TEST(PathAppend, OtherFormsAndRefusals) {
  QELSysPathImpl none;
  EXPECT_EQ(none.append(u"x"), E_FAIL);
  EXPECT_EQ(none.append("x"), E_FAIL);
  EXPECT_EQ(none.append(static_cast<const char*>(nullptr)), E_INVALIDARG);  // the UTF-8 form tests its text first
  QELSysPathImpl p = Built(u"C:\\x");
  EXPECT_EQ(p.append("d\xC3\xA9"), S_OK);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\x\\d\u00E9");
  // The byte 0xC3 opens a two-byte UTF-8 sequence whose second byte is absent, so the conversion
  // fails before anything is joined; the next text check shows no trace of it.
  EXPECT_EQ(p.append("\xC3"), E_INVALIDARG);
  EXPECT_EQ(p.append(Vus(u"v")), S_OK);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\x\\d\u00E9\\v");
  QELSysPath relative, absolute, moved;
  ASSERT_EQ(relative.Set(u"r1\\r2"), S_OK);
  ASSERT_EQ(absolute.Set(u"D:\\abs"), S_OK);
  EXPECT_EQ(p.append(relative), S_OK);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\x\\d\u00E9\\v\\r1\\r2");
  // Only a relative path can be joined; one with its own drive is refused.
  EXPECT_EQ(p.append(absolute), E_FAIL);
  QELSysPath taken(std::move(moved));
  EXPECT_EQ(p.append(moved), E_FAIL);
  // An invalid path joins, then fails at canonicalisation.
  QELSysPathImpl invalid = Built(u"C:\\x");
  invalid.SetInvalid();
  EXPECT_EQ(invalid.append(u"y"), E_FAIL);
  // The joined text stays although the call failed, unlike the refused components in the table
  // above.
  EXPECT_EQ(TextOf(invalid), u"\\\\?\\C:\\x\\y");
}

TEST(PathAppend, APathJoinsItself) {
  QELSysPath p;
  ASSERT_EQ(p.Set(u"ab\\cd"), S_OK);
  // Source and target are the same object, so the text being added must survive the growth of the
  // path that holds it.
  EXPECT_EQ(p.Append(p), S_OK);
  EXPECT_EQ(TextOf(p), u"ab\\cd\\ab\\cd");
}

TEST(PathAppend, LengthSumsPastTheFieldFailUnchanged) {
  QELSysPathImpl url;
  // The URL has 9 + 65,000 = 65,009 units. A separator or dot and 600 more would make 65,610, past
  // the limit of 65,535.
  const std::u16string longUrl = u"http://h/" + std::u16string(65000, u'q');
  ASSERT_EQ(url.BuildFromWCHAR(longUrl.c_str()), S_OK);
  const std::u16string part(600, u'z');
  EXPECT_EQ(url.append(part.c_str()), E_FAIL);
  EXPECT_EQ(TextOf(url), longUrl);
  EXPECT_EQ(url.addExtension(part.c_str()), E_FAIL);
  EXPECT_EQ(TextOf(url), longUrl);
  EXPECT_EQ(url.addExtension(u"ok"), S_OK);
  // The dot and two letters add three units, so the refused calls before did not harm the path.
  EXPECT_EQ(url.getLength(), longUrl.size() + 3);
}

// The joined text must fit the 16-bit length field: a join reaching 65,535 units passes, one
// reaching 65,536 fails and leaves the text as it was. Drive paths and URLs alike.
TEST(PathAppend, JoinsUpToTheLengthField) {
  // A drive path grows by joins of components short enough to be measured and kept.
  const auto driveOf = [](size_t units) {
    // The canonical start has 8 units and each join adds 251. For a target of 65,534 the loop
    // stops after 261 joins at 65,519 units, which leaves 14 for the last component and 1 for its
    // separator.
    QELSysPathImpl p = Built(u"C:\\x");
    const std::u16string component(250, u'c');
    while (size_t(p.getLength()) + 1 + 251 < units) EXPECT_EQ(p.append(component.c_str()), S_OK);
    return p;
  };
  const auto urlOf = [](size_t units) {
    QELSysPathImpl p = Built((u"http://h/" + std::u16string(units - 9 - 300, u'q')).c_str());
    return p;
  };
  for (const size_t target : {size_t(65534), size_t(65535), size_t(65536)}) {
    for (const bool url : {false, true}) {
      SCOPED_TRACE(std::to_string(target) + (url ? " url" : " drive"));
      QELSysPathImpl p = url ? urlOf(target) : driveOf(target);
      const size_t before = p.getLength();
      // This guards the unsigned subtraction below, which would wrap if no room were left for a
      // separator and at least one unit.
      ASSERT_LT(before + 1, target);
      // One unit is kept back for the separator that append inserts.
      const std::u16string last(target - before - 1, u'z');
      const std::u16string text = TextOf(p);
      if (target <= 65535) {
        EXPECT_EQ(p.append(last.c_str()), S_OK);
        EXPECT_EQ(p.getLength(), target);
      } else {
        EXPECT_EQ(p.append(last.c_str()), E_FAIL);
        EXPECT_EQ(TextOf(p), text);
      }
    }
  }
}

TEST(PathExtension, AddGetRemove) {
  QELSysPathImpl p = Built(u"C:\\f");
  EXPECT_EQ(p.addExtension(u"txt"), S_OK);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\f.txt");
  p = Built(u"C:\\f");
  EXPECT_EQ(p.addExtension(".txt"), S_OK);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\f.txt");
  p = Built(u"C:\\f");
  // The string-object form adds the text as it stands, without a dot, whereas the literal forms
  // supply a dot when there is none.
  EXPECT_EQ(p.addExtension(Vus(u"txt")), S_OK);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\ftxt");
  p = Built(u"C:\\f");
  EXPECT_EQ(p.addExtension(u""), S_OK);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\f.");
  // An empty string object is refused, while the empty literal above added a lone dot.
  EXPECT_EQ(p.addExtension(Vus(u"")), E_FAIL);
  EXPECT_EQ(p.addExtension(static_cast<const char16_t*>(nullptr)), E_FAIL);
  EXPECT_EQ(p.addExtension("\xFF"), E_INVALIDARG);
  QELSysPathImpl root = Built(u"C:\\");
  // A drive root has no name that could take an extension.
  EXPECT_EQ(root.addExtension(u"txt"), E_FAIL);

  // Only a dot in the last component counts, and it needs text after it. A leading dot is refused
  // when it starts the whole path, as in .profile, but accepted after a directory, as in
  // dd\.profile.
  struct GetCase {
    const char16_t* path;
    HRESULT hr;
    const char16_t* extension;
  } const gets[] = {
      {u"C:\\d.x\\f", E_FAIL, u""},          {u"C:\\f.tar.gz", S_OK, u"gz"},
      {u"C:\\f.", E_FAIL, u""},              {u".profile", E_FAIL, u""},
      {u"dd\\.profile", S_OK, u"profile"},    {u"f.txt", S_OK, u"txt"},
      {u"http://h/a.b/c", E_FAIL, u""},      {u"http://h/a/c.d", S_OK, u"d"},
      {u"\\\\srv\\share\\f.x", S_OK, u"x"},
  };
  for (const GetCase& c : gets) {
    QELSysPathImpl q = Built(c.path);
    VEKUnicodeString out;
    EXPECT_EQ(q.getExtension(out), c.hr) << Utf8(c.path);
    EXPECT_EQ(TextOf(out), c.extension) << Utf8(c.path);
  }

  // A given extension matches with or without its dot, in exact case, and may span several dots:
  // tar.gz takes f.tar.gz down to f. Removal fails where no name would be left, as for C:\.gz.
  struct RemoveCase {
    const char16_t* path;
    const char16_t* extension;  // null: the extension-less form
    HRESULT hr;
    const char16_t* text;
  } const removes[] = {
      {u"C:\\f.tar.gz", nullptr, S_OK, u"\\\\?\\C:\\f.tar"},
      {u"C:\\.profile", nullptr, E_FAIL, u"\\\\?\\C:\\.profile"},
      {u"C:\\d.x\\f", nullptr, E_FAIL, u"\\\\?\\C:\\d.x\\f"},
      {u"..x", nullptr, E_FAIL, u"..x"},
      {u"f.txt", nullptr, S_OK, u"f"},
      {u"C:\\f.tar.gz", u"gz", S_OK, u"\\\\?\\C:\\f.tar"},
      {u"C:\\f.tar.gz", u".gz", S_OK, u"\\\\?\\C:\\f.tar"},
      {u"C:\\f.tar.gz", u"GZ", E_FAIL, u"\\\\?\\C:\\f.tar.gz"},
      {u"C:\\f.tar.gz", u"tar.gz", S_OK, u"\\\\?\\C:\\f"},
      {u"C:\\.gz", u"gz", E_FAIL, u"\\\\?\\C:\\.gz"},
      {u"f.txt", u"txt", S_OK, u"f"},
      {u"C:\\", u"gz", E_FAIL, u"\\\\?\\C:\\"},
  };
  for (const RemoveCase& c : removes) {
    QELSysPathImpl q = Built(c.path);
    const HRESULT hr = c.extension != nullptr ? q.removeExtension(Vus(c.extension)) : q.removeExtension();
    EXPECT_EQ(hr, c.hr) << Utf8(c.path);
    EXPECT_EQ(TextOf(q), c.text) << Utf8(c.path);
  }
}

TEST(PathSplit, CutsAtTheLastSeparator) {
  struct Case {
    const char16_t* path;
    HRESULT hr;
    const char16_t* parent;  // null: the parent stays without text
    const char16_t* name;
  } const cases[] = {
      {u"C:\\dir\\f.txt", S_OK, u"\\\\?\\C:\\dir", u"f.txt"},
      {u"C:\\f.txt", S_OK, u"\\\\?\\C:\\", u"f.txt"},
      {u"\\\\?\\UNC\\srv\\share", S_OK, u"\\\\?\\UNC\\srv", u"share"},
      {u"\\\\?\\UNC\\srv", S_FALSE, nullptr, u"\\\\?\\UNC\\srv"},
      {u"dir\\f", S_OK, u"dir", u"f"},
      {u"single", S_FALSE, nullptr, u"single"},
      {u"http://h/a", S_OK, u"http://h", u"a"},
      {u"http://h", S_FALSE, nullptr, u"http://h"},
  };
  for (const Case& c : cases) {
    QELSysPathImpl p = Built(c.path);
    QELSysPath parent;
    VEKUnicodeString name;
    EXPECT_EQ(p.split(parent, name), c.hr) << Utf8(c.path);
    EXPECT_EQ(TextOf(name), c.name) << Utf8(c.path);
    if (c.parent != nullptr) {
      EXPECT_EQ(TextOf(parent), c.parent) << Utf8(c.path);
      EXPECT_TRUE(parent.IsValid()) << Utf8(c.path);
    } else {
      EXPECT_EQ(parent.getType(), QELSysPathTypeUnclassified) << Utf8(c.path);
    }
  }
  // The drive root that a cut gives is a valid, canonical root.
  QELSysPathImpl p = Built(u"C:\\f.txt"), parent;
  VEKUnicodeString name;
  ASSERT_EQ(p.split(parent, name), S_OK);
  EXPECT_EQ(parent.getTypeMask(), 0x10Au);
  EXPECT_EQ(parent.getLength(), 7);
  // A path cut into itself.
  ASSERT_EQ(p.split(p, name), S_OK);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\");
  EXPECT_EQ(TextOf(name), u"f.txt");
  QELSysPathImpl invalid;
  // A path without text gives a real failure, unlike the S_FALSE of a path that has no separator
  // to cut at.
  EXPECT_EQ(invalid.split(parent, name), E_FAIL);
}

TEST(PathSplit, FourPartsAndTheBaseName) {
  QELSysPathImpl p = Built(u"C:\\a\\b\\f.tar.gz");
  QELSysPath upper;
  VEKUnicodeString directory, stem, extension;
  // The stem ends at the last dot, so f.tar.gz gives f.tar and gz, and the directory is just the
  // component above the file.
  ASSERT_EQ(p.split(upper, directory, stem, extension), S_OK);
  EXPECT_EQ(TextOf(upper), u"\\\\?\\C:\\a");
  EXPECT_EQ(TextOf(directory), u"b");
  EXPECT_EQ(TextOf(stem), u"f.tar");
  EXPECT_EQ(TextOf(extension), u"gz");
  QELSysPathImpl single = Built(u"f.txt");
  // This path has an extension but no directory part, so it cannot fill the four outputs.
  EXPECT_EQ(single.split(upper, directory, stem, extension), E_FAIL);

  // A base name needs both a separator and an extension: C:\d\f lacks the extension and f.txt the
  // separator.
  struct Case {
    const char16_t* path;
    HRESULT hr;
    const char16_t* base;
  } const cases[] = {
      {u"C:\\d\\f.txt", S_OK, u"f.txt"},
      {u"C:\\f.txt", S_OK, u"f.txt"},
      {u"C:\\d\\f", E_FAIL, u""},
      {u"f.txt", E_FAIL, u""},
  };
  for (const Case& c : cases) {
    QELSysPath path;
    ASSERT_EQ(path.Set(c.path), S_OK);
    // The old text shows that a failed call empties the output and does not leave it as it was.
    VEKUnicodeString base = Vus(u"stale");
    EXPECT_EQ(QELSysPathBaseName(path, base), c.hr) << Utf8(c.path);
    EXPECT_EQ(TextOf(base), c.base) << Utf8(c.path);
  }
}

}  // namespace
