// Text to double under the C locale's fixed notation or under a chosen or the environment's
// decimal separator, optionally folding full-width characters first.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/wintypes.h>

class VEKUnicodeString;

namespace QEL {

// The base of an object a context may own; deleted with the context.
class VEK_API NumConvertCtxOwned {
 public:
  virtual ~NumConvertCtxOwned();
};

// Conversion options: kUseEnvironment takes the decimal separator from the NLS data (it cannot
// be changed then) and retries under the environment's numeric locale; kFoldWidth folds
// full-width characters to half width first. Other flag bits have no effect. Not thread-safe
// while being changed.
class VEK_API NumConvertCtx {
 public:
  static constexpr int kUseEnvironment = 1;
  static constexpr int kFoldWidth = 16;

  NumConvertCtx(int flags = 0);
  ~NumConvertCtx();
  // Copies the flags and the separator; an owned object stays with the context that owns it.
  NumConvertCtx(const NumConvertCtx& other);
  NumConvertCtx& operator=(const NumConvertCtx& other);

  // Flags 0, separator '.'.
  void Reset();
  // Stores c ('.' for 0); false, nothing changed, with kUseEnvironment set or c outside 0..0xFFFF.
  bool SetDecimalSeparator(int c);
  // Stores flags; with kUseEnvironment the separator becomes the NLS data's decimal point.
  void SetFlags(int flags);
  int GetFlags() const;
  int GetDecimalSeparator() const;

 private:
  NumConvertCtxOwned* m_owner;
  int32_t m_flags;
  int32_t m_separator;
};

// Converts text to out. Without a context (or flag kUseEnvironment clear and separator '.'):
// blanks around a fixed or scientific number or an infinity or NaN spelling ("inf", "-Infinity",
// "nan(123)", any case), one optional '+', nothing else; E_INVALIDARG for other text (the empty
// text and hexadecimal numbers included), E_FAIL out of range. With a separator or the
// environment: the thread's C locale (the thread is switched to per-thread mode and stays so),
// exactly the separator as decimal point, E_INVALIDARG for more than one or for the locale's own
// point; the empty text gives 0.0 with S_OK; no infinities, NaNs or hexadecimal numbers there.
// out is written only on S_OK; the text is never changed.
VEK_API HRESULT ConvertToNumEx(double& out, const VEKUnicodeString& text, NumConvertCtx* ctx = nullptr);

}  // namespace QEL
