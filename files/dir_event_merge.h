// The merging of a burst of raw directory changes into the changes a user means, apart from
// the watcher so that it can be driven with records alone.
#pragma once

#include <functional>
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

// Sets the origin's three times from the status of its whole path; nothing when that fails.
VEK_API void RefreshDirEventTimes(QELSysDirEventInfo& record);

}  // namespace vek
