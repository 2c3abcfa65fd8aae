// VEKSysTSCodePage: static shortcuts over the environment converter, the trusting UTF-8
// conversions and the Base64 coder.
#include <veksys/codepage.h>

#include <cstring>

#include <veksys/converter.h>
#include <veksys/ucalgorithm.h>

// Forwards static calls to three places: environment conversions to the process-wide converter,
// UTF-8 conversions to the unchecked routines, and Base64 to QELSysConverter. The converter is
// fetched anew on each call, so a reconfiguration between two calls can change the code page used.
void VEKSysTSCodePage::ConvertStrToUcs(const char* source, unsigned short* destination, int* produced) {
  // A null source goes on as length 0, since strlen must not see it.
  ConvertStrToUcs(source, source != nullptr ? static_cast<int>(std::strlen(source)) : 0, destination, produced);
}

void VEKSysTSCodePage::ConvertStrToUcs(const char* source, int length, unsigned short* destination, int* produced) {
  QELSysCodePage::GetEnvConverter().ConvertMBCSToUTF16(source, length, destination, produced);
}

void VEKSysTSCodePage::ConvertUcsToStr(const unsigned short* source, int length, char* destination, int* produced) {
  QELSysCodePage::GetEnvConverter().ConvertUTF16ToMBCS(source, length, destination, produced);
}

// No capacity is passed, so the caller must size the destination: U+20AC is one unit but gives
// three bytes. Null or empty input reports 0, and the result is 0 either way.
int VEKSysTSCodePage::ConvertUCS2ToUTF8(unsigned short* source, int units, char* destination, size_t* produced) {
  size_t count = 0;
  if (source != nullptr && destination != nullptr && units > 0)
    count = size_t(QELSysUCAlgorithm::unchecked::utf16to8(source, source + units, destination) - destination);
  if (produced != nullptr) *produced = count;
  return 0;
}

int VEKSysTSCodePage::ConvertUTF8ToUCS2(const char* source, size_t bytes, unsigned short* destination, int* produced) {
  int count = 0;
  // The pointer difference counts UTF-16 units, not bytes: the four bytes of U+1F600 count as 2.
  if (source != nullptr && destination != nullptr && bytes > 0)
    count = static_cast<int>(QELSysUCAlgorithm::unchecked::utf8to16(source, source + bytes, destination) - destination);
  if (produced != nullptr) *produced = count;
  return 0;
}

HRESULT VEKSysTSCodePage::ConvertToBase64(unsigned char* data, unsigned int length, char*& text) {
  return QELSysConverter::ConvertToBase64(data, length, text);
}

HRESULT VEKSysTSCodePage::ConvertFromBase64(const char* text, unsigned char*& data, unsigned int& length) {
  // Starts at 0 so that length is defined even if the decoder fails without setting it.
  size_t full = 0;
  const HRESULT result = QELSysConverter::ConvertFromBase64(text, data, full);
  length = static_cast<unsigned int>(full);
  return result;
}
