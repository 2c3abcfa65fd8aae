// Helpers of the message and protocol tests: a test environment for settings read at the call,
// and a message's body as text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <veksys/httprequest.h>

#include "platform/system/environ.h"

namespace vek::test {

// The environment the library reads while it lives: only the settings set here.
class HttpSettings {
 public:
  HttpSettings() { vek::platform::SetEnvironmentForTest(&m_table); }
  ~HttpSettings() { vek::platform::SetEnvironmentForTest(nullptr); }
  HttpSettings(const HttpSettings&) = delete;
  HttpSettings& operator=(const HttpSettings&) = delete;
  void Set(const std::string& name, const std::string& value) { m_table[name] = value; }

 private:
  std::map<std::string, std::string> m_table;
};

// The body the message holds, left in it.
inline std::string BodyOf(VEKSysHTTPRequest& message) {
  void* data = nullptr;
  unsigned long long length = 0;
  int handed = 0;
  EXPECT_EQ(message.TransmitContent(&data, &length, &handed, 1), S_OK);
  return data != nullptr ? std::string(static_cast<char*>(data), length) : std::string();
}

}  // namespace vek::test
