// Helper process for the lock-bytes tests. "open <Windows name> <mode hex>": opens an existing
// file as a lock bytes, prints the result and releases it; "uid": prints a unique name;
// "flush <Windows name>": writes through a lock bytes whose destructor's flush fails, and prints
// the error slot.
#include <veksys/lockbytes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fs/fs_seam.h"
#include "platform/fs/path_text.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "uid") == 0) {
    char16_t* name = nullptr;
    if (GiveUidName(&name) != S_OK) return 2;
    std::printf("probe:uid=%s\n", vek::platform::PathUtf16ToUtf8(name).c_str());
    std::free(name);
    return 0;
  }
  if (argc < 3) return 2;
  const std::u16string name = vek::platform::PathUtf8ToUtf16(argv[2]);
  if (std::strcmp(argv[1], "open") == 0 && argc >= 4) {
    const auto mode = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 16));
    HRESULT hr = E_FAIL;
    auto* lb = new VEKFileLockBytes(name.c_str(), mode, VEKSTG_OPEN, &hr, nullptr);
    std::printf("probe:hr=%08X\n", static_cast<unsigned>(hr));
    lb->Release();
    return 0;
  }
  if (std::strcmp(argv[1], "flush") == 0) {
    STGErrorInfo info{S_OK};
    HRESULT hr = E_FAIL;
    auto* lb = new VEKFileLockBytes(name.c_str(), STGM_READWRITE | STGM_CREATE, VEKSTG_CREATE, &hr, &info);
    ULONG written = 0;
    lb->WriteAt(ULARGE_INTEGER{{0, 0}}, "data", 4, &written);
    vek::platform::InjectFsError(vek::platform::FsOp::Flush, 5 /* EIO */);
    lb->Release();
    std::printf("probe:hr=%08X slot=%08X\n", static_cast<unsigned>(hr), static_cast<unsigned>(info.hr));
    return 0;
  }
  return 2;
}
