// What the frame's files share: its trace, the context manager as it stands, the current context.
#pragma once

#include <veksys/applicationframe.h>

class QELSysTrace;

namespace vek::frame {

// The frame's "LifeCycle" trace, or null before the set-up and after termination.
QELSysTrace* FrameTrace();
// The context manager without creating one (null when there is none).
QELSysZorevuzIrezContextManager* ExistingContextManager();
// Deletes the context manager and with it the main context.
void DeleteContextManager();
// The calling thread's frame context, else the main context; null without a context manager.
QELSysZorevuzIrezContext* CurrentContext();

}  // namespace vek::frame
