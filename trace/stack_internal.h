// Shared state of the stack capture: the once-read settings, the diagnostic lines, the symbol
// mutex, the module table and the decoding of one address.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <veksys/locks.h>
#include <veksys/wintypes.h>

namespace vek::trace {

constexpr DWORD kErrorModNotFound = 126;      // ERROR_MOD_NOT_FOUND: the address lies in no module
constexpr DWORD kErrorInvalidAddress = 487;   // ERROR_INVALID_ADDRESS: no symbol or line for it

struct StackSettings {
  bool enabled = true;
  bool loadAllSymbols = false;
  bool diagnostics = false;
  bool toStandardError = false;  // the diagnostic stream; diagnostics without it stay silent
  bool replay = false;
  const char* symbolPath = nullptr;  // _NT_SYMBOL_PATH, else VEKDLLPath: libdw's extra debug path
};

// Read once from the environment, thread-safely, at the first call of any stack operation.
const StackSettings& Settings();

// A "StkDbg:" line in the Windows dialect to the diagnostic stream, when diagnostics are on.
void Diag(const char* format, ...);
// "<prefix><depth>\n" without formatting or allocation, for lines written during a walk.
void DiagDepth(const char* prefix, int depth);

// Re-entrant; serialises libdw and every access to the module table.
VEKMutex& SymbolMutex();

struct SymbolLock {
  SymbolLock() { SymbolMutex().Lock(); }
  ~SymbolLock() { SymbolMutex().Unlock(); }
  SymbolLock(const SymbolLock&) = delete;
  SymbolLock& operator=(const SymbolLock&) = delete;
};

// Mode 0 initialises once; mode 1 refreshes the module table; mode 2 also ends the libdw session
// and empties the table. Takes the symbol mutex.
void InitSymbolHandler(int mode);
// Makes the symbols of the module holding pc available, refreshing the table once when no
// module holds it. Takes the symbol mutex.
void LoadModuleInfoForPc(uint64_t pc);

struct ModuleAt {
  char name[128];  // "unknown" when no module holds the address
  uint64_t base;
  uint64_t size;
};
void FindModule(uint64_t pc, ModuleAt* out);

// What the symbols say about one address.
struct DecodedPc {
  bool symbol = false;
  bool undecorated = false;  // false: name is the raw name
  bool line = false;
  char rawName[128] = {};
  char name[128] = {};  // undecorated name (or the raw one)
  uint64_t symbolAddress = 0;
  uint64_t symbolSize = 0;
  char file[4096] = {};
  int lineNumber = 0;
};
// Looks up lookup (pc - 1 for a return address); sets the last error when a part is unknown.
void DecodePc(uint64_t lookup, DecodedPc* out);

// Copies text into out, cut to size - 1 characters.
inline void CopyText(char* out, size_t size, const char* text) {
  if (size == 0) return;
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Formats in the Windows dialect and writes to stream (nothing for a null stream).
void PrintTo(FILE* stream, const char* format, ...);

}  // namespace vek::trace
