// Checking an argument array against tables of short ("-abc") and long ("--name") options.
#include <veksys/cmdline.h>

#include <cstring>

namespace {

constexpr int kNoValue = 1;
constexpr int kNeedsValue = 2;

using LongOption = QELSysEnvironCommandLongOptionStructA;
using ShortOption = QELSysEnvironCommandShortOptionStruct;

// A zero character alone does not end the table; the count pointer must be null too.
bool IsShortEnd(const ShortOption& o) { return o.character == 0 && !o.count; }

void ResetTables(LongOption* longOptions, ShortOption* shortOptions) {
  for (LongOption* o = longOptions; o && o->name; ++o) {
    if (o->count) *o->count = 0;
    if (o->firstValue) *o->firstValue = nullptr;
  }
  for (ShortOption* o = shortOptions; o && !IsShortEnd(*o); ++o) {
    if (o->count) *o->count = 0;
  }
}

LongOption* FindLong(LongOption* options, const char* name) {
  for (LongOption* o = options; o && o->name; ++o) {
    // Entries without a counter can never match, so callers may dereference count unchecked.
    if (o->count && std::strcmp(o->name, name) == 0) return o;
  }
  return nullptr;
}

ShortOption* FindShort(ShortOption* options, unsigned char letter) {
  for (ShortOption* o = options; o && !IsShortEnd(*o); ++o) {
    if (o->count && o->character == letter) return o;
  }
  return nullptr;
}

// An option given a second time does not fit; the first time it counts once.
bool CountOnce(int* count) {
  // Relies on the counters being zeroed at the start of the parse: "-aba" fails at its second 'a',
  // with a and b left at 1.
  if (*count != 0) return false;
  *count = 1;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int QELSysEnvironParseCommandOptionA(int argc, char** argv, LongOption* longOptions, ShortOption* shortOptions,
                                     int* badIndex) {
  // Runs before the argv check, so even a call refused for a null argv clears old results;
  // badIndex is then 0.
  ResetTables(longOptions, shortOptions);
  int ignored = 0;
  int& bad = badIndex ? *badIndex : ignored;
  bad = 0;
  if (argc > 1 && !argv) return -1;
  LongOption* current = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool fits = arg != nullptr;
    // A dash before a digit falls through to the value branch, so "-5" can be a value.
    if (fits && arg[0] == '-' && !IsDigit(arg[1])) {
      // A count of 1 means the option was seen but has no value yet, so another option may not
      // follow.
      fits = !(current && current->kind == kNeedsValue && *current->count == 1);
      if (fits && arg[1] == '-') {
        LongOption* option = FindLong(longOptions, arg + 2);
        fits = option && CountOnce(option->count);
        // A kNoValue option clears current, so a plain argument right after it is refused.
        if (fits) current = option->kind == kNoValue ? nullptr : option;
      } else {
        for (const char* letter = arg + 1; fits && *letter; ++letter) {
          ShortOption* option = FindShort(shortOptions, static_cast<unsigned char>(*letter));
          fits = option && CountOnce(option->count);
        }
      }
    } else if (fits) {
      fits = current != nullptr;
      if (fits) {
        // Points into the caller's argv, which must outlive its use. Only the first value is kept,
        // but each one raises the count: "--name a b" ends at 3.
        if (current->firstValue && !*current->firstValue) *current->firstValue = &argv[i];
        ++*current->count;
      }
    }
    if (!fits) {
      bad = i;
      return -1;
    }
  }
  return 0;
}
