// Prints what FindHtmlForAlias answers for the alias argv[1] ("<result hex> <url or null>"), in a
// process of its own since the install path and the drive and share tables are read once.
#include <cstdio>
#include <cstdlib>

#include <veksys/loginticket.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char* url = nullptr;
  const HRESULT result = FindHtmlForAlias(VEKUnicodeString(argv[1]), &url);
  std::printf("%08x %s\n", unsigned(result), url != nullptr ? url : "null");
  std::free(url);
  if (FindHtmlForAlias(VEKUnicodeString(argv[1]), nullptr) != E_FAIL) return 3;
  return 0;
}
