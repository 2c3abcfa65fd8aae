// VEKSysTSStrtok: the re-entrant tokenizer.
#include <cstring>

#include <veksys/locks.h>

char* VEKSysTSStrtok(char* text, const char* delimiters, char** context) {
  if (delimiters == nullptr || context == nullptr) return nullptr;
  char* scan = text != nullptr ? text : *context;
  if (scan == nullptr) return nullptr;
  scan += std::strspn(scan, delimiters);
  if (*scan == '\0') return nullptr;  // no token left; the context stays as it was
  char* token = scan;
  char* end = token + std::strcspn(token, delimiters);
  if (*end == '\0') {
    *context = nullptr;
    return token;
  }
  *end = '\0';
  // Left on the NUL itself when the text ends right after the delimiter.
  *context = end[1] == '\0' ? end : end + 1;
  return token;
}
