// The lock bytes kinds against each other: one sequence of ReadAt, WriteAt, SetSize and Flush
// runs on the plain file lock bytes, the buffered one with blocks of 1, 256 and 4,096 bytes, the
// positioned and the mapped one, each over a file of its own, and every read of the bytes written
// so far must give what a byte vector holds; the memory lock bytes and the segmented one (on a
// plain and on a zip multi-buffer, whose leading segments FlushBuffer frees) run against a model
// of their arithmetic over a byte vector.
//
// Input: one byte a step, its low two bits the operation, then its arguments: offset and size as
// three bytes (below 2^17), count as two bytes (below 2^13), a fill byte for writes.
#include <veksys/lockbytes.h>
#include <veksys/memlockbytes.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/path_text.h"

namespace {

constexpr size_t kMaxSteps = 48;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Done() const { return at >= size; }
  uint32_t Take(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | (at < size ? data[at++] : 0);
    return value;
  }
};

ULARGE_INTEGER At(unsigned long long value) {
  ULARGE_INTEGER v;
  v.QuadPart = value;
  return v;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& Directory() {
  static const std::string dir = [] {
    char pattern[] = "/dev/shm/veksys-lockbytes-fuzz-XXXXXX";
    char fallback[] = "/tmp/veksys-lockbytes-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) made = ::mkdtemp(fallback);
    Check(made != nullptr);
    return std::string(made);
  }();
  return dir;
}

std::u16string Name(int i) {
  std::string windows = "C:" + Directory() + "/f" + std::to_string(i);
  for (char& c : windows)
    if (c == '/') c = '\\';
  return vek::platform::PathUtf8ToUtf16(windows);
}

// The file kinds: each read inside the written bytes equals the vector.
void RunFiles(Input in) {
  constexpr DWORD kMode = STGM_READWRITE | STGM_CREATE | VEKSTGM_NOFLUSH;
  std::vector<VEKILockBytes*> kinds;
  HRESULT hr = E_FAIL;
  kinds.push_back(new VEKFileLockBytes(Name(0).c_str(), kMode, VEKSTG_CREATE, &hr, nullptr));
  Check(hr == S_OK);
  const unsigned long long blocks[] = {1, 256, 4096};
  for (int i = 0; i < 3; ++i) {
    kinds.push_back(new VEKBuffFileILB(Name(1 + i).c_str(), kMode, VEKSTG_CREATE, &hr, blocks[i], nullptr));
    Check(hr == S_OK);
  }
  kinds.push_back(new VEKFileLockBytesEx(Name(4).c_str(), kMode, VEKSTG_CREATE, &hr, nullptr));
  Check(hr == S_OK);
  kinds.push_back(new VEKMapFileLockBytes(Name(5).c_str(), kMode, VEKSTG_CREATE, &hr, nullptr));
  Check(hr == S_OK);

  std::vector<uint8_t> model;  // the bytes written and not cut off since
  std::vector<uint8_t> buffer;
  for (size_t step = 0; step < kMaxSteps && !in.Done(); ++step) {
    const uint32_t op = in.Take(1) & 3;
    if (op == 0) {
      const uint32_t offset = in.Take(3) & 0x1FFFF, count = in.Take(2) & 0x1FFF;
      const uint8_t fill = uint8_t(in.Take(1));
      buffer.assign(count + 1, 0);
      for (uint32_t i = 0; i < count; ++i) buffer[i] = uint8_t(fill + i);
      for (VEKILockBytes* lb : kinds) {
        ULONG written = 0;
        Check(lb->WriteAt(At(offset), buffer.data(), count, &written) == S_OK && written == count);
      }
      if (count > 0) {
        if (model.size() < offset + count) model.resize(offset + count, 0);
        std::memcpy(model.data() + offset, buffer.data(), count);
      }
    } else if (op == 1) {
      const uint32_t offset = in.Take(3) & 0x1FFFF, count = in.Take(2) & 0x1FFF;
      const size_t known = offset < model.size() ? std::min<size_t>(count, model.size() - offset) : 0;
      for (VEKILockBytes* lb : kinds) {
        buffer.assign(count + 1, 0xEE);  // never a null buffer, even for no bytes
        ULONG read = 0xFFFFFFFF;
        Check(lb->ReadAt(At(offset), buffer.data(), count, &read) == S_OK);
        Check(read <= count && read >= known);
        Check(known == 0 || std::memcmp(buffer.data(), model.data() + offset, known) == 0);
      }
    } else if (op == 2) {
      const uint32_t size = in.Take(3) & 0x1FFFF;
      for (VEKILockBytes* lb : kinds) Check(lb->SetSize(At(size)) == S_OK);
      if (size < model.size()) model.resize(size);
    } else {
      for (VEKILockBytes* lb : kinds) Check(lb->Flush() == S_OK);
    }
  }
  for (VEKILockBytes* lb : kinds) Check(lb->Release() == 0);
}

// VEKMemLockBytes's arithmetic: 64 KiB steps, SetSize moving the capacity only, reads up to the
// smaller of data size and capacity, bytes never written zero.
struct MemModel {
  std::vector<uint8_t> bytes;  // the buffer, capacity bytes long
  bool hasBuffer = false;
  unsigned long long dataSize = 0;

  void Resize(unsigned long long size) {
    const unsigned long long capacity = bytes.size();
    if (hasBuffer && size == 0) {
      bytes.clear();
      hasBuffer = false;
    } else if (hasBuffer && size <= capacity) {
      bytes.resize(std::min(capacity, (size / 0x10000 + 1) * 0x10000));
    } else if (size > 0) {
      bytes.resize(size, 0);
      hasBuffer = true;
    }
  }
  void Write(unsigned long long offset, const uint8_t* data, size_t count) {
    if (offset + count >= bytes.size()) Resize((offset + count) / 0x10000 * 0x10000 + 0x10000);
    if (count > 0) std::memcpy(bytes.data() + offset, data, count);
    dataSize = std::max<unsigned long long>(dataSize, offset + count);
  }
  size_t Readable(unsigned long long offset, size_t count) const {
    const unsigned long long end = std::min<unsigned long long>(dataSize, bytes.size());
    return offset < end ? std::min<unsigned long long>(count, end - offset) : 0;
  }
};

// A multi-buffer's arithmetic: size / segment + 1 segments, the size cut by a shrink, zeros
// between the size and a later write, the zip buffer's freed leading segments.
struct SegModel {
  unsigned long long segment;
  bool zip;
  std::vector<uint8_t> bytes;  // the contents up to the size
  unsigned long long segments = 0, lowest = 0;

  HRESULT Realloc(unsigned long long size) {
    if (zip && size < lowest) return STG_E_SEEKERROR;
    const unsigned long long wanted = size / segment + 1;
    if (wanted <= segments && bytes.size() > wanted * segment) bytes.resize(wanted * segment);
    segments = wanted;
    return S_OK;
  }
  HRESULT Write(unsigned long long offset, const uint8_t* data, size_t count) {
    if (zip && offset < lowest) return STG_E_SEEKERROR;
    if (offset + count > segments * segment) Realloc(offset + count);
    if (bytes.size() < offset + count) bytes.resize(offset + count, 0);
    if (count > 0) std::memcpy(bytes.data() + offset, data, count);
    return S_OK;
  }
  HRESULT Read(unsigned long long offset, size_t count, size_t* readable) const {
    *readable = 0;
    if (zip && offset < lowest) return E_FAIL;
    if (segments == 0) return S_OK;
    if (offset > bytes.size() || offset / segment > segments) return E_FAIL;
    *readable = std::min<size_t>(count, bytes.size() - offset);
    return S_OK;
  }
  HRESULT FlushBuffer(int n) {
    if (!zip) {
      bytes.clear();
      return S_OK;
    }
    if (n < 1) return S_OK;
    if (unsigned(n) > segments) return E_FAIL;
    lowest = std::max(lowest, n * segment);
    return S_OK;
  }
};

void RunMemory(Input in) {
  VEKILockBytes* memory = nullptr;
  Check(QELCreateMemILockBytes(&memory, nullptr, 0, 1) == S_OK);
  MemModel memModel;
  static const unsigned long long kSegments[] = {16, 1000, 1024, 4096};
  const unsigned long long segment = kSegments[in.Take(1) & 3];
  QELSysMultiBuffer* zipBuffer = nullptr;
  Check(QELSysCreateMultiBuffer(&zipBuffer, segment, 0) == S_OK);
  VEKILockBytes* zip = nullptr;
  Check(QELSysCreateILockBytesOnBuffers(&zip, zipBuffer) == S_OK);
  QELSysMultiBuffer* plainBuffer = nullptr;
  Check(QELSysCreateMultiBuffer(&plainBuffer, segment, 0x2) == S_OK);
  VEKILockBytes* plain = nullptr;
  Check(QELSysCreateILockBytesOnBuffers(&plain, plainBuffer) == S_OK);
  VEKILockBytes* const segmented[] = {plain, zip};
  QELSysMultiBuffer* const buffers[] = {plainBuffer, zipBuffer};
  SegModel models[] = {{segment, false}, {segment, true}};

  std::vector<uint8_t> buffer;
  for (size_t step = 0; step < kMaxSteps && !in.Done(); ++step) {
    const uint32_t op = in.Take(1) & 3;
    if (op == 0) {
      const uint32_t offset = in.Take(3) & 0x1FFFF, count = in.Take(2) & 0x1FFF;
      const uint8_t fill = uint8_t(in.Take(1));
      buffer.assign(count + 1, 0);
      for (uint32_t i = 0; i < count; ++i) buffer[i] = uint8_t(fill - i);
      ULONG written = 0;
      Check(memory->WriteAt(At(offset), buffer.data(), count, &written) == S_OK && written == count);
      memModel.Write(offset, buffer.data(), count);
      for (int k = 0; k < 2; ++k) {
        const HRESULT expected = models[k].Write(offset, buffer.data(), count);
        Check(segmented[k]->WriteAt(At(offset), buffer.data(), count, &written) == expected);
        Check(written == (expected == S_OK ? count : 0));
      }
    } else if (op == 1) {
      const uint32_t offset = in.Take(3) & 0x1FFFF, count = in.Take(2) & 0x1FFF;
      buffer.assign(count + 1, 0xEE);  // never a null buffer, even for no bytes
      ULONG read = 0xFFFFFFFF;
      Check(memory->ReadAt(At(offset), buffer.data(), count, &read) == S_OK);
      const size_t readable = memModel.Readable(offset, count);
      Check(read == readable && (readable == 0 || std::memcmp(buffer.data(), &memModel.bytes[offset], readable) == 0));
      for (int k = 0; k < 2; ++k) {
        size_t expectedCount = 0;
        const HRESULT expected = models[k].Read(offset, count, &expectedCount);
        Check(segmented[k]->ReadAt(At(offset), buffer.data(), count, &read) == expected && read == expectedCount);
        Check(read == 0 || std::memcmp(buffer.data(), &models[k].bytes[offset], read) == 0);
      }
    } else if (op == 2) {
      const uint32_t size = in.Take(3) & 0x1FFFF;
      Check(memory->SetSize(At(size)) == S_OK);
      memModel.Resize(size);
      for (int k = 0; k < 2; ++k) Check(segmented[k]->SetSize(At(size)) == models[k].Realloc(size));
    } else {
      const int n = int(in.Take(1) % 8);
      for (int k = 0; k < 2; ++k) Check(buffers[k]->FlushBuffer(n) == models[k].FlushBuffer(n));
    }
    void* data = nullptr;
    unsigned long long size = 0;
    Check(QELGetMemFromILockBytes(memory, &data, &size) == S_OK);
    Check(size == memModel.Readable(0, ~size_t{0}) && (size == 0 || std::memcmp(data, memModel.bytes.data(), size) == 0));
    for (int k = 0; k < 2; ++k) {
      ULONG count = 0;
      unsigned long long segmentSize = 0;
      Check(buffers[k]->GetBuffersInfo(&count, &segmentSize) == S_OK && count == models[k].segments);
      Check(buffers[k]->GetSize(&size) == S_OK && size == models[k].bytes.size());
    }
  }
  Check(memory->Release() == 0);
  Check(plain->Release() == 0 && plainBuffer->Release() == 0);
  Check(zip->Release() == 0 && zipBuffer->Release() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in{data + 1, size - 1};
  if (data[0] & 1)
    RunMemory(in);
  else
    RunFiles(in);
  return 0;
}
