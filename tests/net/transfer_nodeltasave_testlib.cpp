// Stand-in transfer plug-in without QELSysTransferDeltaSave, the twelfth entry.
#define VEK_TRANSFER_WITHOUT_DELTA_SAVE
#include "tests/net/transfer_testlib_entries.h"
