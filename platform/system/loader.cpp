// The one loader of outside libraries, over dlopen: Windows "X.dll" names map to libX.so, then X.so,
// in the library's own directory first, then along the search path.
#include "platform/system/loader.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "platform/system/errors.h"
#include "platform/system/module_path.h"

namespace vek::platform {

namespace {

constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorProcNotFound = 127;
constexpr int kLoadMode = RTLD_NOW | RTLD_LOCAL;  // LoadLibrary binds everything at load
// Base names under which callers name this library itself: the message classes ("KR4MT"), the
// TLS driver's builder ("VEKSysTS") and the Internet layer's WebSocket functions ("wininet").
struct OwnAlias {
  const char* name;
  std::atomic<bool> withdrawn{false};
};
OwnAlias g_ownAliases[] = {{"KR4MT"}, {"VEKSysTS"}, {"wininet"}};

bool EndsWithDll(const std::string& name) {
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  return strcasecmp(tail, ".dll") == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool LoaderIsOwnAlias(const char* baseName) {
  if (baseName == nullptr) return false;
  for (const OwnAlias& alias : g_ownAliases) {
    if (strcasecmp(baseName, alias.name) == 0) return !alias.withdrawn.load(std::memory_order_acquire);
  }
  return false;
}

bool WithdrawOwnAliasForTest(const char* baseName) {
  if (baseName == nullptr) return false;
  for (OwnAlias& alias : g_ownAliases) {
    if (strcasecmp(baseName, alias.name) == 0) {
      alias.withdrawn.store(true, std::memory_order_release);
      return true;
    }
  }
  return false;
}

std::string LoaderOwnDirectoryLibrary(const char* baseName) {
  const std::string own = LoaderOwnDirectory();
  if (own.empty() || baseName == nullptr || *baseName == '\0') return {};
  const std::string base = own + "/" + baseName;
  if (IsRegularFile(own + "/lib" + baseName + ".so") || IsRegularFile(base + ".so")) return base;
  return {};
}

std::string LoaderOwnDirectory() {
  const std::string path = OwnModuleFileName();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash);
}

std::vector<std::string> LoaderCandidates(const char* fileName) {
  std::vector<std::string> out;
  if (fileName == nullptr || *fileName == '\0') return out;
  std::string name = fileName;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (!EndsWithDll(name)) {
    out.push_back(name);
    return out;
  }
  const std::string stem = name.substr(0, name.size() - 4);
  const size_t slash = stem.rfind('/');
  if (slash != std::string::npos) {
    const std::string dir = stem.substr(0, slash + 1);
    const std::string base = stem.substr(slash + 1);
    out.push_back(dir + "lib" + base + ".so");
    out.push_back(dir + base + ".so");
    return out;
  }
  // The alias is this library itself: one module, never a second file of that name.
  if (LoaderIsOwnAlias(stem.c_str())) {
    std::string self = OwnModuleFileName();
    if (!self.empty()) out.push_back(std::move(self));
    return out;
  }
  const std::string own = LoaderOwnDirectory();
  if (!own.empty()) {
    out.push_back(own + "/lib" + stem + ".so");
    out.push_back(own + "/" + stem + ".so");
  }
  out.push_back("lib" + stem + ".so");
  out.push_back(stem + ".so");
  return out;
}

void* LoaderFindLoaded(const char* fileName) {
  for (const std::string& candidate : LoaderCandidates(fileName)) {
    if (void* module = dlopen(candidate.c_str(), kLoadMode | RTLD_NOLOAD)) {
      // RTLD_NOLOAD still counts a reference; give it back so the answer owns nothing.
      dlclose(module);
      return module;
    }
  }
  return nullptr;
}

void* LoaderMainProgramFunction(const char* name) {
  // The null name is the main program; its handle searches the global scope, so the address
  // is checked to lie in the program.
  void* program = dlopen(nullptr, RTLD_LAZY);
  if (program == nullptr || name == nullptr) return nullptr;
  void* address = dlsym(program, name);
  const bool own = address != nullptr && LoaderAddressInModule(address, program);
  dlclose(program);
  return own ? address : nullptr;
}

void* LoaderLoad(const char* fileName) {
  for (const std::string& candidate : LoaderCandidates(fileName)) {
    if (void* module = dlopen(candidate.c_str(), kLoadMode)) return module;
  }
  SetLastError(kErrorModNotFound);
  return nullptr;
}

bool LoaderUnload(void* module) {
  if (module == nullptr || dlclose(module) != 0) {
    SetLastError(kErrorModNotFound);
    return false;
  }
  return true;
}

void* LoaderGetFunction(void* module, const char* name) {
  void* address = (module != nullptr && name != nullptr) ? dlsym(module, name) : nullptr;
  if (address == nullptr) SetLastError(kErrorProcNotFound);
  return address;
}

bool LoaderAddressInModule(const void* address, void* module) {
  Dl_info info{};
  link_map* map = nullptr;
  if (address == nullptr || module == nullptr) return false;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return false;
  // A glibc dlopen handle is the object's link map.
  return map == static_cast<link_map*>(module);
}

bool LoaderAddressIsMapped(const void* address) {
  Dl_info info{};
  return address != nullptr && dladdr(address, &info) != 0;
}

}  // namespace vek::platform
