// The merging of a burst of raw directory changes into the changes a user means, apart from
// the watcher so that it can be driven with records alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <veksys/direvent.h>
#include <veksys/export.h>

class QELSysTrace;

namespace vek {

struct DirEventBatchHooks {
  QELSysTrace* trace = nullptr;                          // information lines; none when null
  std::function<void(QELSysDirEventInfo&)> refresh;      // re-reads the origin's times
  std::function<void(QELSysDirEventInfo&)> deliver;      // one merged change
};

// Takes over the records (arrival order): drops duplicates, merges, delivers the survivors in
// order through hooks.deliver, and deletes every record. mergeArray is the working array, kept
// between batches by the caller.
VEK_API void MergeAndDeliverDirEvents(std::vector<QELSysDirEventInfo*>& arrived,
                                      std::vector<QELSysDirEventInfo*>& mergeArray,
                                      const DirEventBatchHooks& hooks);

// The trace lines keep their "%ls", whose argument is the platform's wide text here.
VEK_API std::wstring DirEventWide(const char16_t* text);

// Seconds since 1970 of a FILETIME.
VEK_API int64_t DirEventSecondsOfFileTime(uint64_t fileTime);

// Sets the origin's three times from the status of its whole path; nothing when that fails.
VEK_API void RefreshDirEventTimes(QELSysDirEventInfo& record);

}  // namespace vek
