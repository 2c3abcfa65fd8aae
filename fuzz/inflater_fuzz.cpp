// The inflater fed in random pieces with random output room gives the bytes zlib's own inflate
// gives for the same input, and fails where it fails. Byte 0 picks the window kind and the seed
// of the piece sizes; the rest is the stream.
#include <veksys/compress.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr size_t kMaxOut = 1 << 22;

// zlib on the whole input at once: the output and whether it reached the stream's end.
bool Direct(const uint8_t* data, size_t size, bool raw, std::vector<unsigned char>& out, bool& failed) {
  z_stream s{};
  if (inflateInit2(&s, raw ? -15 : 15) != Z_OK) std::abort();
  std::vector<unsigned char> buf(65536);
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = static_cast<uInt>(size);
  int rc = Z_OK;
  failed = false;
  while (out.size() < kMaxOut) {
    s.next_out = buf.data();
    s.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&s, Z_PARTIAL_FLUSH);
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - s.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc == Z_NEED_DICT || rc == Z_BUF_ERROR) break;
    if (rc != Z_OK) {
      failed = true;
      break;
    }
  }
  inflateEnd(&s);
  return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool raw = data[0] & 1;
  std::minstd_rand pieces(data[0]);
  std::vector<unsigned char> input(data + 1, data + size);
  std::vector<unsigned char> expected;
  bool directFailed = false;
  const bool directEnd = Direct(input.data(), input.size(), raw, expected, directFailed);

  VEKSysInflater inf;
  if (inf.Init(raw ? 1 : 0) != S_OK) std::abort();
  std::vector<unsigned char> out, buf(4096);
  size_t fed = 0;
  bool failed = false;
  while (!inf.Finished() && !inf.NeedsDictionary() && out.size() < kMaxOut) {
    if (inf.NeedsInput() && fed < input.size()) {
      const size_t n = std::min<size_t>(1 + pieces() % 300, input.size() - fed);
      if (inf.SetInput(input.data(), static_cast<int>(fed), static_cast<int>(n)) != S_OK) std::abort();
      fed += n;
    }
    const int before = inf.GetRemaining();
    const int room = 1 + static_cast<int>(pieces() % buf.size());
    int produced = -1;
    if (inf.Inflate(buf.data(), 0, room, produced) != S_OK) {
      if (!inf.GetErrorMsg()) std::abort();
      failed = true;
      break;
    }
    if (produced < 0 || produced > room) std::abort();
    out.insert(out.end(), buf.begin(), buf.begin() + produced);
    // No progress: all input given and taken (a cut stream), or zlib's buffer error.
    if (produced == 0 && inf.GetRemaining() == before && (fed == input.size() || !inf.NeedsInput())) break;
  }
  const size_t common = std::min(out.size(), expected.size());
  if (!std::equal(out.begin(), out.begin() + common, expected.begin())) std::abort();
  if (out.size() < kMaxOut && expected.size() < kMaxOut) {
    if (inf.Finished() != directEnd) std::abort();
    if (failed != directFailed) std::abort();
    if (!failed && out != expected) std::abort();
  }
  return 0;
}
