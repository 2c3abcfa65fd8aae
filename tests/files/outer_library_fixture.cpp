// Points the path code at the stand-in for KR4GROUP before any test asks for it, so every test
// program of this folder runs with the optional library. Runs without it: file_info_probe.
#include "system/frame/group_library.h"

namespace {

const bool s_standInNamed = (vek::frame::SetGroupLibraryName(VEKSYS_TESTLIB_DIR "/kr4group_testlib"), true);

}  // namespace
