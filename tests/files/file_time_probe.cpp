// Helper process: prints FileTimeToTimeT of the given Unix second and of half a second before
// 1970, as decided from this process's own TZ and VEKDSTSETTING.
#include <veksys/filefunctions.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const unsigned long long ticks = std::strtoull(argv[1], nullptr, 10) * 10000000ull + 116444736000000000ull;
  const FILETIME given{DWORD(ticks), DWORD(ticks >> 32)};
  const unsigned long long early = 116444736000000000ull - 5000000ull;
  const FILETIME before{DWORD(early), DWORD(early >> 32)};
  __int64 a = 0, b = 0;
  FileTimeToTimeT(&given, &a);
  FileTimeToTimeT(&before, &b);
  std::printf("%lld %lld\n", static_cast<long long>(a), static_cast<long long>(b));
  return 0;
}
