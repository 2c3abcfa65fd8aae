// glibc's setlocale and newlocale leak their copy of the locale path (__argz_add_sep) whenever
// LOCPATH is set: glibc's leak, not the library's. Programs that load generated locales include this,
// so LeakSanitizer skips that one frame without any environment setting.
#pragma once

extern "C" inline __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}
