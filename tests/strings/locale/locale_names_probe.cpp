// Probe for the locale-name tests that need an environment or a process of their own:
// "region" prints lang strings with their region-format translation, "cxx" checks the
// standard-library locale from its first state on, "acp" prints GetACP.
#include <cstdio>
#include <cstring>
#include <locale>
#include <string>

#include "platform/text/crt_locale.h"
#include "tests/support/probe_check.h"
#include "tests/support/locale_fixture.h"
#include "veksys/clocale.h"
#include "veksys/localenames.h"
#include "veksys/nlscore.h"

using vek::test::Check;

namespace {

int Region() {
  // The user format is the NLS core's: configure it first, as its own callers run after Detection.
  InitNLSCore(nullptr, false);
  std::printf("\n");
  for (const char* lang : {"en_US.1252", "en_US.UTF-8", "ja_JP.932", "de_AT", "pt_BR.1252", "xx_YY.1252", ""})
    std::printf("[%s] -> [%s]\n", lang, NLSCore_CheckRegionFormat(lang).c_str());
  std::fflush(stdout);
  char cut[4] = {'#', '#', '#', 0};
  char whole[85];
  QELSysCLocale::GetLocaleStringFromLangString("ja_JP.932", cut, 3);
  QELSysCLocale::GetLocaleStringFromLangString("ja_JP.932", whole, sizeof whole);
  const bool nullOk = QELSysCLocale::GetLocaleStringFromLangString("ja_JP.932", nullptr, 10) == nullptr;
  std::printf("\ncut: [%s] whole: [%s] null: %s\n", cut, whole, nullOk ? "ok" : "bad");
  return 0;
}

int Cxx() {
  // Before any configuration: the process's global standard-library locale, not installed.
  std::shared_ptr<const std::locale> first = QELGetCxxLocale();
  Check(first != nullptr && first->name() == std::locale().name(), "default locale first");
  Check(QELGetCxxLocale() != first, "the default is not installed");

  CxxLocale_Create("German_Germany.1252", u",");
  std::shared_ptr<const std::locale> german = QELGetCxxLocale();
  Check(german->name() == "de_DE.UTF-8", "built from the glibc name");
  Check(std::use_facet<std::numpunct<char>>(*german).decimal_point() == ',', "German point");

  // A name the standard library lacks: the default locale with the decimal point, named "*".
  CxxLocale_Create("Klingon_Qo'noS.1252", u";");
  std::shared_ptr<const std::locale> point = QELGetCxxLocale();
  Check(point->name() == "*", "decimal-point locale named *");
  Check(std::use_facet<std::numpunct<char>>(*point).decimal_point() == ';', "narrow point");
  Check(std::use_facet<std::numpunct<wchar_t>>(*point).decimal_point() == L';', "wide point");
  Check(std::use_facet<std::numpunct<char>>(*point).thousands_sep() == ',', "rest from C");
  CxxLocale_Create("Klingon_Qo'noS.1252", u"\u066B");  // no narrow form
  Check(std::use_facet<std::numpunct<char>>(*QELGetCxxLocale()).decimal_point() == '?', "no narrow form");
  Check(std::use_facet<std::numpunct<wchar_t>>(*QELGetCxxLocale()).decimal_point() == L'\u066B', "wide form");

  // Without a decimal point, or without a name, the current locale stays.
  std::shared_ptr<const std::locale> kept = QELGetCxxLocale();
  CxxLocale_Create("Klingon_Qo'noS.1252", nullptr);
  CxxLocale_Create(nullptr, u",");
  Check(QELGetCxxLocale() == kept, "kept");
  Check(german->name() == "de_DE.UTF-8", "an old holder keeps its locale");
  if (vek::test::g_failures == 0) std::printf("ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "region") == 0) return Region();
  if (std::strcmp(argv[1], "cxx") == 0) return Cxx();
  if (std::strcmp(argv[1], "acp") == 0) {
    std::printf("%u\n", vek::platform::GetACP());
    return 0;
  }
  return 2;
}
