// The RPC record's raw-form reader: any bytes are read or refused without reading past them, and
// what it reads writes back to a raw form that reads to the same record. The first byte picks
// the swap flag.
#include <veksys/rpc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Record : public QELSysRpcData {
 public:
  explicit Record(bool swap) { m_swap = swap ? 1 : 0; }
};

bool SameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool swap = (data[0] & 1) != 0;
  // An exact copy, so that a read past the input is seen by the sanitizer.
  std::vector<unsigned char> raw(data + 1, data + size);
  Record record(swap);
  const int rc = record.SetFromRawData(raw.empty() ? nullptr : raw.data(), static_cast<unsigned int>(raw.size()));
  Check(rc == 0 || rc == -1);
  if (rc != 0) {
    Check(record.GetMessageW() == nullptr);
    return 0;
  }
  unsigned int again = 0;
  record.GetToRawData(nullptr, &again);
  std::vector<unsigned char> written(again);
  record.GetToRawData(written.data(), nullptr);
  Record back(swap);
  Check(back.SetFromRawData(written.data(), again) == 0);
  Check(back.GetAction() == record.GetAction());
  Check(SameText(back.GetMessageW(), record.GetMessageW()));
  return 0;
}
