// Stand-in for the panel library: its factory makes the scripted panel, which with no pages to
// show answers every run as closed by the user (2).
#include <veksys/export.h>

#include "tests/cloud/logon/test_panel.h"

extern "C" VEK_API IQELSysWebPanel* GetWebPanel() { return vek::test::logon::MakeTestPanel(); }
