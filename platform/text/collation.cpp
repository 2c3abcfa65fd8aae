// ICU collators, one per locale name, opened on first use and kept until process exit.
#include "platform/text/collation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <map>
#include <mutex>
#include <string>

namespace vek::platform {
namespace {

// Comparing through a const collator is thread-safe in ICU; only the map needs the lock.
const UCollator* CollatorFor(const char* localeName) {
  static std::mutex s_lock;
  static std::map<std::string, UCollator*>* s_collators = new std::map<std::string, UCollator*>();
  std::lock_guard<std::mutex> guard(s_lock);
  const auto found = s_collators->find(localeName);
  if (found != s_collators->end()) return found->second;
  UErrorCode status = U_ZERO_ERROR;
  char icuName[ULOC_FULLNAME_CAPACITY] = {};
  uloc_forLanguageTag(localeName, icuName, sizeof icuName, nullptr, &status);
  UCollator* collator = nullptr;
  if (U_SUCCESS(status)) {
    status = U_ZERO_ERROR;
    collator = ucol_open(icuName, &status);
    if (U_FAILURE(status)) {
      if (collator != nullptr) ucol_close(collator);
      collator = nullptr;
    }
  }
  // A failure is remembered too, so an unknown name is not looked up again.
  try {
    s_collators->emplace(localeName, collator);
  } catch (...) {
    // Without memory for the entry the collator stays unnamed and open, parked like the others.
  }
  return collator;
}

}  // namespace

int CollateUtf16(const char* localeName, const char16_t* a, int na, const char16_t* b, int nb) {
  if (localeName == nullptr || a == nullptr || b == nullptr || na < 0 || nb < 0) return kCollateUnavailable;
  const UCollator* collator = nullptr;
  try {
    collator = CollatorFor(localeName);
  } catch (...) {
    return kCollateUnavailable;
  }
  if (collator == nullptr) return kCollateUnavailable;
  switch (ucol_strcoll(collator, reinterpret_cast<const UChar*>(a), na, reinterpret_cast<const UChar*>(b), nb)) {
    case UCOL_LESS: return -1;
    case UCOL_EQUAL: return 0;
    case UCOL_GREATER: return 1;
  }
  return kCollateUnavailable;
}

}  // namespace vek::platform
