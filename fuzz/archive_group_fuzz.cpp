// The group archive reader on any file: never crashes; a header it accepts is read back unchanged
// by a second reader.
#include <veksys/archiveserial.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = [] {
    char templ[] = "/tmp/archive_group_fuzz.XXXXXX";
    int made = mkstemp(templ);
    unlink(templ);
    return made;
  }();
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  QELSysArchiveGroupRead reader;
  if (reader.Flush(fd) != 0) return 0;
  QELSysArchiveGroupRead again;
  if (again.Flush(fd) != 0) abort();
  unsigned int a = 0, b = 0, c = 0, d = 0;
  reader.GetArchivedFileInfo(&a, &b);
  again.GetArchivedFileInfo(&c, &d);
  if (a != c || b != d) abort();
  return 0;
}
