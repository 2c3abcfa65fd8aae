// The per-thread C locale: ThreadLC on both routes and its results, the per-thread mode switches,
// SetLocale with Windows names and categories, and the conventions read through GetLCConv.
// ctest-labels: concurrency
#include <veksys/clocale.h>
#include <veksys/localenames.h>
#include <veksys/numconvert.h>
#include <veksys/unicodestring.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/locale_fixture.h"
#include "tests/support/probe.h"
#include "tests/support/supplang_fixture.h"

namespace {

// Runs f on a new thread, so the test thread keeps its global mode and the process locale.
template <class F>
void OnNewThread(F f) {
  std::thread t(f);
  t.join();
}

std::u16string DecimalPoint() {
  QELSysCLocale::LConv conventions;
  QELSysCLocale::GetLCConv(conventions);
  const char16_t* point = conventions.decimal_point();
  return point != nullptr ? point : u"(null)";
}

// Fills an LConv for locale on both routes and hands it to check: on a per-thread thread (the
// fields converted when asked, twice, so the refill frees what the first fill kept), and on this
// thread through the global route (copied at once, so the fields outlive the switch back).
template <class Check>
void CheckBothRoutes(const char* locale, Check check) {
  OnNewThread([&] {
    ASSERT_EQ(QELSysCLocaleSetPerThread(true), QEL_GLOBAL_LOCALE);
    ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_ALL, locale), nullptr);
    QELSysCLocale::LConv c;
    QELSysCLocale::GetLCConv(c);
    check(c);
    QELSysCLocale::GetLCConv(c);
    check(c);
  });
  const std::string before = QELSysCLocale::SetLocale(QEL_LC_ALL, nullptr);
  ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_ALL, locale), nullptr);
  QELSysCLocale::LConv c;
  QELSysCLocale::GetLCConv(c);
  QELSysCLocale::SetLocale(QEL_LC_ALL, before.c_str());
  check(c);
}

class CLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vek::test::GeneratedLocales::Ensure({"de_DE", "en_US", "ja_JP"}))
      GTEST_SKIP() << "localedef could not build the test locales";
  }
  void TearDown() override { vek::test::GeneratedLocales::Unset(); }
};

TEST_F(CLocale, SetLocaleTakesAndAnswersWindowsNames) {
  OnNewThread([] {
    ASSERT_EQ(QELSysCLocaleSetPerThread(true), QEL_GLOBAL_LOCALE);
    struct Case {
      const char* name;
      const char* answer;  // null: refused
    } cases[] = {
        {"C", "C"},
        {"en-US", "en-US"},
        {"English_United States.1252", "English_United States.1252"},
        {"german", "German_Germany.1252"},
        {"ENU_USA", "English_United States.1252"},
        {"de_DE.UTF-8", "German_Germany.utf8"},
        {"Japanese_Japan.932", "Japanese_Japan.932"},
        {"Klingon", nullptr},
        {"en-US.999", nullptr},    // no such code page
        {"fr-FR", nullptr},        // a name glibc has no locale for here
    };
    for (const Case& c : cases) {
      const char* got = QELSysCLocale::SetLocale(QEL_LC_NUMERIC, c.name);
      if (c.answer == nullptr) {
        EXPECT_EQ(got, nullptr) << c.name;
      } else {
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_STREQ(got, c.answer) << c.name;
        EXPECT_STREQ(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr), c.answer) << c.name;
      }
    }
    EXPECT_EQ(QELSysCLocale::SetLocale(6, "C"), nullptr);  // no such category
    EXPECT_EQ(QELSysCLocale::SetLocale(-1, nullptr), nullptr);

    // Categories that differ are answered in the composite form, which sets them back.
    ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_ALL, "C"), nullptr);
    ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, "de-DE"), nullptr);
    const std::string all = QELSysCLocale::SetLocale(QEL_LC_ALL, nullptr);
    EXPECT_EQ(all, "LC_COLLATE=C;LC_CTYPE=C;LC_MONETARY=C;LC_NUMERIC=de-DE;LC_TIME=C");
    ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_ALL, "ja-JP"), nullptr);
    EXPECT_STREQ(QELSysCLocale::SetLocale(QEL_LC_ALL, nullptr), "ja-JP");
    ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_ALL, all.c_str()), nullptr);
    EXPECT_EQ(std::string(QELSysCLocale::SetLocale(QEL_LC_ALL, nullptr)), all);
    EXPECT_EQ(DecimalPoint(), u",");

    EXPECT_EQ(std::u16string(QELSysCLocale::_WSetLocale(QEL_LC_TIME, u"en-US")), u"en-US");
    EXPECT_EQ(std::u16string(QELSysCLocale::_TSetLocale(QEL_LC_TIME, nullptr)), u"en-US");
    EXPECT_EQ(QELSysCLocale::_WSetLocale(QEL_LC_TIME, u"Klingon"), nullptr);
  });
}

TEST_F(CLocale, ThreadLCSwitchesOnlyTheCallingThread) {
  ASSERT_FALSE(QELSysCLocaleIsPerThread());
  const std::string processNumeric = QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr);
  const std::u16string processPoint = DecimalPoint();
  std::promise<void> switched, checked;
  std::thread worker([&] {
    {
      HRESULT hr = E_UNEXPECTED;
      QELSysCLocale::ThreadLC scope(QEL_LC_NUMERIC, "de-DE", &hr);
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(QELSysCLocaleIsPerThread());
      EXPECT_EQ(DecimalPoint(), u",");
      switched.set_value();
      checked.get_future().wait();
    }
    // Back in global mode with the process locale.
    EXPECT_FALSE(QELSysCLocaleIsPerThread());
    EXPECT_EQ(std::string(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr)), processNumeric);
    EXPECT_EQ(DecimalPoint(), processPoint);
  });
  switched.get_future().wait();
  // While the worker's scope is active, this thread keeps its decimal point and locale.
  EXPECT_EQ(DecimalPoint(), processPoint);
  EXPECT_EQ(std::string(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr)), processNumeric);
  checked.set_value();
  worker.join();
}

TEST_F(CLocale, ThreadLCOnAPerThreadThreadRestoresTheThreadsName) {
  OnNewThread([] {
    ASSERT_EQ(QELSysCLocaleSetPerThread(true), QEL_GLOBAL_LOCALE);
    ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, "de-DE"), nullptr);
    {
      HRESULT hr = E_UNEXPECTED;
      QELSysCLocale::ThreadLC scope(QEL_LC_NUMERIC, "C", &hr);
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(DecimalPoint(), u".");
      scope.Reset();
      EXPECT_STREQ(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr), "de-DE");
      scope.Reset();  // inactive now: nothing more
    }
    EXPECT_STREQ(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr), "de-DE");
    EXPECT_TRUE(QELSysCLocaleIsPerThread());

    // The locale already current: S_FALSE, and Reset changes nothing.
    {
      HRESULT hr = E_UNEXPECTED;
      QELSysCLocale::ThreadLC scope(QEL_LC_NUMERIC, "de-DE", &hr);
      EXPECT_EQ(hr, S_FALSE);
    }
    EXPECT_STREQ(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr), "de-DE");
    EXPECT_TRUE(QELSysCLocaleIsPerThread());
  });
}

TEST_F(CLocale, ThreadLCRefusesNullAndUnknownNamesWithoutKeepingTheLock) {
  OnNewThread([] {
    HRESULT hr = S_OK;
    { QELSysCLocale::ThreadLC scope(QEL_LC_NUMERIC, nullptr, &hr); }
    EXPECT_EQ(hr, E_FAIL);
    {
      QELSysCLocale::ThreadLC scope(QEL_LC_NUMERIC, "Klingon_Qo'noS.1252", &hr);
      EXPECT_EQ(hr, E_INVALIDARG);
      // The failure left the thread in its global mode.
      EXPECT_FALSE(QELSysCLocaleIsPerThread());
      // Another thread takes the global C-locale lock (GetLCConv in global mode) while the
      // failed scope still lives: a lock left held would block it for good.
      std::thread other([] { EXPECT_FALSE(DecimalPoint().empty()); });
      other.join();
    }
    QELSysCLocale::ThreadLC noResult(QEL_LC_NUMERIC, "Klingon");
  });
}

TEST_F(CLocale, PerThreadModeSwitches) {
  OnNewThread([] {
    EXPECT_FALSE(QELSysCLocaleIsPerThread());
    EXPECT_EQ(QELSysCLocaleSetPerThread(true), QEL_GLOBAL_LOCALE);
    EXPECT_EQ(QELSysCLocaleSetPerThread(true), 0);
    EXPECT_TRUE(QELSysCLocaleIsPerThread());
    ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, "de-DE"), nullptr);
    EXPECT_EQ(QELSysCLocaleSetPerThread(false), QEL_PER_THREAD_LOCALE);
    EXPECT_EQ(QELSysCLocaleSetPerThread(false), 0);
    EXPECT_FALSE(QELSysCLocaleIsPerThread());
    // Leaving per-thread mode drops the thread's own locale.
    EXPECT_STRNE(QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr), "de-DE");
  });
}

// Threads entering per-thread mode together start from one copy of the process locale; whatever
// one of them then changes (one category, all of them, leaving the mode, ending first) leaves the
// others' locale as it was, and a change of the process locale reaches the threads that switch
// after it.
TEST_F(CLocale, ThreadsEnteringTogetherChangeOnlyTheirOwnLocale) {
  const std::string before = QELSysCLocale::SetLocale(QEL_LC_ALL, nullptr);
  const struct {
    const char* what;
    int category;         // changed by the thread, or -1
    const char* locale;   // what it sets
    bool leave;           // leaves per-thread mode afterwards
    const char16_t* point;
  } cases[] = {
      {"keeps the copy", -1, nullptr, false, u"."},
      {"one category", QEL_LC_NUMERIC, "de-DE", false, u","},
      {"all categories", QEL_LC_ALL, "German_Germany.1252", false, u","},
      {"leaves the mode", -1, nullptr, true, u"."},
      {"one category, then leaves", QEL_LC_NUMERIC, "de-DE", true, u"."},
  };
  for (int round = 0; round < 2; ++round) {
    // The second round changes the process locale first: the threads then copy that one.
    if (round == 1) ASSERT_NE(QELSysCLocale::SetLocale(QEL_LC_ALL, "de-DE"), nullptr);
    const char16_t* const processPoint = round == 0 ? u"." : u",";
    std::atomic<int> switched{0}, changed{0}, wrong{0};
    std::vector<std::thread> threads;
    for (const auto& c : cases) {
      threads.emplace_back([&, c] {
        if (QELSysCLocaleSetPerThread(true) != QEL_GLOBAL_LOCALE) ++wrong;
        ++switched;
        while (switched.load() < int(std::size(cases))) std::this_thread::yield();
        if (DecimalPoint() != processPoint) ++wrong;
        if (c.category >= 0 && QELSysCLocale::SetLocale(c.category, c.locale) == nullptr) ++wrong;
        if (c.leave && QELSysCLocaleSetPerThread(false) != QEL_PER_THREAD_LOCALE) ++wrong;
        ++changed;
        while (changed.load() < int(std::size(cases))) std::this_thread::yield();
        const std::u16string expected = c.category < 0 || c.leave ? processPoint : c.point;
        if (DecimalPoint() != expected) {
          ++wrong;
          ADD_FAILURE() << c.what << " round " << round;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    if (round == 1) QELSysCLocale::SetLocale(QEL_LC_ALL, before.c_str());
    OnNewThread([&] {
      QELSysCLocaleSetPerThread(true);
      EXPECT_EQ(DecimalPoint(), u".") << "after round " << round;
    });
  }
}

TEST_F(CLocale, ConventionsOfBothRoutes) {
  // A German locale: the numeric and monetary texts, the grouping bytes and the one-character
  // fields; the same on the per-thread route (converted when asked) and the global one.
  auto check = [](QELSysCLocale::LConv& c) {
    EXPECT_EQ(std::u16string(c.decimal_point()), u",");
    EXPECT_EQ(std::u16string(c.thousands_sep()), u".");
    EXPECT_EQ(std::u16string(c.grouping()), std::u16string(u"\x03\x03"));
    EXPECT_EQ(std::u16string(c.int_curr_symbol()), u"EUR ");
    EXPECT_EQ(std::u16string(c.currency_symbol()), u"\u20AC");
    EXPECT_EQ(std::u16string(c.mon_decimal_point()), u",");
    EXPECT_EQ(std::u16string(c.mon_thousands_sep()), u".");
    EXPECT_EQ(std::u16string(c.mon_grouping()), std::u16string(u"\x03\x03"));
    EXPECT_EQ(std::u16string(c.positive_sign()), u"");
    EXPECT_EQ(std::u16string(c.negative_sign()), u"-");
    EXPECT_EQ(c.int_frac_digits(), 2);
    EXPECT_EQ(c.frac_digits(), 2);
    EXPECT_EQ(c.p_cs_precedes(), 0);
    EXPECT_EQ(c.p_sep_by_space(), 1);
    EXPECT_EQ(c.n_cs_precedes(), 0);
    EXPECT_EQ(c.n_sep_by_space(), 1);
    EXPECT_EQ(c.p_sign_posn(), 1);
    EXPECT_EQ(c.n_sign_posn(), 1);
  };
  CheckBothRoutes("German_Germany.1252", check);
  // The C locale's one-character fields are CHAR_MAX.
  CheckBothRoutes("C", [](QELSysCLocale::LConv& c) {
    EXPECT_EQ(c.n_sign_posn(), 127);
    EXPECT_EQ(std::u16string(c.decimal_point()), u".");
  });
}

TEST(LConv, EmptyUntilFilled) {
  QELSysCLocale::LConv c;
  EXPECT_EQ(c.n_sign_posn(), 0);
  EXPECT_EQ(c.frac_digits(), 0);
  EXPECT_EQ(c.decimal_point(), nullptr);
  EXPECT_EQ(c.currency_symbol(), nullptr);
}

TEST_F(CLocale, LocaleBeforeLoadIsTheHostsLocale) {
  // The probe sets a German locale itself before its first locale call through the library.
  const vek::test::ProbeResult r =
      vek::test::RunProbe("c_locale_probe", {"before-load"}, {vek::test::GeneratedLocales::LocPathEntry()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "German_Germany.utf8\nGerman_Germany.utf8\n") << r.err;
}

TEST_F(CLocale, ThreadsTakeTheLocaleTheNLSCoreApplied) {
  // The NLS core applies the German entry: a thread newly in per-thread mode takes that locale.
  // Without a readable file nothing is applied, and the user's locale comes from the environment.
  vek::test::SupplangFile file("*BEGIN*\nGerman x de_DE.1252 1252\n");
  struct Case {
    std::vector<std::string> env;
    const char* expected;
  } cases[] = {
      {{"LANG=de_DE.1252", file.InstallPathEntry()},
       "applied=German_Germany.1252\nmode=2\nthread=German_Germany.1252\npoint=,\nuser=de-DE\n"},
      {{"LANG=de_AT.UTF-8", "QELSysNLSInstallPath=/nonexistent/SUPPLANG_K9"},
       "applied=\nmode=2\nthread=C\npoint=.\nuser=de-AT\n"},
      {{"LC_ALL=ja_JP.UTF-8", "LANG=de_AT.UTF-8", "QELSysNLSInstallPath=/nonexistent/SUPPLANG_K9"},
       "applied=\nmode=2\nthread=C\npoint=.\nuser=ja-JP\n"},
      {{"QELSysNLSInstallPath=/nonexistent/SUPPLANG_K9"}, "applied=\nmode=2\nthread=C\npoint=.\nuser=en-US\n"},
  };
  for (Case& c : cases) {
    c.env.push_back(vek::test::GeneratedLocales::LocPathEntry());
    const vek::test::ProbeResult r = vek::test::RunProbe(
        "c_locale_probe", {"environ"}, c.env, {"LANG", "LC_ALL", "LC_CTYPE", "QEL_LANG", "VEKReffilesPath"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.expected) << c.env[0] << "\n" << r.err;
  }
}

}  // namespace

namespace {

// A German locale whose currency symbol alone is longer than LConv's inline buffer.
std::string LongCurrencyLocaleSource() {
  std::string symbol;
  for (int i = 0; i < 300; ++i) symbol += "<U0041>";
  std::string source = "comment_char %\nescape_char /\n";
  for (const char* category : {"LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_TIME", "LC_MESSAGES", "LC_PAPER",
                               "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
    source += std::string(category) + "\ncopy \"de_DE\"\nEND " + category + "\n";
  source += "LC_MONETARY\nint_curr_symbol \"<U0045><U0055><U0052><U0020>\"\ncurrency_symbol \"" + symbol +
            "\"\nmon_decimal_point \"<U002C>\"\nmon_thousands_sep \"<U002E>\"\nmon_grouping 3;3\n"
            "positive_sign \"\"\nnegative_sign \"<U002D>\"\nint_frac_digits 2\nfrac_digits 2\n"
            "p_cs_precedes 0\np_sep_by_space 1\nn_cs_precedes 0\nn_sep_by_space 1\np_sign_posn 1\n"
            "n_sign_posn 4\nEND LC_MONETARY\n";
  return source;
}

TEST_F(CLocale, TextsBeyondTheInlineBufferStillArrive) {
  if (!vek::test::GeneratedLocales::EnsureFromSource("de_LU", LongCurrencyLocaleSource()))
    GTEST_SKIP() << "localedef could not build the long-currency locale";
  auto check = [](QELSysCLocale::LConv& c) {
    EXPECT_EQ(std::u16string(c.currency_symbol()), std::u16string(300, u'A'));
    EXPECT_EQ(std::u16string(c.decimal_point()), u",");
    EXPECT_EQ(std::u16string(c.int_curr_symbol()), u"EUR ");
    EXPECT_EQ(std::u16string(c.negative_sign()), u"-");
    EXPECT_EQ(c.n_sign_posn(), 4);
  };
  CheckBothRoutes("de-LU", check);
}

}  // namespace

namespace {

TEST_F(CLocale, ConcurrentThreadsKeepTheirOwnConventions) {
  // Threads switch their numeric locale back and forth, convert with ',' and ask the Windows
  // name of their locale (through the shared name cache) at the same time.
  constexpr int kThreads = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      const bool german = t % 2 == 0;
      QEL::NumConvertCtx comma;
      comma.SetDecimalSeparator(',');
      for (int i = 0; i < 40; ++i) {
        QELSysCLocale::ThreadLC scope(QEL_LC_NUMERIC, german ? "German_Germany.1252" : "en-US");
        if (DecimalPoint() != (german ? u"," : u".")) ++wrong;
        char16_t name[85];
        if (std::u16string(QELGetNormalizedLocaleNameFromCLocale(QEL_LC_NUMERIC, name, 85)) !=
            (german ? u"de-DE" : u"en-US"))
          ++wrong;
        double out = 0;
        if (QEL::ConvertToNumEx(out, VEKUnicodeString("2,5"), &comma) != S_OK || out != 2.5) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
