// Helper process for the safe-save tests.
//   "kind <Windows name> <mode hex>": FileLockBytesCreate of a new file, prints the result.
//   "save <Windows name> <op> <k>": saves 1 MiB of 'N' over the name through VEKFileLockBytes2,
//     killed (SIGKILL) at the k-th call of the seam operation op (k 0: never); prints "done".
//   "write <Windows name> <op> <k>": the same through the replacing writer.
//   "resolve <stand-in library> <root> <Windows name> <mode hex>": with the stand-in as the group
//     library (its logical root set to root), one Open, a write of "new" and Close(0) of the
//     name; prints the results, the stand-in's flags and whether the built-in resolver served.
//   "entries <Windows name> <native directory>": Open for writing, prints how many entries the
//     directory holds while open, writes "new" and closes.
#include <veksys/librarymanager.h>
#include <veksys/lockbytes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_info.h"
#include "system/frame/group_library.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/path_text.h"
#include "platform/fs/replacing_writer.h"

namespace {

constexpr size_t kSize = 1 << 20;
constexpr size_t kPiece = 1 << 16;

bool ArmKill(const char* op, const char* k) {
  vek::platform::FsOp which;
  if (!vek::platform::FsOpFromName(op, &which)) return false;
  const auto count = static_cast<uint32_t>(std::strtoul(k, nullptr, 10));
  if (count > 0) vek::platform::KillAtFsCall(which, count);
  return true;
}

int Save(const std::u16string& name) {
  const std::vector<char> bytes(kSize, 'N');
  HRESULT hr = E_FAIL;
  auto* lb = new VEKFileLockBytes2(name.c_str(), &hr, 0);
  if (hr != S_OK) return 3;
  hr = lb->Open(STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, nullptr);
  if (hr != S_OK) {
    std::printf("probe:open=%08X\n", unsigned(hr));
    return 4;
  }
  for (size_t at = 0; at < kSize; at += kPiece) {
    ULARGE_INTEGER offset;
    offset.QuadPart = at;
    if (lb->WriteAt(offset, bytes.data() + at, kPiece, nullptr) != S_OK) return 5;
  }
  hr = lb->Close(0);
  lb->Release();
  std::printf("probe:close=%08X done\n", unsigned(hr));
  return 0;
}

int Write(const std::string& name) {
  const std::vector<char> bytes(kSize, 'N');
  vek::platform::ReplacingWriter writer;
  if (!writer.Begin(name)) return 4;
  for (size_t at = 0; at < kSize; at += kPiece)
    if (!writer.Write(bytes.data() + at, kPiece)) return 5;
  if (!writer.Commit()) return 6;
  std::printf("probe:done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::u16string name = vek::platform::PathUtf8ToUtf16(argv[2]);
  if (std::strcmp(argv[1], "kind") == 0) {
    HRESULT hr = E_FAIL;
    const auto mode = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 16));
    VEKFileLockBytes* lb = FileLockBytesCreate(name.c_str(), mode, 0, VEKSTG_CREATE, &hr, nullptr);
    std::printf("probe:hr=%08X\n", unsigned(hr));
    if (lb != nullptr) lb->Release();
    return 0;
  }
  if (std::strcmp(argv[1], "save") == 0 && argc >= 5) return ArmKill(argv[3], argv[4]) ? Save(name) : 2;
  if (std::strcmp(argv[1], "write") == 0 && argc >= 5) return ArmKill(argv[3], argv[4]) ? Write(argv[2]) : 2;
  if (std::strcmp(argv[1], "entries") == 0) {
    HRESULT hr = E_FAIL;
    auto* lb = new VEKFileLockBytes2(name.c_str(), &hr, 0);
    hr = lb->Open(STGM_READWRITE, 0, 0, nullptr);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(argv[3])) ++entries;
    if (hr == S_OK) lb->WriteAt(ULARGE_INTEGER{}, "new", 3, nullptr);
    const HRESULT closed = lb->Close(0);
    lb->Release();
    std::printf("probe:open=%08X entries=%zu close=%08X\n", unsigned(hr), entries, unsigned(closed));
    return 0;
  }
  if (std::strcmp(argv[1], "resolve") == 0 && argc >= 6) {
    vek::frame::SetGroupLibraryName(argv[2]);
    using SetRoot = void (*)(const char16_t*);
    if (auto f = reinterpret_cast<SetRoot>(
            VEKThrLibraryManager::GetFunctionAddress(argv[2], "KR4GroupTestSetRoot").address))
      f(vek::platform::PathUtf8ToUtf16(argv[3]).c_str());
    const std::u16string target = vek::platform::PathUtf8ToUtf16(argv[4]);
    const auto mode = static_cast<DWORD>(std::strtoul(argv[5], nullptr, 16));
    HRESULT hr = E_FAIL;
    auto* lb = new VEKFileLockBytes2(target.c_str(), &hr, 0);
    const HRESULT opened = lb->Open(mode, 0, 0, nullptr);
    int flags[3] = {-1, -1, -1};
    using LastFlags = void (*)(int*);
    if (auto f = reinterpret_cast<LastFlags>(
            VEKThrLibraryManager::GetFunctionAddress(argv[2], "KR4GroupTestLastFlags").address))
      f(flags);
    if (opened == S_OK) lb->WriteAt(ULARGE_INTEGER{}, "new", 3, nullptr);
    const HRESULT closed = lb->Close(0);
    lb->Release();
    std::printf("probe:open=%08X close=%08X flags=%d,%d,%d builtin=%d\n", unsigned(opened), unsigned(closed),
                flags[0], flags[1], flags[2],
                reinterpret_cast<void*>(LockBytesRealPathResolver()) ==
                        VEKThrLibraryManager::GetFunctionAddress(argv[2], "QELGetRealPath").address
                    ? 0
                    : 1);
    return 0;
  }
  return 2;
}
