// The Windows locale names of the C locale; for now every category answers "en-US".
#include <veksys/localenames.h>

namespace {
constexpr int kLocaleNameMax = 85;
constexpr char16_t kDefaultLocaleName[] = u"en-US";
}  // namespace

const char16_t* QELGetNormalizedLocaleNameFromCLocale(int category, char16_t* destination, int size) {
  static const char16_t s_empty[1] = {0};
  if (category == 0 || destination == nullptr || size < kLocaleNameMax) return s_empty;
  int i = 0;
  for (; kDefaultLocaleName[i] != 0; ++i) destination[i] = kDefaultLocaleName[i];
  destination[i] = 0;
  return destination;
}
