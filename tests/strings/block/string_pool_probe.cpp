// Prints the results of switching the main thread's string pool on, off, off again and on, as
// hexadecimal codes on one line: the pool switch is read once per process.
#include <cstdio>

#include <veksys/unicodestring.h>

int main() {
  const HRESULT results[] = {QELStringPoolSetForCurrentThrd(1), QELStringPoolSetForCurrentThrd(0),
                             QELStringPoolSetForCurrentThrd(0), QELStringPoolSetForCurrentThrd(1)};
  for (HRESULT r : results) std::printf("%08X ", static_cast<unsigned>(r));
  std::printf("\n");
  return 0;
}
