// LConv, the C locale's numeric and monetary conventions as UTF-16 texts carved from an inline
// buffer, and GetLCConv, which fills it at once or attaches the thread's record for later.
#include <veksys/clocale.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/crt_locale.h"
#include "strings/locale/c_locale_internal.h"

namespace {

// Table slots, in the order of the conventions.
enum Slot {
  // The values index m_fields, and kFieldCount bounds the loop in GetLCConv. The decimal point
  // comes first, so that loop stores it while the inline buffer is still unused.
  kDecimalPoint, kThousandsSep, kGrouping, kIntCurrSymbol, kCurrencySymbol, kMonDecimalPoint,
  kMonThousandsSep, kMonGrouping, kPositiveSign, kNegativeSign, kIntFracDigits, kFracDigits,
  kPCsPrecedes, kPSepBySpace, kNCsPrecedes, kNSepBySpace, kPSignPosn, kNSignPosn, kFieldCount
};

}  // namespace

namespace QELSysCLocale {

LConv::LConv() : m_used(0), m_lib(nullptr) {
  m_buffer[0] = 0;
  for (char16_t*& f : m_fields) f = nullptr;
}

// Frees the texts that went to the heap; those in the inline buffer go with the object.
LConv::~LConv() { _ReInit(); }

size_t LConv::_BufferSpaceLeft() const { return kBufferSize - m_used; }

// Hands out n units, terminator included, from the front of the unused buffer; space given out
// returns only with _ReInit. With 3 units left, a request for 4 goes to malloc and the 3 stay for
// a shorter text. The result is null when malloc fails.
char16_t* LConv::_AllocWideCharPointer(size_t n) {
  if (n <= _BufferSpaceLeft()) {
    char16_t* p = m_buffer + m_used;
    m_used += n;
    return p;
  }
  return static_cast<char16_t*>(std::malloc(n * sizeof(char16_t)));
}

// The address alone tells the owner: a pointer outside m_buffer came from malloc. The field is
// null afterwards, so freeing it twice does no harm.
void LConv::_FreeWideCharPointer(char16_t*& text) {
  if (text != nullptr && (text < m_buffer || text >= m_buffer + kBufferSize)) std::free(text);
  text = nullptr;
}

// The flag only reports the mode; the record comes from the same call in both.
struct lconv* LConv::_GetLibCLocaleConv(bool& perThread) {
  perThread = QELSysCLocaleIsPerThread();
  return vek::platform::CrtLocaleConv();
}

// The fields are cleared before m_used goes back to 0, since old pointers would otherwise show the
// new texts written over them. A null m_lib also ends the later reading done by _Text.
void LConv::_ReInit() {
  for (char16_t*& f : m_fields) _FreeWideCharPointer(f);
  m_used = 0;
  m_lib = nullptr;
}

// A null text empties the slot, and so does a failed allocation. The old text is released before
// the copy, so text must not point into this slot's own heap text.
void LConv::_StoreAsWideChar(int slot, const char16_t* text) {
  _FreeWideCharPointer(m_fields[slot]);
  if (text == nullptr) return;
  const size_t n = std::char_traits<char16_t>::length(text) + 1;
  char16_t* p = _AllocWideCharPointer(n);
  if (p == nullptr) return;
  std::memcpy(p, text, n * sizeof(char16_t));
  m_fields[slot] = p;
}

// Unlike the UTF-16 form, a null text leaves the slot as it was. The converted temporary lives
// until the call returns, long enough to be copied.
void LConv::_StoreAsWideChar(int slot, const char* text) {
  if (text == nullptr) return;
  _StoreAsWideChar(slot, vek::strings::Utf16Of(text).c_str());
}

// A value of 0 is stored as an empty text, not as null, so _Text counts the slot as filled. A
// value of -1 becomes the unit 0xFFFF.
void LConv::_StoreAsWideChar(int slot, char c) {
  // The character value widened with its sign, as the runtime's wide copy holds it.
  const char16_t text[2] = {static_cast<char16_t>(static_cast<signed char>(c)), 0};
  _StoreAsWideChar(slot, text);
}

void LConv::_ReInitDecimalPoint(const struct lconv* conv) {
  const bool present = conv != nullptr && conv->decimal_point != nullptr && conv->decimal_point[0] != 0;
  if (present) _StoreAsWideChar(kDecimalPoint, conv->decimal_point);
  // Catches both a missing point and a failed copy, so the fallback below serves either case.
  if (m_fields[kDecimalPoint] != nullptr) return;
  NLSCore_Trace(stderr, "[LConv::_ReInitDecimalPoint][WARNING] Failed to retrieve the decimal point from localeconv!\n");
  // The fallback needs one unit for the point and one for the terminator, and is given up when the
  // buffer lacks them.
  if (_BufferSpaceLeft() < 2) return;
  char scratch[32];
  // Formatting 0.0 gives three characters such as "0.0" or "0,0", so index 1 holds the point that
  // printf uses now.
  std::snprintf(scratch, sizeof scratch, "%3.1f", 0.0);
  const char16_t point[2] = {scratch[1] != 0 ? static_cast<char16_t>(scratch[1]) : u'.', 0};
  _StoreAsWideChar(kDecimalPoint, point);
}

// The member's type picks the overload: char pointers are converted as texts, plain char members
// become a single unit.
void LConv::_StoreField(int slot, const struct lconv* c) {
  switch (slot) {
    case kDecimalPoint: _ReInitDecimalPoint(c); break;
    case kThousandsSep: _StoreAsWideChar(slot, c->thousands_sep); break;
    case kGrouping: _StoreAsWideChar(slot, c->grouping); break;
    case kIntCurrSymbol: _StoreAsWideChar(slot, c->int_curr_symbol); break;
    case kCurrencySymbol: _StoreAsWideChar(slot, c->currency_symbol); break;
    case kMonDecimalPoint: _StoreAsWideChar(slot, c->mon_decimal_point); break;
    case kMonThousandsSep: _StoreAsWideChar(slot, c->mon_thousands_sep); break;
    case kMonGrouping: _StoreAsWideChar(slot, c->mon_grouping); break;
    case kPositiveSign: _StoreAsWideChar(slot, c->positive_sign); break;
    case kNegativeSign: _StoreAsWideChar(slot, c->negative_sign); break;
    case kIntFracDigits: _StoreAsWideChar(slot, c->int_frac_digits); break;
    case kFracDigits: _StoreAsWideChar(slot, c->frac_digits); break;
    case kPCsPrecedes: _StoreAsWideChar(slot, c->p_cs_precedes); break;
    case kPSepBySpace: _StoreAsWideChar(slot, c->p_sep_by_space); break;
    case kNCsPrecedes: _StoreAsWideChar(slot, c->n_cs_precedes); break;
    case kNSepBySpace: _StoreAsWideChar(slot, c->n_sep_by_space); break;
    case kPSignPosn: _StoreAsWideChar(slot, c->p_sign_posn); break;
    case kNSignPosn: _StoreAsWideChar(slot, c->n_sign_posn); break;
    default: break;
  }
}

// Fills a slot on its first read if GetLCConv attached a record. A filled slot is kept, so a later
// locale change shows only in slots not yet read, until GetLCConv runs again. After an eager fill
// m_lib is null and the slots are returned as they stand.
const char16_t* LConv::_Text(int slot) {
  if (m_fields[slot] == nullptr && m_lib != nullptr) {
    // Read the thread's record again, so the field is that of the locale in force now.
    bool perThread = false;
    m_lib = _GetLibCLocaleConv(perThread);
    _StoreField(slot, m_lib);
  }
  return m_fields[slot];
}

// The result 0 stands both for a missing field and for a stored value of 0.
char16_t LConv::_Char(int slot) {
  const char16_t* text = _Text(slot);
  return text != nullptr ? text[0] : 0;
}

// The pointers returned by these readers belong to the LConv and hold until GetLCConv refills it
// or it is destroyed.
const char16_t* LConv::decimal_point() { return _Text(kDecimalPoint); }
const char16_t* LConv::thousands_sep() { return _Text(kThousandsSep); }
const char16_t* LConv::grouping() { return _Text(kGrouping); }
const char16_t* LConv::int_curr_symbol() { return _Text(kIntCurrSymbol); }
const char16_t* LConv::currency_symbol() { return _Text(kCurrencySymbol); }
const char16_t* LConv::mon_decimal_point() { return _Text(kMonDecimalPoint); }
const char16_t* LConv::mon_thousands_sep() { return _Text(kMonThousandsSep); }
const char16_t* LConv::mon_grouping() { return _Text(kMonGrouping); }
const char16_t* LConv::positive_sign() { return _Text(kPositiveSign); }
const char16_t* LConv::negative_sign() { return _Text(kNegativeSign); }
char16_t LConv::int_frac_digits() { return _Char(kIntFracDigits); }
char16_t LConv::frac_digits() { return _Char(kFracDigits); }
char16_t LConv::p_cs_precedes() { return _Char(kPCsPrecedes); }
char16_t LConv::p_sep_by_space() { return _Char(kPSepBySpace); }
char16_t LConv::n_cs_precedes() { return _Char(kNCsPrecedes); }
char16_t LConv::n_sep_by_space() { return _Char(kNSepBySpace); }
char16_t LConv::p_sign_posn() { return _Char(kPSignPosn); }
char16_t LConv::n_sign_posn() { return _Char(kNSignPosn); }

// With a per-thread locale only the record is attached, without a lock, and each field is
// converted when first read. Otherwise all the fields are copied here under the global lock.
void GetLCConv(LConv& out) {
  vek::strings::CaptureLocaleBeforeLoad();
  out._ReInit();
  if (QELSysCLocaleIsPerThread()) {
    bool perThread = false;
    out.m_lib = LConv::_GetLibCLocaleConv(perThread);
    return;
  }
  NLSCore_Trace(stdout,
                "[QELSysCLocale::ThreadLC][WARNING] MT-unsafe environment! GetLCConv is taking a global lock - Locale "
                "per-thread: %s | MT-safe localeconv: %s\n",
                "false", "false");
  VEKResourceLock& lock = vek::strings::GlobalCLocaleLock();
  // The locale is shared by the whole process in this mode, so every field is copied before the
  // lock is released. m_lib stays null, which keeps later reads away from the shared record.
  lock.WriteLock();
  bool perThread = false;
  const struct lconv* c = LConv::_GetLibCLocaleConv(perThread);
  if (c != nullptr)
    for (int slot = 0; slot < kFieldCount; ++slot) out._StoreField(slot, c);
  lock.WriteUnlock();
}

}  // namespace QELSysCLocale
