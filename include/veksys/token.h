// VEKToken: cuts a VEKUnicodeString into tokens at separator units, one token per call.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/unicodestring.h>

// Keeps a shared reference to the text and a cursor in UTF-16 units. Without the one-separator
// flag runs of separators collapse; with it each separator ends one token, so adjacent
// separators give empty tokens. One object is used by one thread at a time.
class VEK_API VEKToken {
 public:
  VEKToken(const VEKUnicodeString& text, unsigned char oneSeparator);
  VEKToken(const VEKToken& other) = default;
  VEKToken& operator=(const VEKToken& other) = default;
  virtual ~VEKToken();

  // Back to the first token.
  void Reset();
  // The next token; every unit of separators is one separator (none: the rest is one token).
  // *found (found may be null) is 1 when a token was produced, 0 at the end with the empty string.
  VEKUnicodeString GetNextToken(const VEKUnicodeString& separators, unsigned char* found);
  // The same with the separators space, tab and line feed.
  VEKUnicodeString GetNextToken(unsigned char* found);

 private:
  VEKUnicodeString m_text;
  uint64_t m_cursor;
  unsigned char m_oneSeparator;
};
