// Helper process for the file information tests: runs without the optional library KR4GROUP and
// prints what a logical name, a URL and QELSysFileStat of a URL give, twice each.
#include <veksys/filefunctions.h>
#include <veksys/path.h>

#include <cstdio>

int main() {
  for (int round = 0; round < 2; ++round) {
    QELSysPathImpl logical;
    QELSysPathImpl url;
    std::shared_ptr<const QELSysPathFileInfo64> record;
    const HRESULT built = logical.BuildFromWCHAR(u"\u0001\u0002\\data\\f.txt") | url.BuildFromWCHAR(u"http://h/a");
    VEKUnicodeString real;
    _stat64 st{};
    std::printf("built=%08X logical=%08X translated=%d url=%08X filestat=%08X record=%d\n", unsigned(built),
                unsigned(logical.FileInfoGet(record, false)), logical.getTranslatedPath(real) ? 1 : 0,
                unsigned(url.FileInfoGet(record, false)), unsigned(QELSysFileStat(u"https://h/a", &st)),
                record != nullptr ? 1 : 0);
  }
  return 0;
}
