// The frame's configuration files: "NN NN text" lines (or short lines passed whole) handed to a
// callback, comment lines skipped.
#include <veksys/applicationframe.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs/file_io.h"

int QELSysZorevuzIrezApplicationContextConfigParserA(const char* path, QELSysZorevuzIrezConfigLineCallback callback,
                                                     ...) {
  if (path == nullptr || callback == nullptr) return -1;
  FILE* file = vek::platform::OpenFileStreamForReading(vek::platform::PathText(path));
  if (file == nullptr) return -1;
  va_list args;
  va_start(args, callback);
  int result = 0;
  char* line = nullptr;
  size_t capacity = 0;
  // Whole lines: a line longer than a fixed buffer must not reach the callback as several.
  while (::getline(&line, &capacity, file) >= 0) {
    if (QELSysZorevuzIrezIsCommentLineA(line) == 0) continue;
    line[std::strcspn(line, "\r\n")] = '\0';
    const size_t length = std::strlen(line);
    if (length == 0) continue;
    const char* text = line;
    int first = -1;
    int second = -1;
    if (length > 5) {
      line[2] = '\0';  // columns 3 and 6 separate the numbers
      line[5] = '\0';
      first = std::atoi(line);
      second = std::atoi(line + 3);
      text = line + 6;
      while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
    }
    va_list each;
    va_copy(each, args);
    if (callback(text, first, second, each) != 0) result = -1;
    va_end(each);
  }
  std::free(line);
  va_end(args);
  std::fclose(file);
  return result;
}
