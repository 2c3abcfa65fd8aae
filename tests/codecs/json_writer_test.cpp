// The JSON writer: the compact and pretty forms, numbers, texts written as stored, appending to the
// output, indentation, and failures that keep the separators.
#include <veksys/json.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "tests/codecs/json_test_support.h"
#include "tests/support/locale_fixture.h"

using vek::test::Narrow;
using vek::test::Written;

namespace {

// {"a":1,"b":[true,null]}
QELSysJSONObject WorkedExample() {
  QELSysJSONObject o;
  o.Add(QELSysJSONPair("a", 1));
  QELSysJSONArray b;
  QELSysJSONValue t;
  t.Set(true);
  // Add takes t as an element of b, and the unset value added next supplies the null of the
  // expected text.
  b.Add(t);
  b.Add(QELSysJSONValue());
  QELSysJSONValue list;
  // b is given up here and list on the next line, so neither may be used again in this function.
  list.Set(std::move(b));
  o.Add(QELSysJSONPair("b", std::move(list)));
  return o;
}

template <class T>
std::string Number(T n) {
  QELSysJSONValue v;
  v.Set(n);
  return Written(v, true);
}

}  // namespace

TEST(JSONWriter, WorkedExampleCompactThenPretty) {
  QELSysJSONObject o = WorkedExample();
  EXPECT_EQ(Written(o, true), "{\"a\":1,\"b\":[true,null]}");
  EXPECT_EQ(Written(o, false), "{\n\t\"a\":1,\n\t\"b\":[\n\t\ttrue,\n\t\tnull\n\t]\n}");
  // Repeating the compact call shows that the pretty one changed nothing in the object.
  EXPECT_EQ(Written(o, true), "{\"a\":1,\"b\":[true,null]}");

  QELSysJSONValue v;
  v.Set(o);
  // The value passes the writing on to the object it holds and starts at the same depth, so no
  // extra tab appears.
  EXPECT_EQ(Written(v, false), "{\n\t\"a\":1,\n\t\"b\":[\n\t\ttrue,\n\t\tnull\n\t]\n}");
  VEKUnicodeString viaStringify;
  // Stringify takes the same compact flag and indentation as SaveAsJSON and must give the same
  // text.
  EXPECT_EQ(o.Stringify(viaStringify, true, VEKUnicodeString()), S_OK);
  EXPECT_EQ(Narrow(viaStringify), "{\"a\":1,\"b\":[true,null]}");
}

TEST(JSONWriter, EmptyContainers) {
  QELSysJSONArray a;
  QELSysJSONObject o;
  EXPECT_EQ(Written(a, true), "[]");
  // An empty array still gets its opening line break, one tab and the closing line break. Only the
  // compact form shortens to "[]".
  EXPECT_EQ(Written(a, false), "[\n\t\n]");
  EXPECT_EQ(Written(o, true), "{}");
  EXPECT_EQ(Written(o, false), "{\n\t\n}");
}

TEST(JSONWriter, Numbers) {
  EXPECT_EQ(Number(3), "3");
  EXPECT_EQ(Number(-5), "-5");
  // Negating this value overflows, since the largest positive one is 9223372036854775807, so its
  // digits need a path that never forms the positive number in the signed type.
  EXPECT_EQ(Number(std::numeric_limits<__int64>::min()), "-9223372036854775808");
  // Seventeen significant digits identify a double exactly, which is why 0.1 shows its tail. Texts
  // without a full stop or an e gain ".0", so -0.0 keeps both its sign and its fraction as "-0.0".
  struct Case {
    double value;
    const char* text;
  } cases[] = {{3.0, "3.0"},
               {-5.0, "-5.0"},
               {2.5, "2.5"},
               {1e20, "1e+20"},
               {0.1, "0.10000000000000001"},
               {-0.0, "-0.0"},
               {1e-7, "9.9999999999999995e-08"},
               {123456789012345678.0, "1.2345678901234568e+17"},
               {std::numeric_limits<double>::infinity(), "inf.0"},
               {-std::numeric_limits<double>::infinity(), "-inf.0"},
               {std::numeric_limits<double>::quiet_NaN(), "nan.0"}};
  for (const Case& c : cases) EXPECT_EQ(Number(c.value), c.text) << c.text;
}

// A German locale, built with localedef when the system has none.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    // This call changes nothing and returns the name in force. The string keeps its own copy, as
    // the next setlocale may reuse that memory.
    m_previous = std::setlocale(LC_ALL, nullptr);
    // On failure setlocale returns null and leaves the locale as it was, so the generated locale
    // can be tried next.
    m_switched = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!m_switched) {
      // This records the attempt and not its success, so a failed Ensure is undone too.
      m_generated = true;
      m_switched = vek::test::GeneratedLocales::Ensure({"de_DE"}) && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
  }
  ~DecimalCommaLocale() {
    // The locale goes back first, and only then is the set-up for generated locales removed.
    std::setlocale(LC_ALL, m_previous.c_str());
    if (m_generated) vek::test::GeneratedLocales::Unset();
  }
  // localeconv reports the separator in force, so a locale that loads but uses a full stop does
  // not count as switched.
  bool Switched() const { return m_switched && std::localeconv()->decimal_point[0] == ','; }

 private:
  std::string m_previous;
  bool m_switched = false;
  bool m_generated = false;
};

TEST(JSONWriter, NumbersIgnoreADecimalCommaLocale) {
  // The object must live until the end of the test, as its destructor ends the comma locale for
  // the tests that follow.
  DecimalCommaLocale locale;
  if (!locale.Switched()) GTEST_SKIP() << "no locale with a decimal comma can be had";
  EXPECT_EQ(Number(2.5), "2.5");
  // The added ".0" must hold a full stop here too, whatever the locale's own separator is.
  EXPECT_EQ(Number(-5.0), "-5.0");
}

TEST(JSONWriter, AppendsToTheOutput) {
  QELSysJSONObject o = WorkedExample();
  VEKUnicodeString out("prefix ");
  // The output parameter is added to and not replaced, so a caller who wants only the JSON must
  // pass an empty string.
  EXPECT_EQ(o.SaveAsJSON(out, true, VEKUnicodeString()), S_OK);
  EXPECT_EQ(o.SaveAsJSON(out, true, VEKUnicodeString()), S_OK);
  EXPECT_EQ(Narrow(out), "prefix {\"a\":1,\"b\":[true,null]}{\"a\":1,\"b\":[true,null]}");

  VEKUnicodeString wide = vek::test::Wide(u"\u00E9:");
  QELSysJSONValue v;
  v.Set(1);
  // The digit joins text that already holds a character outside ASCII, and the units before it
  // must stay as they were.
  EXPECT_EQ(v.SaveAsJSON(wide, false, VEKUnicodeString()), S_OK);
  EXPECT_EQ(vek::test::Units(wide), u"\u00E9:1");
}

TEST(JSONWriter, TextsAndKeysAreWrittenAsStored) {
  QELSysJSONObject o;
  // With true the backslashes are put in when the pair is made, so they are part of the stored
  // text and the writer copies them as they are.
  o.Add(QELSysJSONPair("esc", "say \"hi\"", true));
  o.Add(QELSysJSONPair("raw", "say \"hi\""));
  o.Add(QELSysJSONPair("k\"ey", 1));
  EXPECT_EQ(Written(o, true), R"({"esc":"say \"hi\"","raw":"say "hi"","k"ey":1})");

  // UTF-16 text keeps every unit, lone surrogates included.
  QELSysJSONValue v;
  v.Set(vek::test::Wide(u"\u4E2D\xD800x"));
  VEKUnicodeString out;
  // The writer adds one quote on each side and passes the units between them through without
  // checking the surrogates.
  EXPECT_EQ(v.SaveAsJSON(out, true, VEKUnicodeString()), S_OK);
  EXPECT_EQ(vek::test::Units(out), std::u16string(u"\"\u4E2D\xD800x\""));
}

TEST(JSONWriter, IndentationBeginsEachLine) {
  QELSysJSONArray a;
  a.Add(QELSysJSONValue());
  QELSysJSONArray nested;
  nested.Add(QELSysJSONValue());
  QELSysJSONValue holder;
  holder.Set(std::move(nested));
  a.Add(holder);
  VEKUnicodeString out;
  // The prefix differs from the tabs on purpose: with tabs alone, losing the first character looks
  // the same as going up one level. Here " \t\t" closes the nested array and " \t" the outer one.
  EXPECT_EQ(a.SaveAsJSON(out, false, VEKUnicodeString("  ")), S_OK);
  // Each closing line is the elements' indentation without its first character.
  EXPECT_EQ(Narrow(out), "[\n  \tnull,\n  \t[\n  \t\tnull\n \t\t]\n \t]");

  QELSysJSONPair p("k", holder);
  VEKUnicodeString pairOut;
  // No prefix comes before the key, as the pair continues a line its caller has begun.
  EXPECT_EQ(p.SaveAsJSON(pairOut, false, VEKUnicodeString("\t")), S_OK);
  EXPECT_EQ(Narrow(pairOut), "\"k\":[\n\t\tnull\n\t]");
}

TEST(JSONWriter, FailedElementsLeaveTheirSeparators) {
  QELSysJSONValue broken;
  broken.Set(QELSysJSONArray());
  // After the move, broken still calls itself an array but has no storage behind it. Its copies in
  // the array and the object below fail in the same way.
  QELSysJSONArray stolen(std::move(broken.ToArray()));  // type 6 without storage

  QELSysJSONArray a;
  QELSysJSONValue one;
  one.Set(1);
  a.Add(one);
  a.Add(broken);
  a.Add(one);
  // The empty place between the two commas is where the failed element would be. The last 1 shows
  // that writing went on after the failure.
  EXPECT_EQ(Written(a, true, E_FAIL), "[1,,1]");
  EXPECT_EQ(Written(a, false, E_FAIL), "[\n\t1,\n\t,\n\t1\n]");
  // Written alone, the value returns its own error and adds no text at all.
  EXPECT_EQ(Written(broken, true, E_POINTER), "");

  QELSysJSONObject o;
  o.Add(QELSysJSONPair("x", broken));
  o.Add(QELSysJSONPair("y", one));
  // Only the value of "x" is missing, and the pair after it is complete.
  EXPECT_EQ(Written(o, true, E_FAIL), R"({"x":,"y":1})");
}
