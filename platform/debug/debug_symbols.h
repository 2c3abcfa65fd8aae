// Symbols, source lines and the loaded modules of the own process: libdw for the debug
// information, dl_iterate_phdr for the module list, the C++ ABI for undecorated names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek::platform {

struct LoadedModule {
  const char* path;  // the module's file (the program's real path for the program itself)
  const char* name;  // its base name
  uint64_t start;    // lowest loaded address
  uint64_t size;     // up to the end of the highest loaded segment
  uint64_t bias;     // load bias: the address of the file's virtual address 0
};

// Calls visit for every module the dynamic loader lists, in the loader's order. visit must not
// load or unload libraries.
void ListLoadedModules(void (*visit)(const LoadedModule& module, void* data), void* data);

struct SymbolAt {
  const char* name;  // raw (decorated) name, valid until the session closes
  uint64_t address;  // start of the symbol
  uint64_t size;
};

struct LineAt {
  const char* file;  // valid until the session closes
  int line;
};

// One libdw session over the modules reported to it; their debug information is read on first
// need and kept until Close. Not thread-safe: callers serialise every call on one session.
class DebugSymbols {
 public:
  DebugSymbols() = default;
  ~DebugSymbols();
  DebugSymbols(const DebugSymbols&) = delete;
  DebugSymbols& operator=(const DebugSymbols&) = delete;

  // extraDebugPath (null for none): directories, separated by ';' or ':', searched for separate
  // debug files after the standard ones.
  bool Open(const char* extraDebugPath);
  void Close();
  bool IsOpen() const { return m_session != nullptr; }
  // Reports the module file path loaded at bias; gives its loaded extent. False when the file
  // cannot be read as an ELF image.
  bool Report(const char* name, const char* path, uint64_t bias, uint64_t* start, uint64_t* size);
  // The symbol holding address among the reported modules and, when it has one, its source
  // position from the module's line table (line->file null without one).
  bool Find(uint64_t address, SymbolAt* symbol, LineAt* line);

 private:
  struct Session;
  Session* m_session = nullptr;
};

// Undecorates an Itanium C++ name into out (cut to fit). Names that are not decorated are copied
// as they are; false (out empty) when a decorated name cannot be undecorated. Thread-safe.
bool Undecorate(const char* raw, char* out, size_t size);

}  // namespace vek::platform
