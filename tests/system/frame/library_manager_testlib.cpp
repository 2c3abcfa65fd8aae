// Stand-in optional library for the library manager: two entry points that tell their copy apart by
// address only.
#include <veksys/export.h>

extern "C" VEK_API int VEKLibraryManagerTestEntry() { return 42; }
extern "C" VEK_API int VEKLibraryManagerTestOther() { return 7; }
