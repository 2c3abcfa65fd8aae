// VEKWhence: finds an executable the way a command shell does.
#pragma once

#include <veksys/export.h>

class VEKUnicodeString;

// Tries name itself, then each directory of PATH (split at ':', each taken in Windows form), each
// time as given, then with ".exe" and ".bat". 0 with the program's path in result; -1 when PATH is
// empty (a line on standard error); -2 when no directory has it (result: the last try). A file
// counts when the user may execute it. Thread-safe.
// One candidate: strips '"' at both ends and blanks at the end, then tries the text, text".exe" and
// text".bat"; 0 with candidate set to the program found, else the last try's -1 (nothing) or -2
// (a directory), candidate left stripped.
VEK_API int WhenceTryCandidate(VEKUnicodeString& candidate);
VEK_API int VEKWhence(VEKUnicodeString& result, const VEKUnicodeString& name);
