// Packing and unpacking 1,000 files of 16 KiB against reading and writing the same files with
// read/write direct, in turns (bench/in_turns.h); for packing also against a peer that batches
// its writes as the packer does. The unpacker replaces each file through a synced
// temporary, so a second peer writes each file as durably (temporary, fsync, rename).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/archivepack.h>

#include "bench/in_turns.h"

namespace {

// The benchmarks here move 1,000 × 16,384 = 16,384,000 bytes of file content per pass, spread over
// many small files so that the per-file calls weigh as much as the copying.
constexpr int kFiles = 1000;
constexpr size_t kFileSize = 16 * 1024;

// Each benchmark builds its own tree on the stack, and the destructor removes the whole directory,
// so the archive and the peers' outputs must stay below dir.
struct TreeFixture {
  // content is filled in the initializer list because the constructor's body already calls
  // WriteFile, which writes from it.
  TreeFixture() : content(kFileSize, 'x') {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/veksys-archive-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::filesystem::create_directory(dir + "/tree");
    for (int i = 0; i < kFiles; ++i) {
      names.push_back(dir + "/tree/f" + std::to_string(i));
      WriteFile(names.back());
    }
    // Both output directories are made ahead, since open with O_CREAT creates the file but not its
    // parent directory.
    std::filesystem::create_directory(dir + "/out");
    std::filesystem::create_directory(dir + "/peer");
    packed = dir + "/tree.cu";
  }
  ~TreeFixture() { std::filesystem::remove_all(dir); }
  void WriteFile(const std::string& name) const {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size())) std::abort();
    ::close(fd);
  }
  void ReadFile(const std::string& name, std::vector<char>& into) const {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    // The caller passes the same vector again and again, so only the first resize allocates.
    into.resize(kFileSize);
    if (fd < 0 || ::read(fd, into.data(), into.size()) != ssize_t(kFileSize)) std::abort();
    ::close(fd);
  }
  // Builds the path list anew on each call, so that work counts in the packer's time. The result
  // is kept in a local until the list is deleted; callers take 0 as success.
  int Pack() const {
    QELSysArchivePathList* list = nullptr;
    QELSysArchivePathListCreateA(&list);
    for (const std::string& name : names) QELSysArchivePathListAddA(list, name.c_str());
    int result = QELSysArchivePathPackFileTreeCustomA(packed.c_str(), list);
    QELSysArchivePathListDeleteA(&list);
    return result;
  }
  std::string dir, packed;
  std::vector<std::string> names;
  std::vector<char> content;
};

void BM_PackTreeVsReadAndWriteDirect(benchmark::State& state) {
  TreeFixture f;
  std::vector<char> buffer;
  const std::string peerFile = f.dir + "/peer.bin";
  const auto ours = [&] {
    if (f.Pack() != 0) std::abort();
  };
  const auto peer = [&] {
    const int out = ::open(peerFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (const std::string& name : f.names) {
      f.ReadFile(name, buffer);
      if (::write(out, buffer.data(), buffer.size()) != ssize_t(buffer.size())) std::abort();
    }
    ::close(out);
  };
  bench_turns::RunInTurns(state, ours, peer);
}

// The same peer gathering the files into 256 KiB writes, as the packer gathers its frames: what
// is left is the packer's own work (the list's sizes, the path class, the record heads).
void BM_PackTreeVsReadAndWriteDirectBatched(benchmark::State& state) {
  TreeFixture f;
  constexpr size_t kBatch = 256 * 1024;
  // Sixteen files fill a batch exactly: 16 × 16 KiB = 256 KiB.
  std::vector<char> batch(kBatch + kFileSize);
  const std::string peerFile = f.dir + "/peer.bin";
  const auto ours = [&] {
    if (f.Pack() != 0) std::abort();
  };
  const auto peer = [&] {
    const int out = ::open(peerFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t used = 0;
    const auto flush = [&] {
      if (::write(out, batch.data(), used) != ssize_t(used)) std::abort();
      used = 0;
    };
    for (const std::string& name : f.names) {
      // Flushing before the read keeps used within kBatch. With 240 KiB gathered the next file
      // still fits; at 256 KiB the batch goes out first.
      if (used + kFileSize > kBatch) flush();
      const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::read(fd, batch.data() + used, kFileSize) != ssize_t(kFileSize)) std::abort();
      ::close(fd);
      used += kFileSize;
    }
    // 1,000 files make 62 full batches of 16 and leave 8 files, or 128 KiB, which only this last
    // call writes.
    flush();
    ::close(out);
  };
  bench_turns::RunInTurns(state, ours, peer);
}

void UnpackInTurns(benchmark::State& state, bool durablePeer) {
  TreeFixture f;
  // Packed once, outside both lambdas, so packing is not part of the timed work.
  if (f.Pack() != 0) std::abort();
  const std::string out = f.dir + "/out";
  const auto ours = [&] {
    if (QELSysArchiveUnpackA(out.c_str(), f.packed.c_str()) != 0) std::abort();
  };
  std::vector<char> all;
  const auto peer = [&] {
    const int in = ::open(f.packed.c_str(), O_RDONLY | O_CLOEXEC);
    // Seeking to the end gives the size; pread takes its own offset, so the moved file position
    // does not matter.
    all.resize(static_cast<size_t>(::lseek(in, 0, SEEK_END)));
    if (::pread(in, all.data(), all.size(), 0) != ssize_t(all.size())) std::abort();
    ::close(in);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = f.dir + "/peer/f" + std::to_string(i);
      // Without durablePeer both names are equal, and the file is written straight to its final
      // place.
      const std::string temporary = durablePeer ? name + ".tmp" : name;
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      // The peer parses no records: each output file gets the same kFileSize bytes from offset 4,
      // which costs as much to write as its own content would.
      if (fd < 0 || ::write(fd, all.data() + 4, kFileSize) != ssize_t(kFileSize)) std::abort();
      // The sync comes before the rename, so that after a crash the final name does not stand for
      // data that had not reached the disk.
      if (durablePeer && ::fsync(fd) != 0) std::abort();
      ::close(fd);
      if (durablePeer && ::rename(temporary.c_str(), name.c_str()) != 0) std::abort();
    }
  };
  bench_turns::RunInTurns(state, ours, peer);
}
void BM_UnpackTreeVsWriteDirect(benchmark::State& state) { UnpackInTurns(state, false); }
void BM_UnpackTreeVsWriteDirectTemporaryFsyncRename(benchmark::State& state) { UnpackInTurns(state, true); }

// A fixed count replaces the library's own search for an iteration count, which would repeat these
// long passes.
BENCHMARK(BM_PackTreeVsReadAndWriteDirect)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_PackTreeVsReadAndWriteDirectBatched)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_UnpackTreeVsWriteDirect)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnpackTreeVsWriteDirectTemporaryFsyncRename)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
