// The messenger's side of a descriptor report of the waiter thread: both steps run under the
// waiter's lock, which guards the reference's pending count and record.
#pragma once

#include <veksys/thrwinmessenger.h>

namespace vek::messaging {

// The record whose callback the report runs, or null when the descriptor was removed meanwhile.
VEKDescCB* WaiterReportRecord(VEKDescCBRef* reference);
// Ends one report: lowers pending and frees the reference once no report is left and the
// descriptor was removed; true when it was freed.
bool WaiterEndReport(VEKDescCBRef* reference);

}  // namespace vek::messaging
