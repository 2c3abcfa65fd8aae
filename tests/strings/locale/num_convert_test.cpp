// QEL::ConvertToNumEx: the plain path, the locale path with a chosen or the environment's decimal
// separator, full-width folding, and the context's separator rules.
// ctest-labels: concurrency
#include <veksys/numconvert.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include <veksys/clocale.h>
#include <veksys/nlscore.h>
#include <veksys/unicodestring.h>

#include "tests/support/locale_fixture.h"

namespace {

// Rows that expect a failure carry 0 in value as a mere filler. The text pointer is not owned, so
// whatever it points to has to outlive the table.
struct Case {
  const char* text;  // UTF-8
  HRESULT result;
  double value;      // checked on S_OK
};

// Runs the half-open range [begin, end) through one shared context, so a conversion that altered
// the context would show up in the rows after it. A null ctx is passed on as it is.
void ExpectConversions(const Case* begin, const Case* end, QEL::NumConvertCtx* ctx) {
  for (const Case* c = begin; c != end; ++c) {
    // No row expects -1.0 as a result, so this start value exposes both a success that never wrote
    // the output and a failure that did.
    double out = -1.0;
    EXPECT_EQ(QEL::ConvertToNumEx(out, VEKUnicodeString(c->text), ctx), c->result) << "[" << c->text << "]";
    if (c->result == S_OK) {
      // NaN compares unequal even to itself, so EXPECT_EQ would fail on a correct result.
      if (std::isnan(c->value))
        EXPECT_TRUE(std::isnan(out)) << c->text;
      else
        EXPECT_EQ(out, c->value) << "[" << c->text << "]";
    } else {
      EXPECT_EQ(out, -1.0) << "a failure leaves the output as it was: [" << c->text << "]";
    }
  }
}

// The locale path switches the calling thread to per-thread mode for good: run it on its own.
template <class F>
void OnNewThread(F f) {
  // An ASSERT that fails inside f returns from f only; the join below still runs, and the caller's
  // locals outlive the thread.
  std::thread t(f);
  t.join();
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ConvertToNumEx, PlainPath) {
  // Malformed text gives E_INVALIDARG, while well-formed numbers outside double's range give
  // E_FAIL, both for overflow (1e999) and for underflow (1e-999). One sign is accepted,
  // hexadecimal is refused, and blank text counts as malformed.
  const Case cases[] = {
      {"3.5", S_OK, 3.5},          {"  3.5  ", S_OK, 3.5},         {"+3.5", S_OK, 3.5},
      {"+-3", E_INVALIDARG, 0},    {"3,5", E_INVALIDARG, 0},       {"", E_INVALIDARG, 0},
      {"1e999", E_FAIL, 0},        {"inf", S_OK, kInf},            {"-2.5e3", S_OK, -2500.0},
      {"\t7\n\r\v\f", S_OK, 7.0},  {"nan", S_OK, kNaN},            {"-inf", S_OK, -kInf},
      {"-Infinity", S_OK, -kInf},  {"nan(123)", S_OK, kNaN},       {"+INF", S_OK, kInf},
      {"+inf", S_OK, kInf},        {"NaN", S_OK, kNaN},            {" inf ", S_OK, kInf},
      {"infx", E_INVALIDARG, 0},   {"+-inf", E_INVALIDARG, 0},     {"in", E_INVALIDARG, 0},
      {"0X1p3", E_INVALIDARG, 0},  {"-.5", S_OK, -0.5},            {"-", E_INVALIDARG, 0},
      {"3.5x", E_INVALIDARG, 0},   {"++3", E_INVALIDARG, 0},       {"0x10", E_INVALIDARG, 0},
      {"   ", E_INVALIDARG, 0},    {"1e-999", E_FAIL, 0},          {".5", S_OK, 0.5},
  };
  ExpectConversions(std::begin(cases), std::end(cases), nullptr);
  // The default context takes the same path, and the thread's mode stays as it was.
  QEL::NumConvertCtx ctx;
  ExpectConversions(std::begin(cases), std::end(cases), &ctx);
  // This runs on the test's own thread, so it holds only while the cases that take the locale path
  // stay on threads of their own.
  EXPECT_FALSE(QELSysCLocaleIsPerThread());
  VEKUnicodeString moved("1");
  // The construction leaves "moved" in its moved-from state; converting that must be refused just
  // as "" is in the table above.
  VEKUnicodeString keep(std::move(moved));
  double out = 0;
  EXPECT_EQ(QEL::ConvertToNumEx(out, moved, nullptr), E_INVALIDARG);
}

TEST(ConvertToNumEx, ChosenSeparatorOnACLocaleThread) {
  OnNewThread([] {
    QEL::NumConvertCtx ctx;
    ASSERT_TRUE(ctx.SetDecimalSeparator(','));
    // Three results differ from the plain path: "" succeeds with 0.0, and the inf and nan
    // spellings are refused. "1,234,5" fails because the separator may occur once and is not taken
    // as digit grouping.
    const Case cases[] = {
        {"3,5", S_OK, 3.5},        {"3.5", E_INVALIDARG, 0},  {"1,234,5", E_INVALIDARG, 0},
        {"", S_OK, 0.0},           {" 3,5 ", S_OK, 3.5},      {"abc", E_INVALIDARG, 0},
        {"-0,25", S_OK, -0.25},    {"12", S_OK, 12.0},        {"3,5 x", E_INVALIDARG, 0},
        {"inf", E_INVALIDARG, 0},  {"-nan", E_INVALIDARG, 0}, {"0x10", E_INVALIDARG, 0},
        {",5", S_OK, 0.5},
    };
    ExpectConversions(std::begin(cases), std::end(cases), &ctx);
    // The conversions themselves switched the thread's mode; the numeric locale must nevertheless
    // read "C" afterwards.
    EXPECT_TRUE(QELSysCLocaleIsPerThread());
    EXPECT_STREQ(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr), "C");
  });
}

TEST(ConvertToNumEx, ChosenSeparatorUnderAGermanThreadLocale) {
  vek::test::ScopedLocales locales({"de_DE"});
  if (!locales.Ok()) GTEST_SKIP() << "no test locales";
  OnNewThread([] {
    // The switch comes before SetLocale so that German applies to this thread alone. The expected
    // return value is the mode the thread had until now.
    ASSERT_EQ(QELSysCLocaleSetPerThread(true), QEL_GLOBAL_LOCALE);
    ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, "de-DE"), nullptr);
    QEL::NumConvertCtx semicolon;
    ASSERT_TRUE(semicolon.SetDecimalSeparator(';'));
    // The semicolon is neither the German comma nor the "C" point, so accepting either of those
    // would mean that a locale's own separator leaked through.
    const Case withSemicolon[] = {{"3;5", S_OK, 3.5}, {"3,5", E_INVALIDARG, 0}, {"3.5", E_INVALIDARG, 0}};
    ExpectConversions(std::begin(withSemicolon), std::end(withSemicolon), &semicolon);
    QEL::NumConvertCtx comma;
    ASSERT_TRUE(comma.SetDecimalSeparator(','));
    // The separator is the locale's point; a retry under "C" restores the thread's locale after.
    const Case withComma[] = {{"3,5", S_OK, 3.5}, {"3.5", E_INVALIDARG, 0}, {"1,2,3", E_INVALIDARG, 0}};
    ExpectConversions(std::begin(withComma), std::end(withComma), &comma);
    EXPECT_STREQ(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr), "de-DE");
  });
}

TEST(ConvertToNumEx, EnvironmentConventions) {
  OnNewThread([] {
    QELSysNLSEnv env{};
    ASSERT_EQ(GetEnvNLSData(&env), S_OK);
    // Taking the expected point from the configuration, with '.' when it is empty, keeps the test
    // independent of the machine's language.
    const int point = env.decimalPoint[0] != 0 ? env.decimalPoint[0] : '.';
    QEL::NumConvertCtx ctx(QEL::NumConvertCtx::kUseEnvironment);
    EXPECT_EQ(ctx.GetFlags(), QEL::NumConvertCtx::kUseEnvironment);
    EXPECT_EQ(ctx.GetDecimalSeparator(), point);
    // A default context accepts 0 and ','; with kUseEnvironment even these are refused and the
    // separator stays put.
    for (int c : {0, int(','), int('.'), -1, 0x10000}) {
      EXPECT_FALSE(ctx.SetDecimalSeparator(c)) << c;
      EXPECT_EQ(ctx.GetDecimalSeparator(), point);
    }
    // Always the locale path: the empty text is 0.0.
    const std::string text = std::string("2") + static_cast<char>(point) + "5";
    // With a comma as point the first row reads "2,5" and must give 2.5.
    const Case cases[] = {{text.c_str(), S_OK, 2.5}, {"", S_OK, 0.0}, {"2x", E_INVALIDARG, 0}};
    ExpectConversions(std::begin(cases), std::end(cases), &ctx);
  });
}

TEST(ConvertToNumEx, FullWidthFolding) {
  OnNewThread([] {
    QEL::NumConvertCtx fold(QEL::NumConvertCtx::kFoldWidth);
    // ３．５ and an ideographic space; without folding the same text is refused.
    const Case cases[] = {{"\xEF\xBC\x93\xEF\xBC\x8E\xEF\xBC\x95", S_OK, 3.5},
                          {"\xE3\x80\x80\xEF\xBC\x8D\xEF\xBC\x92", S_OK, -2.0},
                          {"3.5", S_OK, 3.5}};
    // The second row folds to a space, a minus and a 2, hence -2.0.
    ExpectConversions(std::begin(cases), std::end(cases), &fold);
    double out = 0;
    EXPECT_EQ(QEL::ConvertToNumEx(out, VEKUnicodeString("\xEF\xBC\x93\xEF\xBC\x8E\xEF\xBC\x95"), nullptr),
              E_INVALIDARG);
    // A text longer than the fixed folding buffer: １ and 299 full-width zeros.
    std::string longText = "\xEF\xBC\x91";
    for (int i = 0; i < 299; ++i) longText += "\xEF\xBC\x90";
    // The 300 digits make 1e299, still below double's maximum of about 1.8e308, so only the length
    // is put to the test.
    EXPECT_EQ(QEL::ConvertToNumEx(out, VEKUnicodeString(longText.c_str()), &fold), S_OK);
    EXPECT_DOUBLE_EQ(out, 1e299);
    // Folding with a separator: ３，５ with ','.
    QEL::NumConvertCtx foldComma(QEL::NumConvertCtx::kFoldWidth);
    ASSERT_TRUE(foldComma.SetDecimalSeparator(','));
    // U+FF0C matches the chosen ',' only once it is folded, so folding has to precede the
    // separator check.
    EXPECT_EQ(QEL::ConvertToNumEx(out, VEKUnicodeString("\xEF\xBC\x93\xEF\xBC\x8C\xEF\xBC\x95"), &foldComma), S_OK);
    EXPECT_EQ(out, 3.5);
  });
}

TEST(NumConvertCtx, SeparatorRulesAndCopies) {
  QEL::NumConvertCtx ctx;
  EXPECT_EQ(ctx.GetFlags(), 0);
  EXPECT_EQ(ctx.GetDecimalSeparator(), '.');
  struct SepCase {
    int c;
    bool accepted;
    int stored;
  } cases[] = {{',', true, ','}, {0, true, '.'}, {0xFFFF, true, 0xFFFF}, {0x10000, false, 0xFFFF},
               {-1, false, 0xFFFF}, {';', true, ';'}};
  // The rows share one context and depend on their order: 0x10000 and -1 are refused and leave the
  // 0xFFFF stored by the row before them, while 0 is accepted and stores '.'.
  for (const SepCase& c : cases) {
    EXPECT_EQ(ctx.SetDecimalSeparator(c.c), c.accepted) << c.c;
    EXPECT_EQ(ctx.GetDecimalSeparator(), c.stored) << c.c;
  }
  // GetFlags must hand back the whole combined value, and both ways of copying must carry it along
  // with the ';' left by the last row.
  ctx.SetFlags(QEL::NumConvertCtx::kFoldWidth | 0x100);
  QEL::NumConvertCtx copy(ctx);
  QEL::NumConvertCtx assigned;
  assigned = ctx;
  for (const QEL::NumConvertCtx* c : {&copy, &assigned}) {
    EXPECT_EQ(c->GetFlags(), QEL::NumConvertCtx::kFoldWidth | 0x100);
    EXPECT_EQ(c->GetDecimalSeparator(), ';');
  }
  ctx.Reset();
  EXPECT_EQ(ctx.GetFlags(), 0);
  EXPECT_EQ(ctx.GetDecimalSeparator(), '.');
}

}  // namespace
