// The environment converter and the VEKSysTSCodePage shortcuts; switching the process's code page
// runs in a probe process, since the switch is process-wide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text/crt_locale.h"
#include "tests/support/probe.h"
#include "tests/support/supplang_fixture.h"
#include "veksys/clocale.h"
#include "veksys/codepage.h"
#include "veksys/nlscore.h"

namespace {

// The NLS core configures from a supported-languages file; this one offers English in UTF-8
// only, so that every environment selects it. The next initialisation configures from it. A
// configuration sets the C locale, which threads that turn to per-thread mode then take, and puts
// the configuring thread in per-thread mode; all of it is undone afterwards for the tests that
// share this process (the test hook leaves the core in UTF-8 without an applied C locale).
class Utf8LanguageFile {
 public:
  Utf8LanguageFile()
      : m_file("*BEGIN*\nEnglish x en_US.UTF-8 UTF-8\n*END*\n"),
        m_locale(CurrentLocale()),
        m_multiByteCodePage(vek::platform::_getmbcp()) {
    setenv("QELSysNLSInstallPath", m_file.Path().c_str(), 1);
    DeInitNLSCore(0);
  }
  ~Utf8LanguageFile() {
    unsetenv("QELSysNLSInstallPath");
    QELSysCLocaleSetPerThread(false);
    if (!m_locale.empty()) QELSysCLocale::SetLocale(QEL_LC_ALL, m_locale.c_str());
    vek::platform::_setmbcp(m_multiByteCodePage);
    NLSCore_SetCodePageForTest("UTF-8");
  }

 private:
  static std::string CurrentLocale() {
    const char* name = QELSysCLocale::SetLocale(QEL_LC_ALL, nullptr);
    return name != nullptr ? name : "";
  }
  vek::test::SupplangFile m_file;
  std::string m_locale;
  int m_multiByteCodePage;
};

TEST(EnvConverter, FollowsTheProvisionalUtf8Configuration) {
  const Utf8LanguageFile languages;
  QELSysNLSEnv env{};
  EXPECT_EQ(GetEnvNLSData(&env), S_OK);
  EXPECT_STREQ(env.codePage, "UTF-8");
  EXPECT_EQ(env.mbCharMaxSize, 4);
  EXPECT_EQ(env.decimalPoint[0], u'.');
  EXPECT_EQ(GetEnvNLSData(nullptr), E_INVALIDARG);
  const QELSysCodePage& cp = QELSysCodePage::GetEnvConverter();
  EXPECT_EQ(&cp, &QELSysCodePage::GetEnvConverter());
  EXPECT_TRUE(cp.IsUTF8());
  EXPECT_TRUE(cp.IsValid());
  EXPECT_EQ(cp.GetMultiByteCharMaxSize(), 4);
}

TEST(EnvConverter, ChangeCallbackTableHasFourSlots) {
  const Utf8LanguageFile languages;
  EXPECT_EQ(NLSCore_AddChangeCallback(nullptr), static_cast<unsigned int>(E_INVALIDARG));
  QELSysCodePage::GetEnvConverter();  // registers the converter's own listener
  static int calls = 0;
  const QELSysNLSChangeCallback listeners[] = {
      [](const QELSysNLSEnv&) { ++calls; }, [](const QELSysNLSEnv&) {}, [](const QELSysNLSEnv&) {}};
  EXPECT_EQ(NLSCore_AddChangeCallback(listeners[0]), 0u);
  EXPECT_EQ(NLSCore_AddChangeCallback(listeners[0]), 1u);
  EXPECT_EQ(NLSCore_AddChangeCallback(listeners[1]), 0u);
  EXPECT_EQ(NLSCore_AddChangeCallback(listeners[2]), 0u);
  EXPECT_EQ(NLSCore_AddChangeCallback([](const QELSysNLSEnv&) {}), static_cast<unsigned int>(E_FAIL));
  DeInitNLSCore(0);
  EXPECT_EQ(InitNLSCore(nullptr, false), 4);
  EXPECT_EQ(InitNLSCore(nullptr, false), 1);
  EXPECT_EQ(calls, 1);
}

TEST(EnvShortcuts, ConvertThroughTheEnvironmentAndUtf8) {
  unsigned short units[8];
  int produced = 0;
  VEKSysTSCodePage::ConvertStrToUcs("\xC3\xA9t\xC3\xA9", units, &produced);
  ASSERT_EQ(produced, 3);
  EXPECT_EQ(units[0], 0xE9);
  EXPECT_EQ(units[3], 0);
  char bytes[16];
  VEKSysTSCodePage::ConvertUcsToStr(units, produced, bytes, &produced);
  EXPECT_STREQ(bytes, "\xC3\xA9t\xC3\xA9");
  unsigned short pair[2] = {0xD83D, 0xDE00};
  size_t count = 0;
  EXPECT_EQ(VEKSysTSCodePage::ConvertUCS2ToUTF8(pair, 2, bytes, &count), 0);
  EXPECT_EQ(std::string(bytes, count), "\xF0\x9F\x98\x80");
  EXPECT_EQ(VEKSysTSCodePage::ConvertUTF8ToUCS2(bytes, count, units, &produced), 0);
  EXPECT_EQ(produced, 2);
  EXPECT_EQ(units[1], 0xDE00);
}

TEST(EnvShortcuts, Base64MatchesRfc4648) {
  const struct {
    const char* plain;
    const char* encoded;
  } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.plain);
    char* text = nullptr;
    std::string plain = v.plain;
    ASSERT_EQ(VEKSysTSCodePage::ConvertToBase64(reinterpret_cast<unsigned char*>(plain.data()),
                                                static_cast<unsigned int>(plain.size()), text),
              S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, v.encoded);
    std::free(text);
    unsigned char* data = nullptr;
    unsigned int length = 99;
    ASSERT_EQ(VEKSysTSCodePage::ConvertFromBase64(v.encoded, data, length), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), plain);
    std::free(data);
  }
}

TEST(EnvShortcuts, Base64RefusesMalformedText) {
  for (const char* bad : {"TQ=A", "Zg==Zm9v", "Zm9vY", "Zm9v!A==", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(bad != nullptr ? bad : "(null)");
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    unsigned int length = 99;
    EXPECT_EQ(VEKSysTSCodePage::ConvertFromBase64(bad, data, length), E_FAIL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
  }
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(VEKSysTSCodePage::ConvertToBase64(nullptr, 3, text), E_FAIL);
  EXPECT_EQ(text, nullptr);
}

// Strings under a legacy environment page: narrow main representation, second views in both
// directions, one hash for either encoding, replaced converters still usable.
TEST(EnvConverterSwitch, StringsWorkUnderLegacyPages) {
  for (const char* page : {"1252", "932"}) {
    SCOPED_TRACE(page);
    const vek::test::ProbeResult r = vek::test::RunProbe("codepage_env_probe", {page});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ok\n") << r.err;
  }
}

}  // namespace
