// glibc locales for tests: built with localedef (UTF-8) into one temporary directory per test
// process, which LOCPATH then names for this process and for the probes it starts.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>

extern char** environ;

#include "tests/support/glibc_locale_leak.h"

namespace vek::test {

class GeneratedLocales {
 public:
  // Builds each named locale ("de_DE" gives "de_DE.UTF-8") not built yet and points LOCPATH at the
  // directory. True when every one is available.
  static bool Ensure(std::initializer_list<const char*> names) {
    GeneratedLocales& g = Instance();
    std::lock_guard<std::mutex> guard(g.m_lock);
    if (g.m_dir.empty()) {
      char dir[] = "/tmp/veksys-locales-XXXXXX";
      if (mkdtemp(dir) == nullptr) return false;
      g.m_dir = dir;
    }
    setenv("LOCPATH", g.m_dir.c_str(), 1);
    bool all = true;
    for (const char* name : names) all = g.Build(name, name) && all;
    return all;
  }

  // Builds locale name ("de_LU" gives "de_LU.UTF-8") from the locale source text given, once.
  static bool EnsureFromSource(const char* name, const std::string& source) {
    if (!Ensure({})) return false;
    GeneratedLocales& g = Instance();
    std::lock_guard<std::mutex> guard(g.m_lock);
    const std::string path = g.m_dir + "/" + name + ".src";
    if (g.m_built.count(name) == 0) {
      FILE* f = std::fopen(path.c_str(), "w");
      if (f == nullptr) return false;
      std::fputs(source.c_str(), f);
      std::fclose(f);
    }
    return g.Build(name, path);
  }

  // Removes LOCPATH from this process again (the built locales stay for the next Ensure), so that
  // probes started later do not inherit it.
  static void Unset() {
    GeneratedLocales& g = Instance();
    std::lock_guard<std::mutex> guard(g.m_lock);
    unsetenv("LOCPATH");
  }

  // "LOCPATH=<dir>" for a probe's environment.
  static std::string LocPathEntry() {
    GeneratedLocales& g = Instance();
    std::lock_guard<std::mutex> guard(g.m_lock);
    return "LOCPATH=" + g.m_dir;
  }

 private:
  GeneratedLocales() = default;
  // localedef of input (a locale name or a source file) into <dir>/<name>.UTF-8; lock held.
  bool Build(const std::string& name, const std::string& input) {
    if (m_built.count(name) != 0) return true;
    const std::string target = m_dir + "/" + name + ".UTF-8";
    const char* argv[] = {"localedef", "-c", "-i", input.c_str(), "-f", "UTF-8", target.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    const bool ok = posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0 &&
                    waitpid(pid, &status, 0) == pid && std::filesystem::exists(target);
    if (ok) m_built.insert(name);
    return ok;
  }
  ~GeneratedLocales() {
    if (m_dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  static GeneratedLocales& Instance() {
    static GeneratedLocales g;
    return g;
  }

  std::mutex m_lock;
  std::string m_dir;
  std::set<std::string> m_built;
};

// The locales for one test: built (LOCPATH set) on construction, LOCPATH removed on destruction.
class ScopedLocales {
 public:
  ScopedLocales(std::initializer_list<const char*> names) : m_ok(GeneratedLocales::Ensure(names)) {}
  ~ScopedLocales() { GeneratedLocales::Unset(); }
  ScopedLocales(const ScopedLocales&) = delete;
  ScopedLocales& operator=(const ScopedLocales&) = delete;
  bool Ok() const { return m_ok; }

 private:
  bool m_ok;
};

}  // namespace vek::test
