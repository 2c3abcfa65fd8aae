// Fixtures of the usage tests: a private directory, environment settings, the activation, a
// rotate function that keeps what it is handed, and the members of a JSON line.
#pragma once

#include <gtest/gtest.h>
#include <veksys/json.h>
#include <veksys/jsonescape.h>
#include <veksys/jsonreader.h>
#include <veksys/librarymanager.h>
#include <veksys/usage.h>
#include <veksys/username.h>

#include <stdlib.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system/environ.h"
#include "platform/fs/path_map.h"
#include "platform/fs/path_text.h"
#include "usage/usage_internal.h"

namespace vek::test {

inline std::string Utf8(const VEKUnicodeString& s) {
  size_t size = 0;
  s.ConvertToUTF8(nullptr, &size);
  std::string bytes(size, '\0');
  if (size != 0) s.ConvertToUTF8(bytes.data(), &size);
  bytes.resize(size);
  return bytes;
}

// A new directory removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/veksys-usage-XXXXXX";
    if (mkdtemp(pattern) != nullptr) m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Sets (or, for null, removes) a variable and restores the earlier state.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : m_name(name) {
    std::string old;
    if (vek::platform::GetEnvironmentValue(name, &old)) m_old = old;
    vek::platform::SetEnvironmentValue(name, value);
  }
  ~EnvSetting() { vek::platform::SetEnvironmentValue(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// The application's activation for one test.
class Activated {
 public:
  explicit Activated(bool on = true) { sSetUsageSettingActivation(on); }
  ~Activated() { sSetUsageSettingActivation(false); }
};

// The Linux path of a name in the library's Windows form.
inline std::string NativeOf(const std::string& name) {
  vek::platform::NativePath native;
  vek::platform::MapPath(name, native);
  return native.path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What the rotate function was handed: each file's name and its content at that moment.
struct Handed {
  std::mutex lock;
  std::vector<std::string> names;
  std::vector<std::string> contents;

  static void Take(const char* fileName, void* self) {
    auto* handed = static_cast<Handed*>(self);
    const std::string content = ReadFile(NativeOf(fileName));
    std::lock_guard guard(handed->lock);
    handed->names.emplace_back(fileName);
    handed->contents.push_back(content);
  }
  size_t Count() {
    std::lock_guard guard(lock);
    return names.size();
  }
};

// One member of a JSON object line.
struct Member {
  std::string key;
  int type = 0;
  std::string text;
  int64_t number = 0;
};

// The members of one JSON object text, in order; false when the text is no JSON object.
inline bool Members(const std::string& line, std::vector<Member>& members) {
  members.clear();
  QELSysJSON document;
  QELSysJSONValue value;
  if (document.Load(value, line.c_str()) != S_OK || !value.IsObject()) return false;
  QELSysJSONObject& object = value.ToObject();
  for (QELSysJSONPair* pair = object.Begin(); pair != nullptr && pair != object.End(); ++pair) {
    Member m;
    VEKUnicodeString key = pair->GetString();
    QELSysJSONStringUnescape(key);
    m.key = Utf8(key);
    m.type = pair->GetValue().GetType();
    if (pair->GetValue().IsString()) m.text = Utf8(pair->GetValue().ToString(true));
    if (pair->GetValue().IsInteger()) m.number = pair->GetValue().ToInteger();
    members.push_back(m);
  }
  return true;
}

inline std::vector<std::string> Keys(const std::vector<Member>& members) {
  std::vector<std::string> keys;
  for (const Member& m : members) keys.push_back(m.key);
  return keys;
}

// The string hash of the formula: h = h * 37 + unit over the UTF-16 units, bit 31 cleared.
inline std::string FormulaHash(const std::string& utf8) {
  uint32_t h = 0;
  for (char16_t unit : vek::platform::PathUtf8ToUtf16(utf8)) h = h * 37 + unit;
  return std::to_string(h & 0x7FFFFFFFu);
}

// The login name, the source of the user value.
inline std::string LoginName() {
  char login[1024] = {};
  VEKGetLoginName(login, sizeof login);
  return login;
}

// Files of a directory (names only), sorted.
inline std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vek::test
