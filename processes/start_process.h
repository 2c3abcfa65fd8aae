// The start path shared by VEKStartProcessEx and the process objects, which keep the child's
// handle rather than its reusable identifier.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <veksys/libstatus.h>

#include "platform/process/child_process.h"

class VEKUnicodeString;
class QELSysTrace;

namespace vek::processes {

// The "SysProc" channel, built on first use; write only while IsActive().
QELSysTrace& ProcessTrace();
bool ProcessTraceActive();

// VEKStartProcessEx, with the started child handed to child when not null.
VEKLibStatus StartProcess(const VEKUnicodeString& program, int argumentCount, const VEKUnicodeString* arguments,
                          int flags, int* processId, int* exitStatus, const VEKUnicodeString* customEnvironment,
                          platform::ChildProcess* child);

// The shell start: an executable runs directly with parameters split as arguments; a document,
// a directory or a URL goes to xdg-open (found along PATH) as its one argument. 0 or the Win32
// error: 2 for a missing file, 1155 without xdg-open.
unsigned ShellOpen(std::u16string_view file, std::u16string_view parameters, platform::ChildProcess& child);

// The child's environment: the custom entries (up to the first empty one), then the user's
// default entries whose names no custom entry has (whole names, any case). Only the custom
// entries when the default cannot be made.
std::vector<std::string> MergeEnvironment(const VEKUnicodeString* customEnvironment);

}  // namespace vek::processes
