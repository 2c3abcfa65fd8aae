// Replacing every occurrence of a text in a heap string, as the environment expansion needs.
#include <veksys/cmdline.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// One left-to-right pass: each occurrence is replaced once and the inserted text is never searched,
// so a replacement that contains the pattern cannot loop. The result is built in one allocation.
char* QELSysEnvironStringReplaceA(char* text, const char* pattern, const char* replacement) {
  if (!text || !pattern || !replacement || !*pattern) return text;
  const size_t patternLength = std::strlen(pattern);
  const size_t replacementLength = std::strlen(replacement);
  size_t occurrences = 0;
  for (const char* p = std::strstr(text, pattern); p; p = std::strstr(p + patternLength, pattern)) ++occurrences;
  if (occurrences == 0) return text;
  const size_t length = std::strlen(text);
  const size_t kept = length - occurrences * patternLength;
  if (replacementLength > 0 && occurrences > (SIZE_MAX - 1 - kept) / replacementLength) return text;
  char* out = static_cast<char*>(std::malloc(kept + occurrences * replacementLength + 1));
  if (!out) return text;
  char* w = out;
  const char* from = text;
  for (const char* p = std::strstr(from, pattern); p; p = std::strstr(from, pattern)) {
    std::memcpy(w, from, static_cast<size_t>(p - from));
    w += p - from;
    std::memcpy(w, replacement, replacementLength);
    w += replacementLength;
    from = p + patternLength;
  }
  std::strcpy(w, from);
  std::free(text);
  return out;
}
