// The process's dump directory is set up once, by the first channel that finds
// VEKComSidlTraceFilePath; a test reading the dump files of its own directory holds a fresh set-up
// for its length and leaves none behind (its directory is removed after it).
#pragma once

#include "trace/file_logging.h"

namespace vek::test {

struct FreshDumpDirectory {
  FreshDumpDirectory() { vek::ForgetFileLoggingDirectoryForTest(); }
  ~FreshDumpDirectory() { vek::ForgetFileLoggingDirectoryForTest(); }
  FreshDumpDirectory(const FreshDumpDirectory&) = delete;
  FreshDumpDirectory& operator=(const FreshDumpDirectory&) = delete;
};

}  // namespace vek::test
