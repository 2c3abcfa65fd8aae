// A stand-in outside library with one message class that carries bytes. Its load name is the base
// name of whatever file it was loaded from, so a copy under another name names itself.
#include <veksys/thrmessage.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr char kName[] = "VEKThrTestPayloadMsg";

std::string OwnBaseName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnBaseName), &info) == 0 || !info.dli_fname) return {};
  std::string name = info.dli_fname;
  name = name.substr(name.rfind('/') + 1);
  if (name.rfind("lib", 0) == 0) name = name.substr(3);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
  return name;
}

class PayloadMessage : public VEKThrMessage {
 public:
  const char* IsA() const override { return kName; }
  const char* GetLoadName() const override {
    static const std::string name = OwnBaseName();
    return name.c_str();
  }
  int IsAKindOf(const char* name) const override { return name == kName ? -1 : VEKThrMessage::IsAKindOf(name); }
  int StreamData(void** data, int* length) override {
    void* block = m_bytes.empty() ? nullptr : std::malloc(m_bytes.size());
    if (block) std::memcpy(block, m_bytes.data(), m_bytes.size());
    if (data) *data = block;
    else std::free(block);
    if (length) *length = block ? static_cast<int>(m_bytes.size()) : 0;
    return 0;
  }
  int UnstreamData(const void* data, int length) override {
    if (data && length > 0) m_bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    else m_bytes.clear();
    return 0;
  }

 private:
  std::string m_bytes;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) VEKThrMessage* VEKThrMsgCreateVEKThrTestPayloadMsg() {
  return new (std::nothrow) PayloadMessage();
}
