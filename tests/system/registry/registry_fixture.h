// A registry root of its own for each test: a fresh temporary directory named by VEKRegistryRoot.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"

namespace vek::test {

class RegistryRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veksys-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_base = pattern;
    root = m_base + "/root";  // not there yet: the first change makes it
    setenv(vek::platform::kRegistryRootVariable, root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(vek::platform::kRegistryRootVariable);
    std::error_code ignored;
    std::filesystem::remove_all(m_base, ignored);
  }

  std::string HivePath(const char* hive = "HKEY_CURRENT_USER") const { return root + "/" + hive + ".hive"; }

  std::string root;

 private:
  std::string m_base;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

inline std::vector<uint8_t> UnitBytes(std::u16string_view units) {
  const auto* p = reinterpret_cast<const uint8_t*>(units.data());
  return {p, p + units.size() * 2};
}

}  // namespace vek::test
