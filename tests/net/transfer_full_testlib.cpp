// Stand-in transfer plug-in with all fifteen entry points.
#include "tests/net/transfer_testlib_entries.h"
