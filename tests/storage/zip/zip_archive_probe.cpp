// Helper process for the zip archive tests.
//   "hold <archive>": opens the archive taking its ".lock" file, prints "held" and waits until it
//     is killed.
//   "write <archive> <mode> <count> <commit every> <op> <k>": opens the archive in mode (0, 1, 2
//     or 16777216), adds count entries "n<i>" with 1 KiB each, commits after every <commit every>
//     entries (0: never), closes; killed (SIGKILL) at the k-th call of the seam operation op
//     (k 0: never). Prints "done".
#include <veksys/zipfile.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/path.h>
#include <veksys/unicodestring.h>

#include "platform/fs/fs_seam.h"

namespace {

QELSysPath PathOf(const char* utf8) {
  VEKUnicodeString text;
  text.BuildFromUTF8(utf8, std::strlen(utf8));
  return QELSysPath(text);
}

int Hold(const char* archive) {
  QELSysZipFile* zip = nullptr;
  QELSysMakeZipFile(&zip);
  QELSysPath path = PathOf(archive);
  const HRESULT hr = zip->OpenZip(path, VEKSysZipLockFile, 0);
  std::printf(hr == S_OK ? "held\n" : "failed %08X\n", unsigned(hr));
  std::fflush(stdout);
  for (;;) ::pause();
}

int Write(char** argv) {
  const int mode = std::atoi(argv[3]);
  const int count = std::atoi(argv[4]);
  const int every = std::atoi(argv[5]);
  vek::platform::FsOp op;
  if (!vek::platform::FsOpFromName(argv[6], &op)) return 2;
  const auto k = static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10));
  if (k > 0) vek::platform::KillAtFsCall(op, k);
  QELSysZipFile* zip = nullptr;
  QELSysMakeZipFile(&zip);
  QELSysPath path = PathOf(argv[2]);
  HRESULT hr = zip->OpenZip(path, static_cast<VEKSysZipOpenMode>(mode), 0);
  const std::string data(1024, 'n');
  for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
    const std::u16string name = u"n" + std::u16string(1, char16_t(u'0' + i / 100 % 10)) +
                                std::u16string(1, char16_t(u'0' + i / 10 % 10)) + std::u16string(1, char16_t(u'0' + i % 10));
    hr = zip->OpenFileInZip(name.c_str(), 6, 0);
    if (SUCCEEDED(hr)) hr = zip->AddBufferInZip(data.data(), data.size());
    if (SUCCEEDED(hr)) hr = zip->CloseFileInZip();
    if (SUCCEEDED(hr) && every > 0 && (i + 1) % every == 0) hr = zip->Commit();
  }
  if (SUCCEEDED(hr)) hr = zip->Close(0);
  delete zip;
  std::printf(SUCCEEDED(hr) ? "done\n" : "failed %08X\n", unsigned(hr));
  return SUCCEEDED(hr) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
  if (argc == 8 && std::strcmp(argv[1], "write") == 0) return Write(argv);
  return 2;
}
