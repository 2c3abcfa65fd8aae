// Locale names: the ANSI code-page table, lang strings resolved to Windows names, default ANSI
// code pages, the Windows names of the C locale, the region-format translation, the
// standard-library locale and the runtime's code-page values with their hooks.
// ctest-labels: concurrency
#include <veksys/clocale.h>
#include <veksys/localenames.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/text/crt_locale.h"
#include "tests/support/locale_fixture.h"
#include "tests/support/probe.h"

namespace {

// The languages are Windows names, as in "Simplified_Chinese" and "Traditional_Chinese", which
// differ in code page (936 and 950). Both the result and the whole 85-byte buffer are checked,
// since the call fills the buffer to its end.
TEST(ANSICodePageTable, EveryLanguageOfTheTable) {
  struct Case {
    const char* language;
    const char* codePage;
  } cases[] = {{"English", "1252"},   {"French", "1252"},   {"German", "1252"},    {"Dutch", "1252"},
               {"Danish", "1252"},    {"Spanish", "1252"},  {"Italian", "1252"},   {"Portuguese", "1252"},
               {"Swedish", "1252"},   {"Finnish", "1252"},  {"Icelandic", "1252"}, {"Japanese", "932"},
               {"Simplified_Chinese", "936"}, {"Korean", "949"}, {"Czech", "1250"}, {"Polish", "1250"},
               {"Russian", "1251"},   {"Traditional_Chinese", "950"}};
  for (const Case& c : cases) {
    char destination[85];
    // Without this fill, stack bytes that happened to be zero would pass the check below even if
    // the call had written only the digits.
    std::memset(destination, 'x', sizeof destination);
    EXPECT_EQ(QELGetANSICodePageByLanguage(c.language, destination), S_OK) << c.language;
    EXPECT_STREQ(destination, c.codePage) << c.language;
    // strncpy over the 85 bytes: the rest is zero-filled.
    bool zeroFilled = true;
    // Starting at the text's length takes in the terminator: for "932" the loop checks bytes 3 to
    // 84, for "1252" bytes 4 to 84.
    for (size_t i = std::strlen(c.codePage); i < sizeof destination; ++i) zeroFilled = zeroFilled && destination[i] == 0;
    EXPECT_TRUE(zeroFilled) << c.language;
  }
}

// The lookup takes exact whole names only: "Chinese" is refused although two table names end in
// it, and a trailing space is enough to miss. An unknown name and a null pointer give different
// errors.
TEST(ANSICodePageTable, Refusals) {
  struct Case {
    const char* language;
    HRESULT result;
  } cases[] = {{"english", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},  // case counts
               {"Chinese", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
               {"", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
               {"English ", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
               {nullptr, E_INVALIDARG}};
  for (const Case& c : cases) {
    // Set anew for each case, so a refused call that wrote so much as a terminator would show.
    char destination[85] = "untouched";
    EXPECT_EQ(QELGetANSICodePageByLanguage(c.language, destination), c.result) << (c.language ? c.language : "null");
    EXPECT_STREQ(destination, "untouched");
  }
  // The language is a valid one here, so the error can only come from the null destination.
  EXPECT_EQ(QELGetANSICodePageByLanguage("English", nullptr), E_INVALIDARG);
}

// The code page is dropped, '_' becomes '-', and a bare "en" gains a region. A lang string that
// can't be resolved still returns the destination, holding an empty text; null is returned only
// for the destinations refused at the end.
TEST(LocaleNames, ResolveLocaleNameFromLang) {
  struct Case {
    const char* lang;
    const char16_t* resolved;
  } cases[] = {{"ja_JP.932", u"ja-JP"}, {"en_US", u"en-US"},  {"en", u"en-US"},       {"de_AT.1252", u"de-AT"},
               {"pt_BR.UTF-8", u"pt-BR"}, {"zh_TW.950", u"zh-TW"}, {"zh_CN", u"zh-CN"}, {"fr-CA", u"fr-CA"},
               {"xx_YY.1252", u""},      {"", u""},            {nullptr, u""}};
  for (const Case& c : cases) {
    // The old text proves that an unresolved lang string clears the buffer: "xx_YY.1252" must
    // leave u"", not u"stale".
    char16_t destination[85] = u"stale";
    // This compares addresses: the caller's own buffer comes back. The text is compared on the
    // next line.
    EXPECT_EQ(ResolveLocaleNameFromLang(c.lang, destination, 85), destination);
    EXPECT_EQ(std::u16string(destination), c.resolved) << (c.lang ? c.lang : "null");
  }
  // "en-US" needs 6 units with its terminator, so 84 would hold it easily. The refusal depends on
  // the stated size, which must reach 85, not on the length of the result.
  char16_t small[84];
  EXPECT_EQ(ResolveLocaleNameFromLang("en_US", small, 84), nullptr);
  EXPECT_EQ(ResolveLocaleNameFromLang("en_US", nullptr, 85), nullptr);
}

// "0" and an empty text are different answers: hi-IN is a known name without an ANSI code page,
// while zz-ZZ and null are no known names.
TEST(LocaleNames, DefaultAnsiCodePages) {
  struct Case {
    const char16_t* name;
    const char* codePage;
  } cases[] = {{u"en-US", "1252"}, {u"en-GB", "1252"}, {u"de-AT", "1252"}, {u"fr-CA", "1252"},
               {u"pt-BR", "1252"}, {u"ja-JP", "932"},  {u"zh-CN", "936"},  {u"zh-TW", "950"},
               {u"ko-KR", "949"},  {u"cs-CZ", "1250"}, {u"pl-PL", "1250"}, {u"ru-RU", "1251"},
               {u"hi-IN", "0"},    {u"zz-ZZ", ""},     {nullptr, ""}};
  for (const Case& c : cases) EXPECT_EQ(GetDefaultAnsiCodePage(c.name), c.codePage);
}

// The locale is changed on a worker in per-thread mode, so the process locale stays as it was for
// other tests. A failed ASSERT only leaves the lambda, and the join below still runs.
TEST(LocaleNames, NormalizedNameOfTheThreadsCLocale) {
  vek::test::ScopedLocales locales({"en_US", "de_DE", "ja_JP"});
  if (!locales.Ok()) GTEST_SKIP() << "no test locales";
  std::thread worker([] {
    ASSERT_EQ(QELSysCLocaleSetPerThread(true), QEL_GLOBAL_LOCALE);
    struct Case {
      const char* cName;
      const char16_t* windowsName;
    } cases[] = {{"English_United States.1252", u"en-US"},
                 {"German_Germany.1252", u"de-DE"},
                 {"ja-JP", u"ja-JP"},
                 {"English_United States.1252", u"en-US"},  // again, from the cache
                 {"C", u"en-US"}};
    for (const Case& c : cases) {
      ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, c.cName), nullptr) << c.cName;
      char16_t destination[85];
      EXPECT_EQ(QELGetNormalizedLocaleNameFromCLocale(QEL_LC_NUMERIC, destination, 85), destination) << c.cName;
      EXPECT_EQ(std::u16string(destination), c.windowsName) << c.cName;
    }
    // Refusals answer with an empty text rather than null, so the string can be built from the
    // result. With a null destination that text has to lie outside the caller's buffers.
    char16_t destination[85] = u"x";
    EXPECT_EQ(std::u16string(QELGetNormalizedLocaleNameFromCLocale(0, destination, 85)), u"");
    EXPECT_EQ(std::u16string(QELGetNormalizedLocaleNameFromCLocale(QEL_LC_NUMERIC, destination, 84)), u"");
    EXPECT_EQ(std::u16string(QELGetNormalizedLocaleNameFromCLocale(QEL_LC_NUMERIC, nullptr, 85)), u"");
  });
  worker.join();
}

// A lang string matching the user format loses its language and keeps its code page, and so does
// the unknown xx_YY. Others become three-letter names: ja_JP.932 gives JPN_JPN.932, and de_AT,
// having no code page, gives DEA_AUT.
TEST(LocaleNames, RegionFormatAgainstAnEnglishUser) {
  // A user with no locale variables is en-US with code page 1252: the user format en_US.1252.
  const vek::test::ProbeResult r = vek::test::RunProbe(
      "locale_names_probe", {"region"}, {"QELSysNLSCoreTrace=1"}, {"LANG", "LC_ALL", "LC_CTYPE", "QEL_LANG"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The newlines on both sides pin a whole output line, so trace text printed in between can't
  // produce a false match.
  EXPECT_NE(r.out.find("\n[en_US.1252] -> [.1252]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n[en_US.UTF-8] -> [.UTF-8]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n[ja_JP.932] -> [JPN_JPN.932]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n[de_AT] -> [DEA_AUT]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n[pt_BR.1252] -> [PTB_BRA.1252]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n[xx_YY.1252] -> [.1252]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n[] -> []\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[QELSysNLS][INFO] Regarding Windows \"Region and Language\": user settings (such as decimal "
                       "point) will be ignored since the Lang string (\"ja_JP\") does not match the current Format "
                       "(\"en_US\")!\n"),
            std::string::npos)
      << r.out;
  // The notice belongs to a mismatch only, so it must be absent for en_US.
  EXPECT_EQ(r.out.find("Lang string (\"en_US\")"), std::string::npos) << r.out;
  // strncpy semantics of GetLocaleStringFromLangString.
  EXPECT_NE(r.out.find("\ncut: [JPN] whole: [JPN_JPN.932] null: ok\n"), std::string::npos) << r.out;
}

TEST(LocaleNames, StandardLibraryLocale) {
  vek::test::ScopedLocales locales({"de_DE"});
  if (!locales.Ok()) GTEST_SKIP() << "no test locales";
  const vek::test::ProbeResult r =
      vek::test::RunProbe("locale_names_probe", {"cxx"}, {vek::test::GeneratedLocales::LocPathEntry()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The probe's exit code doesn't depend on its checks; it prints "ok" only when none failed, so
  // this line carries the verdict.
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

// Each case needs a new process with its own environment. A codeset in LANG decides (CP1251 gives
// 1251); without one the language does (ja_JP gives 932). LC_ALL and LC_CTYPE are named because
// they take precedence over LANG.
TEST(RuntimeCodePages, ACPFromTheEnvironmentAndItsHook) {
  struct Case {
    const char* lang;
    const char* acp;
  } cases[] = {{"LANG=de_DE.UTF-8", "65001"}, {"LANG=ja_JP", "932"}, {"LANG=ru_RU.CP1251", "1251"},
               {"LANG=C", "1252"}, {"LANG=zh_TW", "950"}};
  for (const Case& c : cases) {
    const vek::test::ProbeResult r =
        vek::test::RunProbe("locale_names_probe", {"acp"}, {c.lang}, {"LC_ALL", "LC_CTYPE"});
    EXPECT_EQ(r.out, std::string(c.acp) + "\n") << c.lang << r.err;
  }
  vek::platform::SetACPForTest(936);
  EXPECT_EQ(vek::platform::GetACP(), 936u);
  // Zero removes the override. What then returns depends on the environment of the test run, so
  // only the absence of 936 is checked.
  vek::platform::SetACPForTest(0);
  EXPECT_NE(vek::platform::GetACP(), 936u);
}

TEST(RuntimeCodePages, MultibyteCodePageAndMaximumCharacterSize) {
  const int before = vek::platform::_getmbcp();
  EXPECT_EQ(vek::platform::_setmbcp(932), 0);
  EXPECT_EQ(vek::platform::_getmbcp(), 932);
  EXPECT_EQ(vek::platform::_setmbcp(12345), -1);
  EXPECT_EQ(vek::platform::_setmbcp(-7), -1);
  EXPECT_EQ(vek::platform::_getmbcp(), 932);
  // Restored before the skip below can end the test, so 932 doesn't stay behind.
  EXPECT_EQ(vek::platform::_setmbcp(before), 0);

  vek::test::ScopedLocales locales({"en_US", "ja_JP"});
  if (!locales.Ok()) GTEST_SKIP() << "no test locales";
  std::thread worker([] {
    ASSERT_EQ(QELSysCLocaleSetPerThread(true), QEL_GLOBAL_LOCALE);
    struct Case {
      const char* ctype;
      int max;
    } cases[] = {{"C", 1}, {"en-US.UTF-8", 4}, {"Japanese_Japan.932", 2}, {"English_United States.1252", 1}};
    for (const Case& c : cases) {
      ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_CTYPE, c.ctype), nullptr) << c.ctype;
      EXPECT_EQ(vek::platform::CrtMbCurMax(), c.max) << c.ctype;
    }
    // No locale above gives 3, so the value must come from the override. After the reset the
    // answer is 1 again, from the last locale set, English with 1252.
    vek::platform::SetMbCurMaxForTest(3);
    EXPECT_EQ(vek::platform::CrtMbCurMax(), 3);
    vek::platform::SetMbCurMaxForTest(0);
    EXPECT_EQ(vek::platform::CrtMbCurMax(), 1);
  });
  worker.join();
}

}  // namespace
