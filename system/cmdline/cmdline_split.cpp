// The command-line splitter (normalise, then split at blanks outside quoted tokens) and the release
// of the argument arrays it builds.
#include <veksys/cmdline.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Runs of blanks and tabs become one blank; n backslashes before a quote become n / 2 (so a single
// one is dropped) and the quote stays; other backslash runs and characters are copied. The result is
// never longer than the line.
char* Normalise(const char* line, size_t* length) {
  char* out = static_cast<char*>(std::malloc(std::strlen(line) + 1));
  if (!out) return nullptr;
  size_t n = 0;
  for (const char* p = line; *p;) {
    if (IsBlank(*p)) {
      out[n++] = ' ';
      while (IsBlank(*p)) ++p;
    } else if (*p == '\\') {
      const char* run = p;
      while (*p == '\\') ++p;
      size_t keep = static_cast<size_t>(p - run);
      if (*p == '"') keep /= 2;
      std::memset(out + n, '\\', keep);
      n += keep;
    } else {
      out[n++] = *p++;
    }
  }
  out[n] = '\0';
  *length = n;
  return out;
}

// One token of the normalised text: [start, end), end being a separating blank or the text's end.
// A quoted token loses its opening quote and the last quote inside it.
struct Token {
  size_t start;
  size_t end;
  size_t lastQuote;  // == end when the token is not quoted
};

Token ScanToken(const char* text, size_t length, size_t start) {
  Token token{start, start, length};
  const char* blankFrom = text + start;
  if (text[start] == '"') {
    if (const char* second = static_cast<const char*>(std::memchr(text + start + 1, '"', length - start - 1))) {
      blankFrom = second + 1;
    }
  }
  const char* blank = static_cast<const char*>(std::memchr(blankFrom, ' ', text + length - blankFrom));
  token.end = blank ? static_cast<size_t>(blank - text) : length;
  token.lastQuote = token.end;
  if (blankFrom != text + start) {
    for (size_t i = token.end; i-- > start + 1;) {
      if (text[i] == '"') {
        token.lastQuote = i;
        break;
      }
    }
  }
  return token;
}

// A heap copy of the token's argument; the quoted form skips its two quotes.
char* CopyArgument(const char* text, const Token& t) {
  const bool quoted = t.lastQuote != t.end;
  const size_t head = quoted ? t.lastQuote - t.start - 1 : t.end - t.start;
  const size_t tail = quoted ? t.end - t.lastQuote - 1 : 0;
  char* arg = static_cast<char*>(std::malloc(head + tail + 1));
  if (!arg) return nullptr;
  std::memcpy(arg, text + t.start + (quoted ? 1 : 0), head);
  std::memcpy(arg + head, text + t.lastQuote + 1, tail);
  arg[head + tail] = '\0';
  return arg;
}

void FreeArguments(char** arguments, size_t count) {
  for (size_t i = 0; i < count; ++i) std::free(arguments[i]);
  std::free(arguments);
}

// Calls visit(token) for every token, the last one included; a false answer stops the walk.
template <typename Visit>
bool ForEachToken(const char* text, size_t length, Visit visit) {
  for (size_t pos = 0;;) {
    const Token token = ScanToken(text, length, pos);
    if (!visit(token)) return false;
    if (token.end == length) return true;
    pos = token.end + 1;
  }
}

}  // namespace

int QELSysEnvironBuildArgumentFromCommandLine(const char* line, char*** arguments, int* count) {
  if (!line || !arguments || !count) return -1;
  size_t length = 0;
  char* text = Normalise(line, &length);
  if (!text) return -1;
  size_t tokens = 0;
  ForEachToken(text, length, [&](const Token&) { return ++tokens <= INT_MAX; });
  char** array = tokens <= INT_MAX ? static_cast<char**>(std::malloc(tokens * sizeof(char*))) : nullptr;
  size_t made = 0;
  const bool complete = array && ForEachToken(text, length, [&](const Token& t) {
    char* arg = CopyArgument(text, t);
    if (!arg) return false;
    array[made++] = arg;
    return true;
  });
  std::free(text);
  if (!complete) {
    if (array) FreeArguments(array, made);
    return -1;
  }
  *arguments = array;
  *count = static_cast<int>(tokens);
  return 0;
}

int QELSysEnvironDeleteArgumentArrayA(char*** arguments, int count) {
  if (!arguments || count < 1 || !*arguments) return 0;
  FreeArguments(*arguments, static_cast<size_t>(count));
  *arguments = nullptr;
  return 0;
}
