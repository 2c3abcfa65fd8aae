// Splitting a narrow command line into an argument array, freeing it, checking arguments against
// tables of short and long options, and replacing text in a heap string.
#pragma once

#include <veksys/export.h>

// One short option "-c"; a table ends with an entry whose character is 0 and whose count is null.
struct QELSysEnvironCommandShortOptionStruct {
  int character;
  int* count;  // set to the number of times the option was given
};

// One long option "--name"; a table ends with an entry whose name is null. kind 1 takes no value,
// kind 2 needs at least one, any other kind takes any number.
struct QELSysEnvironCommandLongOptionStructA {
  const char* name;
  int kind;
  char*** firstValue;  // set to the place of the option's first value in the argument array, or null
  int* count;          // set to the times given plus the number of values
};

// Splits line into *count heap strings (no null terminator after them) in a new array *arguments, to be
// freed with QELSysEnvironDeleteArgumentArrayA. Blank runs separate arguments; a token that opens and
// later closes a double quote keeps its blanks. 0, or -1 for a null argument or no memory (outputs
// untouched). Thread-safe.
VEK_API int QELSysEnvironBuildArgumentFromCommandLine(const char* line, char*** arguments, int* count);

// Frees the count strings and the array of *arguments and sets *arguments to null; nothing when
// arguments is null or count < 1. Returns 0.
VEK_API int QELSysEnvironDeleteArgumentArrayA(char*** arguments, int count);

// Checks arguments 1 to argc - 1 against the tables (either may be null), resetting and then filling
// their counts and first-value places. 0 when every argument fits; -1 with *badIndex the index of the
// first one that does not (*badIndex is 0 when none was examined). Never allocates.
VEK_API int QELSysEnvironParseCommandOptionA(int argc, char** argv, QELSysEnvironCommandLongOptionStructA* longOptions,
                                             QELSysEnvironCommandShortOptionStruct* shortOptions, int* badIndex);

// Takes ownership of the malloc'd text and returns it (or its malloc'd replacement) with every
// occurrence of pattern replaced once, left to right; the text unchanged when an argument is null, the
// pattern is empty or memory runs out. The result is freed with free.
VEK_API char* QELSysEnvironStringReplaceA(char* text, const char* pattern, const char* replacement);
