// Probe for the C-locale tests that need a process of their own: "before-load" sets a locale as a
// host would, then prints the before-load text before and after the library changes the locale;
// "environ" prints what the NLS core applied and what a thread newly in per-thread mode takes of
// it, and the user's default locale name.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/locale_fixture.h"
#include "veksys/clocale.h"
#include "veksys/localenames.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "before-load") == 0) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return 3;
    std::printf("%s\n", GetLocaleBeforeLoad());
    if (QELSysCLocale::SetLocale(QEL_LC_ALL, "C") == nullptr) return 4;
    std::printf("%s\n", GetLocaleBeforeLoad());
    return 0;
  }
  if (std::strcmp(argv[1], "environ") == 0) {
    char applied[QELSysCLocaleEnvironSize];
    std::printf("applied=%s\n", QELSysCLocaleEnvironGet(applied));
    std::thread worker([] {
      std::printf("mode=%d\n", QELSysCLocaleSetPerThread(true));
      std::printf("thread=%s\n", QELSysCLocale::SetLocale(QEL_LC_NUMERIC, nullptr));
      QELSysCLocale::LConv conventions;
      QELSysCLocale::GetLCConv(conventions);
      std::printf("point=%c\n", static_cast<char>(conventions.decimal_point()[0]));
    });
    worker.join();
    char16_t name[85];
    std::string narrow;
    for (const char16_t* p = QELGetUserDefaultLocaleName(name); *p != 0; ++p) narrow += static_cast<char>(*p);
    std::printf("user=%s\n", narrow.c_str());
    return 0;
  }
  return 2;
}
