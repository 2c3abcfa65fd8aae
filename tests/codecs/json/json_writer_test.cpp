// The JSON writer: the compact and pretty forms, numbers, texts written as stored, appending to the
// output, indentation, and failures that keep the separators.
#include <veksys/json.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
#include <cmath>
#include <limits>
#include <string>

#include "tests/codecs/json/json_test_support.h"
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
  // The bool goes in through Set, so the element is written as true and not as a number.
  t.Set(true);
  b.Add(t);
  // A value that has never been set is written as null.
  b.Add(QELSysJSONValue());
  QELSysJSONValue list;
  // The array moves into the value and the value then moves into the pair, so b and list must not
  // be read again after this.
  list.Set(std::move(b));
  o.Add(QELSysJSONPair("b", std::move(list)));
  return o;
}

// The argument's type picks the Set overload, so Number(3) stores an integer and gives "3", while
// Number(3.0) stores a double and gives "3.0".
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
  // The compact form is asked for again after the pretty one: writing must leave the object as it
  // was, with no layout carried over to the next call.
  EXPECT_EQ(Written(o, true), "{\"a\":1,\"b\":[true,null]}");

  // Wrapping the object in a value must not add a level, so the tabs are the same as for the bare
  // object.
  QELSysJSONValue v;
  v.Set(o);
  EXPECT_EQ(Written(v, false), "{\n\t\"a\":1,\n\t\"b\":[\n\t\ttrue,\n\t\tnull\n\t]\n}");
  VEKUnicodeString viaStringify;
  EXPECT_EQ(o.Stringify(viaStringify, true, VEKUnicodeString()), S_OK);
  EXPECT_EQ(Narrow(viaStringify), "{\"a\":1,\"b\":[true,null]}");
}

TEST(JSONWriter, EmptyContainers) {
  QELSysJSONArray a;
  QELSysJSONObject o;
  EXPECT_EQ(Written(a, true), "[]");
  // The line break and tab for a first element are written even with no element, then the line
  // break before the closing bracket. That leaves a line holding one tab.
  EXPECT_EQ(Written(a, false), "[\n\t\n]");
  EXPECT_EQ(Written(o, true), "{}");
  EXPECT_EQ(Written(o, false), "{\n\t\n}");
}

TEST(JSONWriter, Numbers) {
  EXPECT_EQ(Number(3), "3");
  EXPECT_EQ(Number(-5), "-5");
  // The magnitude of this value, 2^63, does not fit in a signed 64-bit integer, so a writer that
  // negated first and then printed the digits would overflow.
  EXPECT_EQ(Number(std::numeric_limits<__int64>::min()), "-9223372036854775808");
  // A text with neither a full stop nor an e gets ".0", so a double stays distinct from an
  // integer: 3.0 prints as "3" and becomes "3.0", while "1e+20" is left alone. Infinity and NaN
  // pass through the same step, hence "inf.0" and "nan.0".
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

// Doubles are written as printf's "%.17g" (".0" added to a text without a full stop or an e), bit
// for bit: random values across the exponents where the text changes form, and exact ties of the
// 18th digit, which go to the even 17th.
TEST(JSONWriter, DoublesMatchPrintfSeventeenDigits) {
  auto expected = [](double d) {
    char buffer[64];
    // The longest text has 24 characters, such as a sign, 17 digits, a point and "e-308", so 64
    // bytes suffice. snprintf takes its decimal point from the current locale, so this reference
    // holds only while that point is a full stop.
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    std::string text = buffer;
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
  };
  // The seed is fixed, so each run tests the same doubles and a failure can be repeated.
  std::mt19937_64 random(20261227);
  // "%.17g" changes to the exponent form below 1e-4 and from 1e17 up, so these values sit on both
  // sides of the two limits. The smallest denormal and the largest double mark the ends of the
  // range.
  std::vector<double> values = {1e-4, -1e-4, 9.9999999999999991e-05, 0.00010000000000000001, 1e16, 1e17,
                                9.9999999999999984e+16, 99999999999999999.0, 9.9999999999999998e-5,
                                0.99999999999999994, 9.9999999999999982, 4503599627370495.5,
                                1125899906842624.25, 1125899906842624.75, 562949953421312.125,
                                std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
  for (int e2 = -20; e2 <= 60; ++e2)
    for (int i = 0; i < 400; ++i) {
      // The double is put together from its bits: the exponent with its bias of 1023 from bit 52
      // up, 52 random fraction bits, and the sign bit for even i. With e2 0 the magnitude lies in
      // [1, 2).
      const uint64_t bits = (uint64_t(e2 + 1023) << 52) | (random() & ((uint64_t(1) << 52) - 1)) |
                            (i % 2 == 0 ? uint64_t(1) << 63 : 0);
      double d;
      // Copying the bytes keeps the bit pattern, where a conversion from uint64_t would give the
      // integer's numeric value.
      std::memcpy(&d, &bits, sizeof d);
      values.push_back(d);
    }
  for (int i = 0; i < 2000; ++i) {
    // Quarters above 2^50 and eighths above 2^49 end in a 5 at the 18th digit.
    const double base = std::ldexp(1.0, 50) + double(random() % (uint64_t(1) << 50));
    // Doubles in [2^50, 2^51) are 0.25 apart, so both sums are exact. They have 16 digits before
    // the point: 1125899906842624.25 is a tie that goes down to .2, and .75 goes up to .8.
    values.push_back(base + (i % 2 == 0 ? 0.25 : 0.75));
    // From 2^49 doubles are 0.125 apart, and i % 4 gives .125, .375, .625 and .875 in turn. With
    // 15 digits before the point these are ties that end as .12, .38, .62 and .88.
    values.push_back(std::ldexp(1.0, 49) + double(random() % (uint64_t(1) << 49)) + 0.125 * double(1 + 2 * (i % 4)));
  }
  // ASSERT stops at the first mismatch, which keeps one fault from printing thousands of failures.
  for (const double d : values) ASSERT_EQ(Number(d), expected(d)) << expected(d);
}

// A German locale, built with localedef when the system has none.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    // A null name only asks for the current locale. The answer is copied into a string because a
    // later setlocale call may overwrite the text it points to.
    m_previous = std::setlocale(LC_ALL, nullptr);
    m_switched = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!m_switched) {
      // Set before the attempt, so the destructor calls Unset even when generating or switching
      // fails.
      m_generated = true;
      m_switched = vek::test::GeneratedLocales::Ensure({"de_DE"}) && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
  }
  ~DecimalCommaLocale() {
    // The earlier locale is put back before the generated ones are unset.
    std::setlocale(LC_ALL, m_previous.c_str());
    if (m_generated) vek::test::GeneratedLocales::Unset();
  }
  // A successful switch is not enough: the decimal point in force must really be a comma, or the
  // test would prove nothing.
  bool Switched() const { return m_switched && std::localeconv()->decimal_point[0] == ','; }

 private:
  std::string m_previous;
  bool m_switched = false;
  bool m_generated = false;
};

TEST(JSONWriter, NumbersIgnoreADecimalCommaLocale) {
  DecimalCommaLocale locale;
  // The skip returns from the test, and the destructor of locale still restores the earlier
  // setting.
  if (!locale.Switched()) GTEST_SKIP() << "no locale with a decimal comma can be had";
  // A writer that relied on printf alone would give "2,5" here.
  EXPECT_EQ(Number(2.5), "2.5");
  EXPECT_EQ(Number(-5.0), "-5.0");
}

TEST(JSONWriter, AppendsToTheOutput) {
  QELSysJSONObject o = WorkedExample();
  VEKUnicodeString out("prefix ");
  EXPECT_EQ(o.SaveAsJSON(out, true, VEKUnicodeString()), S_OK);
  // The second call adds its text straight after the first, with no separator and without clearing
  // the prefix.
  EXPECT_EQ(o.SaveAsJSON(out, true, VEKUnicodeString()), S_OK);
  EXPECT_EQ(Narrow(out), "prefix {\"a\":1,\"b\":[true,null]}{\"a\":1,\"b\":[true,null]}");

  VEKUnicodeString wide = vek::test::Wide(u"\u00E9:");
  QELSysJSONValue v;
  v.Set(1);
  // A number has no lines to indent, so the pretty form adds just the digit.
  EXPECT_EQ(v.SaveAsJSON(wide, false, VEKUnicodeString()), S_OK);
  EXPECT_EQ(vek::test::Units(wide), u"\u00E9:1");
}

TEST(JSONWriter, TextsAndKeysAreWrittenAsStored) {
  QELSysJSONObject o;
  // The third argument has the text escaped on its way into the pair. The writer only puts quotes
  // around what is stored, so the next pair, made without it, comes out with bare inner quotes,
  // and the key below does too.
  o.Add(QELSysJSONPair("esc", "say \"hi\"", true));
  o.Add(QELSysJSONPair("raw", "say \"hi\""));
  o.Add(QELSysJSONPair("k\"ey", 1));
  EXPECT_EQ(Written(o, true), R"({"esc":"say \"hi\"","raw":"say "hi"","k"ey":1})");

  // UTF-16 text keeps every unit, lone surrogates included.
  QELSysJSONValue v;
  // 0xD800 begins a surrogate pair, but x does not complete it. The unit must come out unchanged,
  // neither dropped nor replaced.
  v.Set(vek::test::Wide(u"\u4E2D\xD800x"));
  VEKUnicodeString out;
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
  // The given text is a prefix and each level adds a tab: elements start with two spaces and a
  // tab, nested ones with two spaces and two tabs. The opening bracket gets no prefix, since the
  // caller has already placed it.
  EXPECT_EQ(a.SaveAsJSON(out, false, VEKUnicodeString("  ")), S_OK);
  // Each closing line is the elements' indentation without its first character.
  EXPECT_EQ(Narrow(out), "[\n  \tnull,\n  \t[\n  \t\tnull\n \t\t]\n \t]");

  QELSysJSONPair p("k", holder);
  VEKUnicodeString pairOut;
  // The key is written without indentation. The array inside takes the given tab as its base, so
  // its element has two tabs and its closing bracket one.
  EXPECT_EQ(p.SaveAsJSON(pairOut, false, VEKUnicodeString("\t")), S_OK);
  EXPECT_EQ(Narrow(pairOut), "\"k\":[\n\t\tnull\n\t]");
}

TEST(JSONWriter, FailedElementsLeaveTheirSeparators) {
  QELSysJSONValue broken;
  broken.Set(QELSysJSONArray());
  // Moving out of the reference from ToArray empties the value's storage while its type still says
  // array, which gives an element that cannot be written.
  QELSysJSONArray stolen(std::move(broken.ToArray()));  // type 6 without storage

  QELSysJSONArray a;
  QELSysJSONValue one;
  one.Set(1);
  a.Add(one);
  a.Add(broken);
  a.Add(one);
  // A failed element does not stop the array: its comma and the elements after it are still
  // written, and the call reports E_FAIL in place of the element's own E_POINTER.
  EXPECT_EQ(Written(a, true, E_FAIL), "[1,,1]");
  EXPECT_EQ(Written(a, false, E_FAIL), "[\n\t1,\n\t,\n\t1\n]");
  EXPECT_EQ(Written(broken, true, E_POINTER), "");

  QELSysJSONObject o;
  o.Add(QELSysJSONPair("x", broken));
  o.Add(QELSysJSONPair("y", one));
  // The key and colon are written before the value fails, so they stay in the output with nothing
  // after them.
  EXPECT_EQ(Written(o, true, E_FAIL), R"({"x":,"y":1})");
}
