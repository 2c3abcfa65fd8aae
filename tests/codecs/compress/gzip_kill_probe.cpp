// Helper process for the gzip crash test.
//   "<native path> <op> <k>": compresses the file in place, killed (SIGKILL) at the k-th call of
//   the seam operation op (k 0: never); prints "done" and the result.
#include <veksys/compress.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/fs/fs_seam.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  vek::platform::FsOp op;
  if (!vek::platform::FsOpFromName(argv[2], &op)) return 3;
  const auto k = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  if (k > 0) vek::platform::KillAtFsCall(op, k);
  const std::u16string path = std::filesystem::path(argv[1]).u16string();
  const HRESULT hr = QELSysCompressFile(path.c_str(), 6, nullptr);
  std::printf("done %08x\n", static_cast<unsigned>(hr));
  return hr == S_OK ? 0 : 1;
}
