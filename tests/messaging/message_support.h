// Messages for the message tests: one with 5-byte names and a fixed payload that counts its
// destructions, and a copy of the stand-in library placed in the library's own directory.
#pragma once

#include <veksys/thrmessage.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/system/loader.h"

namespace vek::test {

inline std::atomic<int> g_destroyedMessages{0};

class FiveByteMessage : public VEKThrMessage {
 public:
  static constexpr char kName[] = "TMsg5";
  static constexpr char kLoad[] = "TLib5";

  explicit FiveByteMessage(std::string payload = "abcde") : m_payload(std::move(payload)) {}
  ~FiveByteMessage() override { ++g_destroyedMessages; }
  const char* IsA() const override { return kName; }
  const char* GetLoadName() const override { return kLoad; }
  int StreamData(void** data, int* length) override {
    void* block = m_payload.empty() ? nullptr : std::malloc(m_payload.size());
    if (block) std::memcpy(block, m_payload.data(), m_payload.size());
    *data = block;
    *length = static_cast<int>(m_payload.size());
    return 0;
  }

 private:
  std::string m_payload;
};

// The stand-in library copied into libveksys.so's directory under a name of this process's own,
// removed again with the object (a loaded copy stays mapped).
class OwnDirectoryLibrary {
 public:
  OwnDirectoryLibrary() : m_base("VEKMsgTest" + std::to_string(getpid())) {
    m_file = vek::platform::LoaderOwnDirectory() + "/lib" + m_base + ".so";
    std::filesystem::copy_file(std::string(VEKSYS_TESTLIB_DIR) + "/libmessage_testlib.so", m_file,
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~OwnDirectoryLibrary() {
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
  }
  const std::string& LoadName() const { return m_base; }

 private:
  std::string m_base;
  std::string m_file;
};

}  // namespace vek::test
