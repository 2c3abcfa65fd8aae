// The narrowing of VEKString blocks and the development-stage content check, with the two framed
// warnings and their stack trace.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <veksys/codepage.h>
#include <veksys/stacktrace.h>

#include "strings/text/narrow_string.h"
#include "platform/system/environ.h"
#include "strings/block/string_access.h"
#include "strings/block/string_pool.h"

namespace vek::strings {
namespace {

// Set once per process: any value, even empty, suppresses the content warning.
bool WarningsSuppressed() {
  static const bool suppressed = vek::platform::GetEnvironmentValue("VEKStringWarningSuppress");
  return suppressed;
}

bool DevelopmentStageOn() { return DevelopmentStageFlag().load(std::memory_order_relaxed) != 0; }

void PrintStars(int n) {
  for (int i = 0; i < n; ++i) std::putchar('*');
  std::putchar('\n');
}

void PrintStackAndFlush() {
  VEKStackTrace trace;
  trace.GetTrace();
  trace.Print(stdout, 0, 0);
  std::fflush(stdout);
}

void PrintContentWarning(int code, const char* text, size_t n) {
  PrintStars(85);
  std::printf("* [VEKString][Warning] The code '%d' does not map to a printable US ASCII character. *\n", code);
  // The precision limits output to the n checked bytes, so the text need not end with a NUL there.
  std::printf("* String: \"%.*s\".\n", static_cast<int>(n), text);
  std::printf("* STACK TRACE:                                                                      *\n");
  PrintStars(85);
  PrintStackAndFlush();
}

void PrintDataLossWarning() {
  PrintStars(63);
  std::printf("* [VEKString] Risk of data corruption detected:               *\n");
  std::printf("* Non-ASCII Unicode data is being converted to MBCS (char *). *\n");
  std::printf("* STACK TRACE:                                                *\n");
  PrintStars(63);
  PrintStackAndFlush();
}

}  // namespace

bool NarrowContentAccepted(const char* text, size_t n) {
  const bool utf8 = QELSysCodePage::GetEnvConverter().IsUTF8();
  for (size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Tab, line feed and carriage return are the only control bytes below 0x20 that pass. From
    // 0x7F up the code page decides: 0xC3 is accepted under UTF-8 but refused under 1252.
    const bool control = byte < 0x20 && byte != 0x09 && byte != 0x0A && byte != 0x0D;
    if (control || (!utf8 && byte >= 0x7F)) {
      if (!WarningsSuppressed()) PrintContentWarning(byte, text, n);
      // The first refused byte ends the scan, so a text prints at most one warning.
      return false;
    }
  }
  return true;
}

bool NarrowTextAccepted(const char* text) {
  return !DevelopmentStageOn() || NarrowContentAccepted(text, std::strlen(text));
}

Rep* NarrowSlot(char*& slot) {
  if (slot == nullptr) slot = EmptyChars();
  Rep* rep = RepOf(slot);
  // A narrow block is returned without an added reference: it still belongs to the slot, and
  // callers that keep it must add their own.
  if (!IsWide(rep)) return rep;
  const int n = rep->length;
  const unsigned short* units = WideChars(rep);
  int ascii = 0;
  while (ascii < n && units[ascii] <= 0x7F) ++ascii;
  Rep* result = EmptyRep();
  if (ascii == n) {
    // The fast path: every unit is one byte, no converter needed.
    result = StringRep_AllocNarrow(n);
    if (result != EmptyRep())
      for (int i = 0; i < n; ++i) NarrowChars(result)[i] = static_cast<char>(units[i]);
  } else {
    const bool development = DevelopmentStageOn();
    // Only a warning: the conversion below still goes ahead.
    if (development && !QELSysCodePage::GetEnvConverter().IsUTF8()) PrintDataLossWarning();
    int viewLength = 0;
    const char* view = StringRep_NarrowViewUnits(rep, &viewLength);
    // The view is taken up to its first NUL, so text after an embedded NUL is not carried over.
    const size_t bytes = strnlen(view, size_t(viewLength));
    // If the view is empty or refused, result stays the static empty block and the string becomes
    // empty.
    if (bytes > 0 && (!development || NarrowContentAccepted(view, bytes)))
      result = StringRep_SetNarrow(EmptyRep(), view, static_cast<int>(bytes));
  }
  // Other sharers keep the UTF-16 block unchanged.
  StringRep_Release(rep);
  // The slot now owns result, and pointers taken from the old block before this call must no
  // longer be used.
  SetRep(slot, result);
  return result;
}

void AppendNarrowExact(char*& slot, const char* bytes, int m) {
  // The slot must be non-null and already narrow, as neither is tested here.
  Rep* rep = RepOf(slot);
  const int length = rep->length;
  // Summed in 64 bits so that the limit test works: 2147483000 + 1000 would overflow an int.
  const int64_t needed = int64_t(length) + m;
  if (m < 1) return;
  if (needed > INT32_MAX) {
    // A text too long for a block empties the string instead of cutting it.
    StringRep_Release(rep);
    slot = EmptyChars();
    return;
  }
  if (rep != EmptyRep() && StringRep_FitsInPlace(rep, needed)) {
    // bytes may lie in this very block, hence memmove, which allows overlap.
    std::memmove(NarrowChars(rep) + length, bytes, size_t(m));
    StringRep_FinishWrite(rep, static_cast<int>(needed));
    return;
  }
  Rep* fresh = StringRep_AllocNarrow(static_cast<int>(needed));
  if (fresh != EmptyRep()) {
    std::memcpy(NarrowChars(fresh), NarrowChars(rep), size_t(length));
    // bytes may be the old block's own: it is released only after the copy.
    std::memcpy(NarrowChars(fresh) + length, bytes, size_t(m));
  }
  // If the allocation failed, fresh is the static empty block, so the old text is given up and the
  // string ends empty.
  StringRep_Release(rep);
  SetRep(slot, fresh);
}

}  // namespace vek::strings
