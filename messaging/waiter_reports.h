// The messenger's side of a descriptor report of the waiter thread: both steps run under the
// waiter's lock, which guards the reference's pending count and record.
#pragma once

#include <veksys/export.h>
#include <veksys/thrwinmessenger.h>

namespace vek::messaging {

// The record whose callback the report runs, or null when the descriptor was removed meanwhile.
// With calling set the callback counts as running from here (a removal on another thread then
// waits for WaiterEndReport).
VEKDescCB* WaiterReportRecord(VEKDescCBRef* reference, bool calling);
// Ends one report (called: after the callback ran): lowers pending and frees the reference once no
// report is left and the descriptor was removed; true when it was freed.
bool WaiterEndReport(VEKDescCBRef* reference, bool called);

// For the tests: reports of fd posted and not yet handled (-1 when fd is not a registered simple
// descriptor), and whether the socket waiter polls fd (registered, not suspended, in the set).
VEK_API int WaiterPendingReports(int fd);
VEK_API bool WaiterWatches(int fd);

}  // namespace vek::messaging
