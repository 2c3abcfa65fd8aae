// The C locale per thread: a scope that switches one category for the calling thread, the
// locale's numeric and monetary conventions as UTF-16 texts, and the per-thread mode switches.
// Categories use the Windows numbering below; names are Windows forms ("C", "", ".UTF-8",
// "en-US", "English_United States.1252") and are answered in Windows form.
#pragma once

#include <cstddef>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/wintypes.h>

struct lconv;

constexpr int QEL_LC_ALL = 0;
constexpr int QEL_LC_COLLATE = 1;
constexpr int QEL_LC_CTYPE = 2;
constexpr int QEL_LC_MONETARY = 3;
constexpr int QEL_LC_NUMERIC = 4;
constexpr int QEL_LC_TIME = 5;

// Per-thread modes as the runtime reports them.
constexpr int QEL_PER_THREAD_LOCALE = 1;
constexpr int QEL_GLOBAL_LOCALE = 2;

namespace QELSysCLocale {

// setlocale: captures the locale before load first; null locale queries. Null for an unknown
// name or category. The text stays valid until the calling thread's next locale call.
VEK_API char* SetLocale(int category, const char* locale);
// The same in UTF-16; _TSetLocale is the same routine.
VEK_API char16_t* _WSetLocale(int category, const char16_t* locale);
VEK_API char16_t* _TSetLocale(int category, const char16_t* locale);

// The conventions of a C locale as UTF-16 texts. Filled by GetLCConv; on a per-thread thread the
// texts are converted when first asked for. Not copyable; not shared between threads.
class VEK_API LConv {
 public:
  LConv();
  ~LConv();
  LConv(const LConv&) = delete;
  LConv& operator=(const LConv&) = delete;

  // Null (0 for the one-character fields) when nothing is stored and no record is attached.
  const char16_t* decimal_point();
  const char16_t* thousands_sep();
  const char16_t* grouping();
  const char16_t* int_curr_symbol();
  const char16_t* currency_symbol();
  const char16_t* mon_decimal_point();
  const char16_t* mon_thousands_sep();
  const char16_t* mon_grouping();
  const char16_t* positive_sign();
  const char16_t* negative_sign();
  char16_t int_frac_digits();
  char16_t frac_digits();
  char16_t p_cs_precedes();
  char16_t p_sep_by_space();
  char16_t n_cs_precedes();
  char16_t n_sep_by_space();
  char16_t p_sign_posn();
  char16_t n_sign_posn();

 private:
  friend VEK_API void GetLCConv(LConv& out);
  static constexpr size_t kBufferSize = 260;
  static constexpr int kSlots = 24;

  size_t _BufferSpaceLeft() const;
  char16_t* _AllocWideCharPointer(size_t n);
  void _FreeWideCharPointer(char16_t*& text);
  static struct lconv* _GetLibCLocaleConv(bool& perThread);
  void _ReInit();
  void _ReInitDecimalPoint(const struct lconv* conv);
  void _StoreAsWideChar(int slot, char c);
  void _StoreAsWideChar(int slot, const char* text);
  void _StoreAsWideChar(int slot, const char16_t* text);
  const char16_t* _Text(int slot);
  char16_t _Char(int slot);
  void _StoreField(int slot, const struct lconv* conv);

  char16_t m_buffer[kBufferSize];
  char16_t* m_fields[kSlots];
  size_t m_used;
  struct lconv* m_lib;
};

// Fills out with the calling thread's conventions. Without a per-thread locale it copies every
// field at once under the global C-locale lock.
VEK_API void GetLCConv(LConv& out);

// Switches one category of the calling thread's C locale for the life of the object. result:
// S_OK switched, S_FALSE already current, E_FAIL null locale, E_INVALIDARG unknown locale (no
// lock left held, the thread's mode as before), E_OUTOFMEMORY no copy of the name to restore.
// On the global route (no per-thread locale to be had) the object holds the global C-locale lock
// for writing until Reset.
class VEK_API ThreadLC {
 public:
  ThreadLC(int category, const char* locale, HRESULT* result = nullptr);
  ~ThreadLC();
  ThreadLC(const ThreadLC&) = delete;
  ThreadLC& operator=(const ThreadLC&) = delete;
  // Restores what the constructor changed and releases the lock; the object becomes inactive.
  void Reset();

 private:
  char* m_restore;
  int32_t m_previousMode;
  int32_t m_category;
  uint16_t m_flags;
};

// Translates a lang string of the supported-languages file ("ja_JP.932") into the C-locale name
// to set, copied with strncpy semantics (size bytes, no terminator when full); a null destination
// is returned unchanged. Initialises the NLS core.
VEK_API const char* GetLocaleStringFromLangString(const char* langString, char* destination, unsigned int size);

}  // namespace QELSysCLocale

// True when the calling thread uses a per-thread C locale.
VEK_API bool QELSysCLocaleIsPerThread();
// 0 when the thread is already in the asked mode, else the previous mode (1 per-thread, 2 global)
// or -1 when the switch failed. A thread newly in per-thread mode takes the C-locale text that
// the NLS core applied, when there is one.
VEK_API int QELSysCLocaleSetPerThread(bool on);
// Copies the NLS core's applied C-locale text (initialising the core) into destination, which
// holds QELSysCLocaleEnvironSize bytes (the copy is cut to fit); returns destination.
constexpr size_t QELSysCLocaleEnvironSize = 104;
VEK_API char* QELSysCLocaleEnvironGet(char* destination);
// The C locale's name for all categories as it was before the library first changed it.
VEK_API const char* GetLocaleBeforeLoad();
