// The standard-library locale that follows the applied C locale, exchanged atomically, with
// decimal-point facets for names the standard library lacks.
#include <veksys/localenames.h>

#include <atomic>
#include <string>

#include "platform/text/locale_map.h"

namespace {

template <class CharT>
class DecimalPointFacet : public std::numpunct<CharT> {
 public:
  explicit DecimalPointFacet(CharT point) : m_point(point) {}

 protected:
  CharT do_decimal_point() const override { return m_point; }

 private:
  CharT m_point;
};

std::atomic<std::shared_ptr<const std::locale>>& Current() {
  static std::atomic<std::shared_ptr<const std::locale>> current;
  return current;
}

std::shared_ptr<const std::locale> Build(const char* cLocaleName, const char16_t* decimalPoint) {
  vek::platform::MappedLocale mapped;
  if (vek::platform::MapCrtLocaleName(cLocaleName, mapped)) {
    try {
      return std::make_shared<const std::locale>(mapped.glibcName.c_str());
    } catch (const std::exception&) {
      // glibc lacks the locale: fall through to the decimal point.
    }
  }
  if (decimalPoint == nullptr) return nullptr;
  const char16_t point = decimalPoint[0];
  // A point that takes more than one byte has no narrow form.
  const char narrow = point != 0 && point < 0x80 ? static_cast<char>(point) : '?';
  try {
    std::locale withPoint(std::locale(), new DecimalPointFacet<char>(narrow));
    return std::make_shared<const std::locale>(withPoint, new DecimalPointFacet<wchar_t>(static_cast<wchar_t>(point)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

void CxxLocale_Create(const char* cLocaleName, const char16_t* decimalPoint) {
  if (cLocaleName == nullptr) return;
  std::shared_ptr<const std::locale> created = Build(cLocaleName, decimalPoint);
  if (created != nullptr) Current().store(std::move(created));
}

std::shared_ptr<const std::locale> QELGetCxxLocale() {
  std::shared_ptr<const std::locale> current = Current().load();
  if (current != nullptr) return current;
  try {
    return std::make_shared<const std::locale>();
  } catch (const std::exception&) {
    return nullptr;
  }
}
