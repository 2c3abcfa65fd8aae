// What the usage files share inside the library: text helpers, the writer of one record, the
// activation state and the sender's test hook.
#pragma once

#include <veksys/export.h>
#include <veksys/unicodestring.h>

#include <string>
#include <string_view>

class QELSysJSONObject;
class QELSysTraceRotate;

namespace vek::usage {

// The UTF-8 form of text; empty for an empty or moved-from string.
std::string Utf8Of(const VEKUnicodeString& text);
// A string of UTF-16 units.
VEKUnicodeString FromUnits(const char16_t* units, size_t n);
// A copy of text in the escaped form of JSON strings (keys are written as stored, so they are
// stored escaped as values are).
VEKUnicodeString EscapedCopy(const VEKUnicodeString& text);

// Writes object as compact JSON and its line end in one write, so that a rotation never parts a
// record from its "\n". False when the text cannot be made or written.
bool WriteRecordLine(QELSysTraceRotate& file, QELSysJSONObject& object);

// True when either activation (the application's setting, or the environment as read by the last
// set-up) is on.
bool IsActivated();
// Reads the environment activation again (QELSysUsageForceActivation or QELSysIRSendUsageUrl).
void RefreshEnvironmentActivation();

// Hands fileName to the outside sender's entry point, resolved on first need and kept once found.
void SendUsageFile(const char* fileName);
// Test hook: the sender library is baseName (copied) from now on, and a kept entry point is
// forgotten. Null goes back to "QELSysIRDriver".
VEK_API void SetUsageSenderLibraryForTest(const char* baseName);

// The string hash H of text (h = h * 37 + unit over the UTF-16 units, bit 31 cleared) in decimal.
VEKUnicodeString DecimalHash(const VEKUnicodeString& text);
// True when text holds '/' or '\', which would lead a file name out of its directory.
bool HoldsPathSeparator(const VEKUnicodeString& text);

}  // namespace vek::usage
