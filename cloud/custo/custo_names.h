// The customisation download's room: the local zip's choice, the exchange with the content
// service and the extraction. It calls the HTTP client, the zip archive (and minizip's reader over
// the zip room's lock bytes), the path class and platform/fs.
#pragma once

#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

namespace vek::custo {

// The process-wide channel "TessivoTools" (null when the configuration prints nothing of it).
QELSysTrace* CustoTrace();

// The file name of a Content-Disposition value: the text after the first "filename=" found past
// the value's first character, to the end, quotes and all. False when there is none, or when it is
// empty, ".", "..", or holds '/', '\', NUL or another control byte, so that it names one file in
// the zip directory and nothing else.
VEK_API bool ContentDispositionFileName(std::string_view header, std::string* name);

// The three parts of a customisation zip name split at '_' (custo, middle, version with ".zip");
// false for a name that does not split into exactly three.
VEK_API bool SplitCustoZipName(std::string_view name, std::string_view parts[3]);

std::string Utf8(const VEKUnicodeString& text);
VEKUnicodeString FromUtf8(std::string_view text);

}  // namespace vek::custo
