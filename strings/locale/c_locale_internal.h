// Internal pieces shared by the C-locale, locale-name and number-conversion code: the global
// C-locale lock, the before-load capture and UTF-8/UTF-16 helpers.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include <veksys/locks.h>
#include <veksys/nlscore.h>

#include "strings/locale/nls_core_internal.h"

namespace vek::strings {

// The global C-locale lock (counting kind): its write side guards every change or read of the
// process-wide C locale made by the locale layer. Built on first use, lives until process exit.
VEKResourceLock& GlobalCLocaleLock();

// Copies the C library's locale name for all categories once, before the library changes it.
void CaptureLocaleBeforeLoad();

std::u16string Utf16Of(std::string_view text);
std::string Utf8Of(std::u16string_view text);

// Makes sure the NLS core is configured, with the stored preferred language, as its readers do.
void EnsureNLSCoreInitialised();

}  // namespace vek::strings

