// Starting a program with posix_spawn from an argument vector (never through a shell), the child
// then registered and reaped through the child registry.
#pragma once

#include <string>
#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/process/child_process.h"

namespace vek::platform {

// GetFileType's answers for the standard handles a child receives.
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;

struct SpawnRequest {
  std::string program;                  // Linux path of the executable
  std::vector<std::string> arguments;   // argv, argv[0] first, UTF-8
  const std::vector<std::string>* environment = nullptr;  // "NAME=value"; null: the caller's own
  bool muteOutput = false;              // standard output and error to /dev/null
};

// The file types of the child's standard output, error and input, as traced before the start.
struct SpawnHandleTypes {
  DWORD output = FILE_TYPE_UNKNOWN;
  DWORD error = FILE_TYPE_UNKNOWN;
  DWORD input = FILE_TYPE_UNKNOWN;
};

// GetFileType of a descriptor from fstat: disk for files and directories, char for devices,
// pipe for pipes and sockets, unknown for a closed descriptor.
VEK_API DWORD FileTypeOfDescriptor(int fd);

// Starts the program; on success child holds it and the result is 0, else the Win32 error (also
// the last error). When /dev/null cannot be opened the child keeps the caller's output. The
// environment is the caller's, read through the one environment reader, unless one is given.
// Thread-safe.
VEK_API DWORD SpawnProcess(const SpawnRequest& request, ChildProcess& child, SpawnHandleTypes* types = nullptr);

}  // namespace vek::platform
