// Child of the file-stream tests: writes through "VEKSysSTDOUT"/"VEKSysSTDERR" (argv[1]), closes
// the stream, then writes to the standard descriptor itself, which must still be open.
#include <veksys/filestreams.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool err = std::strcmp(argv[1], "VEKSysSTDERR") == 0;
  QELSysFileDescriptor d;
  if (QELSysFOpen(argv[1], "rb", d, 0) != S_OK) return 3;
  if (QELSysFPuts("through the stream;", d) != S_OK) return 4;
  if (QELSysFClose(d) != S_OK) return 5;
  const char tail[] = "after the close";
  if (::write(err ? 2 : 1, tail, sizeof tail - 1) != ssize_t(sizeof tail - 1)) return 6;
  return 0;
}
