// The process-wide state of the IR usage recorder, shared by its two files.
#pragma once

#include <cstdint>

class QELSysTrace;

namespace vek::usage {

// The one-time part of QELSysIRManagerUsage::Initialize, then the stream set-up when active.
void InitializeIRUsageProcess();
// Attaches "USAGE_STATS" to the stream "stats_usage.log" once; a failure switches the
// environment's activation off unless the configuration gives the channel a stream of its own.
void EnsureIRUsageStream();
bool IRUsageActivated();
bool IRUsageScheduled();
// The published "USAGE_STATS" channel, created on first need; null while unconfigured.
QELSysTrace* IRUsageChannel();
// The next event number of the scheduled mode: 1, 2, ... for the process.
int32_t NextIRUsageEventNumber();

}  // namespace vek::usage
