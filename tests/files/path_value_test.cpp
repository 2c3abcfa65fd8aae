// QELSysPath as a value: copies and moves, assignment from moved-from paths, the chained-result
// rule, the thread-safe string forms, GetName, GetParent and getType.
#include <gtest/gtest.h>

#include <veksys/path.h>

#include "tests/files/path_test_support.h"

namespace {

using vek::test::TextOf;
using vek::test::Utf8;
using vek::test::Vus;

// EXPECT_EQ is used because a fatal ASSERT does not compile in a function that returns a value.
// After a failed Set the path is returned all the same and the text is in the report.
QELSysPath Path(const char16_t* text) {
  QELSysPath p;
  EXPECT_EQ(p.Set(text), S_OK) << Utf8(text);
  return p;
}

TEST(PathValue, CopiesMovesAndAssignments) {
  QELSysPath fromEmpty(Vus(u""));
  EXPECT_FALSE(fromEmpty.IsValid());
  EXPECT_EQ(fromEmpty.getType(), QELSysPathTypeUnclassified);

  QELSysPath source = Path(u"C:\\a");
  QELSysPath copy(source);
  EXPECT_TRUE(copy == source);
  QELSysPath moved(std::move(source));
  EXPECT_EQ(TextOf(moved), u"\\\\?\\C:\\a");
  // The moved-from source has no implementation object and reads as a path without text.
  EXPECT_FALSE(source.IsValid());
  EXPECT_EQ(source.GetTypeMask(), 0u);
  EXPECT_EQ(source.getType(), QELSysPathTypeUnclassified);
  // Set answers E_POINTER here, while Append and GetAsString answer E_FAIL, so callers cannot look
  // for one common code on a moved-from path.
  EXPECT_EQ(source.Set(u"C:\\b"), E_POINTER);
  EXPECT_EQ(source.Append(u"x"), E_FAIL);
  VEKUnicodeString text;
  EXPECT_EQ(source.GetAsString(text), E_FAIL);
  // A moved-from path equals an empty string but not a path that has text.
  EXPECT_TRUE(source == VEKUnicodeString());
  EXPECT_FALSE(source == moved);

  // Copy-assigning a moved-from path makes the target invalid, its text kept.
  QELSysPath target = Path(u"C:\\t");
  target = source;
  EXPECT_FALSE(target.IsValid());
  // The type mask and the text survive the assignment, so neither tells whether a path is valid.
  // IsValid has to be asked.
  EXPECT_EQ(target.GetTypeMask(), 1u);
  EXPECT_EQ(TextOf(target), u"\\\\?\\C:\\t");
  // Into a moved-from path: nothing from a moved-from source, a copy otherwise.
  QELSysPath other;
  // sink is there just to take the implementation object away from other.
  QELSysPath sink(std::move(other));
  other = source;
  EXPECT_EQ(other.GetTypeMask(), 0u);
  other = moved;
  EXPECT_EQ(TextOf(other), u"\\\\?\\C:\\a");
  // Move assignment exchanges the two.
  QELSysPath left = Path(u"C:\\l"), right = Path(u"C:\\r");
  // Because the two are exchanged, right stays usable and holds the old text of left.
  left = std::move(right);
  EXPECT_EQ(TextOf(left), u"\\\\?\\C:\\r");
  EXPECT_EQ(TextOf(right), u"\\\\?\\C:\\l");
}

TEST(PathValue, ComparisonForms) {
  const QELSysPath p = Path(u"C:\\X");
  EXPECT_TRUE(p == u"c:\\x");
  EXPECT_TRUE(p == "c:/x");
  EXPECT_TRUE(u"c:\\x" == p);
  EXPECT_TRUE("C:\\X\\" == p);
  EXPECT_TRUE(p != u"c:\\y");
  EXPECT_TRUE(p == Vus(u"C:\\x"));
  EXPECT_TRUE(p == Path(u"c:/x"));
}

TEST(PathValue, ChainedOperationsStopAtTheFirstFailure) {
  QELSysPath p = Path(u"C:\\d\\f.txt");
  HRESULT hr = E_INVALIDARG;
  // hr holds a failure before the chain starts, so both links return without touching the path and
  // the code stays E_INVALIDARG. ToString, GetName and GetParent follow the same rule and give
  // empty results.
  p.Add(Vus(u"more"), &hr).RemExtension(&hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(TextOf(p.ToString(&hr)), u"");
  EXPECT_FALSE(p.GetName(&hr).IsValid());
  EXPECT_FALSE(p.GetParent(&hr).IsValid());
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\d\\f.txt");

  hr = S_OK;
  // Traced: C:\d\f.txt loses its extension and becomes C:\d\f, then C:\d\f\sub, then
  // C:\d\f\sub\rel\x.
  p.RemExtension(&hr).Add(Vus(u"sub"), &hr).Add(Path(u"rel\\x"), &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(TextOf(p.ToString(&hr)), u"\\\\?\\C:\\d\\f\\sub\\rel\\x");
  // The first failure sticks; later links do nothing.
  p.Add(Vus(u"bad|name"), &hr).Add(Vus(u"never"), &hr);
  // The bar makes the first Add fail and leaves the path as it was. Had the second link run, the
  // text would end in \never.
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\d\\f\\sub\\rel\\x");
  QELSysPath moved = Path(u"C:\\m"), taken(std::move(moved));
  // Without this reset the E_FAIL from the chain above would still be in hr, and the check below
  // would pass without RemExtension having looked at the moved-from path.
  hr = S_OK;
  moved.RemExtension(&hr);
  EXPECT_EQ(hr, E_FAIL);
}

TEST(PathValue, NameAndParent) {
  const QELSysPath p = Path(u"\\\\?\\C:\\d\\f.txt");
  HRESULT hr = S_OK;
  QELSysPath name = p.GetName(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(TextOf(name), u"f.txt");
  EXPECT_TRUE(name.IsRelative());
  QELSysPath parent = p.GetParent(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(TextOf(parent), u"\\\\?\\C:\\d");

  const QELSysPath single = Path(u"single");
  EXPECT_EQ(TextOf(single.GetName(&hr)), u"single");
  EXPECT_EQ(hr, S_OK);
  QELSysPath none = single.GetParent(&hr);
  // S_FALSE counts as success for SUCCEEDED, so a caller has to compare with S_OK or ask IsValid
  // to learn whether there is a parent.
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_FALSE(none.IsValid());

  QELSysPath invalid;
  // hr still holds S_FALSE here. That is no failure, so the call does run and sets E_FAIL itself.
  EXPECT_FALSE(invalid.GetName(&hr).IsValid());
  EXPECT_EQ(hr, E_FAIL);
}

TEST(PathValue, TypesOfEachKind) {
  struct Case {
    const char16_t* text;
    QELSysPathType type;
    bool absolute;
  } const cases[] = {
      {u"C:\\x", QELSysPathTypeDrive, true},          {u"\\\\srv\\share", QELSysPathTypeUNC, true},
      {u"rel\\x", QELSysPathTypeRelative, false},     {u"http://h/x", QELSysPathTypeHttp, false},
      {u"https://h/x", QELSysPathTypeHttps, false},   {u"\u0001\u0002\\name", QELSysPathTypeLogical, false},
      {u"a\\b", QELSysPathTypeUnclassified, false},
  };
  // The URL kinds and the logical kind count as not absolute, just like the relative one. Note
  // that rel\x is relative while a\b stays unclassified.
  for (const Case& c : cases) {
    QELSysPath p;
    p.Set(c.text);
    EXPECT_EQ(p.getType(), c.type) << Utf8(c.text);
    EXPECT_EQ(p.IsAbsolute(), c.absolute) << Utf8(c.text);
  }
}

TEST(PathValue, ThreadSafeStringForms) {
  QELSysPath p;
  EXPECT_EQ(p.Set(VEKSysTSUnicodeString(u"C:\\d")), S_OK);
  EXPECT_EQ(p.append(VEKSysTSUnicodeString(u"f")), S_OK);
  EXPECT_EQ(p.addExtension(VEKSysTSUnicodeString(u".gz")), S_OK);
  VEKSysTSUnicodeString out(u"stale");
  EXPECT_EQ(p.getAsString(out), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.ConvertToUCChar())), u"\\\\?\\C:\\d\\f.gz");
  // The extension comes back without its dot although it was added as .gz, and removeExtension
  // below takes it without the dot too.
  EXPECT_EQ(p.getExtension(out), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.ConvertToUCChar())), u"gz");
  EXPECT_EQ(p.removeExtension(VEKSysTSUnicodeString(u"gz")), S_OK);
  VEKSysTSUnicodeString name;
  QELSysPath parent;
  EXPECT_EQ(p.split(parent, name), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name.ConvertToUCChar())), u"f");
  EXPECT_EQ(TextOf(parent), u"\\\\?\\C:\\d");
  // The outputs are replaced also after a failure.
  QELSysPath invalid;
  out = u"stale";
  EXPECT_EQ(invalid.getAsString(out), E_FAIL);
  EXPECT_EQ(out.GetLengthInChar(), 0);
  // The failed call above has already emptied out, so it is filled again. Otherwise the length
  // check would pass even if getExtension left its output alone.
  out = u"stale";
  EXPECT_EQ(invalid.getExtension(out), E_FAIL);
  EXPECT_EQ(out.GetLengthInChar(), 0);
}

}  // namespace
