// VEKStartProcessEx, the library's one way to start a program, and the shell start of a
// document or program. Every step is traced on the "SysProc" channel.
#pragma once

#include <veksys/export.h>
#include <veksys/libstatus.h>

class VEKUnicodeString;

// Flags of VEKStartProcessEx. 0x1 stands for 0x400 | 0x800 (and is added when both are set).
constexpr int VEKLibWaitProcess = 0x2;
constexpr int VEKLibConsoleProcess = 0x4;
constexpr int VEKLibProcessArgEscapeNone = 0x8;
constexpr int VEKLibProcessArgEscape = 0x10;
constexpr int VEKStartProcessFirstArgIsProgName = 0x100;
constexpr int VEKStartProcessArgQuoteLegacy = 0x200;
constexpr int VEKLibProcessMuteOutput = 0x400;
constexpr int VEKLibProcessMuteUI = 0x800;
constexpr int VEKStartProcessUseShellExecute = 0x1000;

// The start mode: a direct start (the program's argument vector) or the shell start.
struct _VEKStartProcessCompat {
  unsigned char useCreateProcess;
  unsigned char skipFirstArgument;  // shell start only: with 0x100
  unsigned char addProgramPath;     // direct start only: without 0x100
  unsigned char muteOutputAllowed;  // with 0x400
};

// The mode for (normalised) flags and VEKStartProcessCreationMode, read once: 1 always starts
// directly, 2 always through the shell, anything else through the shell only with 0x1000. The
// environment block is not used.
VEK_API _VEKStartProcessCompat _VEKStartProcessAnalyzeFlags(int flags, const void* environmentBlock);

// Starts program (found as given or along PATH) with argumentCount arguments. processId gets the
// child's identifier; exitStatus its exit code with VEKLibWaitProcess (WEXITSTATUS, 128 + a
// signal), -99 when the program was not found, else 0. customEnvironment, when not null, is a list
// of "name=value" ended by an empty string, put before the user's default environment (names
// matched whole, in any case). VEKLibError when not found, refused (0x8 with 0x10) or not
// started. The pointers may be null. Thread-safe.
VEK_API VEKLibStatus VEKStartProcessEx(const VEKUnicodeString& program, int argumentCount,
                                       const VEKUnicodeString* arguments, int flags, int* processId,
                                       int* exitStatus, const VEKUnicodeString* customEnvironment);

// Opens file through the shell: an executable runs directly, a document or URL goes to xdg-open
// as its one argument (never through a shell). Honours VEKLibWaitProcess and VEKLibProcessMuteUI
// (traced only). Non-zero on success, 0 on failure. The pointers may be null. Thread-safe.
VEK_API int VEKStartShellExecuteEx(const VEKUnicodeString& file, int flags, int* processId, int* exitStatus);
