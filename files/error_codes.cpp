// QELConvertError, the library's HRESULT maker for platform error codes.
#include <veksys/syserrors.h>

HRESULT QELConvertError(int code, int facility) {
  const uint32_t value = 0x80000000u | ((uint32_t(facility) & 0x7FFFu) << 16) | uint32_t(code);
  return static_cast<HRESULT>(value);
}
