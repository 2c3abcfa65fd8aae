// Stand-in for a crash-report driver that offers only its integration entry point.
#define WD_TEST_PARTIAL_DRIVER
#include "tests/trace/watchdog_driver_testlib.cpp"
