// A safe-save cycle of 1 MiB through VEKFileLockBytes2 (open, write, Close(0)) against what it
// amounts to done directly: a new temporary file written, fsynced and renamed over the document.
// Both run in turns (bench/in_turns.h) on one disk directory (/tmp here is the disk, not tmpfs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <veksys/lockbytes.h>

#include "bench/in_turns.h"
#include "platform/fs/path_text.h"

namespace {

constexpr size_t kDocumentSize = size_t{1} << 20;

struct SafeSaveFixture {
  SafeSaveFixture() : content(kDocumentSize, 'x') {
    char pattern[] = "/tmp/veksys-safe-save-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    ours = dir + "/ours.doc";
    peer = dir + "/peer.doc";
    for (const std::string* name : {&ours, &peer}) {
      const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size())) std::abort();
      ::close(fd);
    }
    wideOurs = vek::platform::PathUtf8ToUtf16(ours);
  }
  ~SafeSaveFixture() {
    ::unlink(ours.c_str());
    ::unlink(peer.c_str());
    ::rmdir(dir.c_str());
  }
  std::string dir, ours, peer;
  std::u16string wideOurs;
  std::vector<char> content;
};

// syncDirectory: the peer also syncs the directory after its rename, as the safe save does so
// that the rename itself survives a crash.
void SafeSaveInTurns(benchmark::State& state, bool syncDirectory) {
  SafeSaveFixture f;
  const auto ours = [&] {
    HRESULT hr = E_FAIL;
    auto* lb = new VEKFileLockBytes2(f.wideOurs.c_str(), &hr, 0);
    // A Linux-form name: the name filter reads Windows names only.
    if (lb->Open(STGM_READWRITE | STGM_SHARE_EXCLUSIVE | VEKSTGM_NONAMEFILTER, 0, 0, nullptr) != S_OK) std::abort();
    ULARGE_INTEGER at;
    at.QuadPart = 0;
    if (lb->WriteAt(at, f.content.data(), ULONG(f.content.size()), nullptr) != S_OK) std::abort();
    if (lb->Close(0) != S_OK) std::abort();
    lb->Release();
  };
  const std::string temporary = f.peer + ".tmp";
  const auto peer = [&] {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, f.content.data(), f.content.size()) != ssize_t(f.content.size())) std::abort();
    if (::fsync(fd) != 0) std::abort();
    ::close(fd);
    if (::rename(temporary.c_str(), f.peer.c_str()) != 0) std::abort();
    if (syncDirectory) {
      const int dirFd = ::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dirFd < 0 || ::fsync(dirFd) != 0) std::abort();
      ::close(dirFd);
    }
  };
  bench_turns::RunInTurns(state, ours, peer);
  state.SetBytesProcessed(int64_t(state.iterations()) * 10 * int64_t(kDocumentSize));
}
void BM_SafeSaveCycleVsTemporaryFsyncRename(benchmark::State& state) { SafeSaveInTurns(state, false); }
void BM_SafeSaveCycleVsTemporaryFsyncRenameDirectorySync(benchmark::State& state) { SafeSaveInTurns(state, true); }
BENCHMARK(BM_SafeSaveCycleVsTemporaryFsyncRename)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SafeSaveCycleVsTemporaryFsyncRenameDirectorySync)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
