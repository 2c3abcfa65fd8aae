// The module table of the stack decoder, the libdw session behind it and the module listing.
#include <veksys/stacktrace.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/debug/debug_symbols.h"
#include "platform/system/errors.h"
#include "platform/text/format.h"
#include "trace/stack_internal.h"

namespace vek::trace {
namespace {

constexpr int kModuleTableSize = 3000;
// Enumeration keeps one slot free, as AddMemoryDll may still use it.
constexpr int kEnumeratedModules = kModuleTableSize - 1;

struct StackModuleEntry {
  char* name;        // owned
  char* path;        // owned; the file libdw reads
  int32_t infoState; // 0 not yet loaded, -1 loaded or given up
  int32_t memoryModule;
  uint64_t base;
  uint64_t size;     // 64-bit: the low 32 bits would mis-attribute modules 4 GiB apart
  uint64_t bias;
};

// What the symbols said about one looked-up address. libdw searches a module's symbol table
// from its start on every lookup, and traces repeat their call sites: each answer is kept until
// the modules known to the table or to libdw change.
struct CachedDecode {
  uint64_t lookup;
  uint32_t generation;  // valid while equal to the table's; 0 never is
  uint64_t used;        // the table's use count at the last lookup: the oldest of a set goes first
  DWORD error;          // the last error the lookup sets, 0 for none
  bool symbol, undecorated, line;
  int lineNumber;
  uint64_t symbolAddress, symbolSize;
  const char* file;     // libdw's, valid while its session is open
  char rawName[128];
  char name[128];
};
// Sets of eight: the distinct addresses of one trace rarely fill a set, where a single slot per
// address would let two call sites of one trace evict each other on every call.
constexpr int kDecodeSetBits = 6;
constexpr int kDecodeWays = 8;
constexpr int kDecodeEntries = kDecodeWays << kDecodeSetBits;

// Everything below is used only under the symbol mutex.
struct ModuleTable {
  StackModuleEntry entries[kModuleTableSize];
  int count = 0;
  int previousTotal = 0;  // VEKSysGetLoadsList's total of its previous call
  bool initialised = false;
  platform::DebugSymbols symbols;
  uint32_t generation = 1;
  uint64_t decodeUses = 0;
  CachedDecode* decodes = nullptr;  // made on the first decode; none when that fails
};

ModuleTable& Table() {
  static ModuleTable* table = new ModuleTable();  // never destroyed: decodes may run during exit
  return *table;
}

// Forgets every kept decode: a module was added, reported to libdw or dropped.
void ModulesChanged() {
  ModuleTable& t = Table();
  if (++t.generation != 0) return;
  // Wrapped: entries of generation 1 would come back to life.
  t.generation = 1;
  if (t.decodes != nullptr)
    for (int i = 0; i < kDecodeEntries; ++i) t.decodes[i].generation = 0;
}

bool Contains(const StackModuleEntry& e, uint64_t address) {
  // The end is exclusive: the next module's first byte is not this module's.
  return e.base <= address && (e.size == 0 || address - e.base < e.size);
}

int IndexOf(uint64_t address) {
  const ModuleTable& t = Table();
  for (int i = 0; i < t.count; ++i)
    if (Contains(t.entries[i], address)) return i;
  return -1;
}

void EnumModuleCallback(const platform::LoadedModule& module, void*) {
  ModuleTable& t = Table();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].base == module.start) return;
  if (t.count >= kEnumeratedModules) return;
  char* name = strdup(module.name);
  char* path = strdup(module.path);
  if (name == nullptr || path == nullptr) {
    std::free(name);
    std::free(path);
    return;
  }
  // The loader reports each module's real extent, where the Windows enumeration gave size 0.
  t.entries[t.count++] = StackModuleEntry{name, path, 0, 0, module.start, module.size, module.bias};
}

void SortModuleTable() {
  ModuleTable& t = Table();
  for (int i = 1; i < t.count; ++i) {
    const StackModuleEntry moved = t.entries[i];
    int j = i;
    for (; j > 0 && t.entries[j - 1].base > moved.base; --j) t.entries[j] = t.entries[j - 1];
    t.entries[j] = moved;
  }
  for (int i = 0; i + 1 < t.count; ++i) {
    const uint64_t distance = t.entries[i + 1].base - t.entries[i].base;
    if (t.entries[i].size == 0 || t.entries[i].size > distance) t.entries[i].size = distance;
  }
}

bool LoadEntry(StackModuleEntry& e) {
  ModuleTable& t = Table();
  uint64_t start = 0, size = 0;
  bool ok;
  if (e.memoryModule != 0) {
    // A module loaded from memory: its symbols come from the file of its name.
    char image[4200];
    platform::Format(image, sizeof image, "%s.so", e.name);
    ok = t.symbols.Report(e.name, image, e.base, &start, &size);
  } else {
    ok = t.symbols.Report(e.name, e.path, e.bias, &start, &size);
  }
  ModulesChanged();
  if (ok && size != 0) e.size = start + size > e.base ? start + size - e.base : size;
  return ok;
}

void FreeTable() {
  ModuleTable& t = Table();
  for (int i = 0; i < t.count; ++i) {
    std::free(t.entries[i].name);
    std::free(t.entries[i].path);
  }
  t.count = 0;
  ModulesChanged();
}

}  // namespace

void InitSymbolHandler(int mode) {
  const StackSettings& s = Settings();
  SymbolLock lock;
  ModuleTable& t = Table();
  const int listed = t.count;
  if (mode == 2 && !s.replay) {
    t.symbols.Close();
    t.initialised = false;
    FreeTable();
  }
  if (!t.initialised) {
    Diag("StkDbg:calling SymInitialize\n");
    t.initialised = t.symbols.Open(s.symbolPath);
    Diag(t.initialised ? "StkDbg:called SymInitialize -> OK\n" : "StkDbg:called SymInitalize ->error\n");
    platform::ListLoadedModules(EnumModuleCallback, nullptr);
    SortModuleTable();
  } else if (mode == 1 && !s.replay) {
    // The libdw session finds each module by its report, so a refresh only lists the modules
    // again; the debug information already read is kept.
    platform::ListLoadedModules(EnumModuleCallback, nullptr);
    SortModuleTable();
  } else {
    return;
  }
  if (t.count != listed) ModulesChanged();
  if (s.loadAllSymbols) {
    for (int i = 0; i < t.count; ++i) {
      if (t.entries[i].infoState != 0) continue;
      LoadEntry(t.entries[i]);
      t.entries[i].infoState = -1;
    }
  }
}

void LoadModuleInfoForPc(uint64_t pc) {
  SymbolLock lock;
  ModuleTable& t = Table();
  for (int pass = 0; pass < 2; ++pass) {
    const int index = IndexOf(pc);
    if (index < 0) {
      if (pass == 0) {
        Diag("StkDbg:requesting table update\n");
        InitSymbolHandler(1);
      }
      continue;
    }
    StackModuleEntry& e = t.entries[index];
    if (e.infoState != 0) break;
    Diag("StkDbg:pc=0x%p  - loading dll info for %s\n", reinterpret_cast<void*>(pc), e.name);
    if (LoadEntry(e)) {
      e.infoState = -1;
      if (Contains(e, pc)) break;
    } else {
      Diag("StkDbg:GetInfo failed for %s\n", e.name);
    }
    if (pass == 1) e.infoState = -1;
  }
  Diag("StkDbg:returning\n");
}

void FindModule(uint64_t pc, ModuleAt* out) {
  SymbolLock lock;
  const int index = IndexOf(pc);
  if (index < 0) {
    *out = ModuleAt{"unknown", 0, 0};
    return;
  }
  const StackModuleEntry& e = Table().entries[index];
  CopyText(out->name, sizeof out->name, e.name);
  out->base = e.base;
  out->size = e.size;
}

namespace {

void Resolve(uint64_t lookup, CachedDecode* out) {
  ModuleTable& t = Table();
  platform::SymbolAt symbol{};
  platform::LineAt line{};
  out->symbol = t.symbols.Find(lookup, &symbol, &line);
  out->undecorated = out->line = false;
  if (out->symbol) {
    // The whole raw name is undecorated (a cut decorated name would not undecorate), without
    // the symbol version ("@@GLIBC_2.34") that ELF symbol tables append, within 1023 characters.
    char whole[1024];
    const size_t length = std::strcspn(symbol.name, "@");
    const char* plain = symbol.name;
    if (symbol.name[length] != '\0' || length >= sizeof whole) {
      CopyText(whole, std::min(length + 1, sizeof whole), symbol.name);
      plain = whole;
    }
    CopyText(out->rawName, sizeof out->rawName, plain);
    out->symbolAddress = symbol.address;
    out->symbolSize = symbol.size;
    out->undecorated = platform::Undecorate(plain, out->name, sizeof out->name);
    if (!out->undecorated) CopyText(out->name, sizeof out->name, out->rawName);
    out->line = line.file != nullptr;
    out->file = line.file;
    out->lineNumber = line.line;
  }
  if (!out->symbol) out->error = IndexOf(lookup) < 0 ? kErrorModNotFound : kErrorInvalidAddress;
  else out->error = out->line ? 0 : kErrorInvalidAddress;
}

// The kept entry of lookup, else the one of its set to replace: a stale one, or the least recently used.
CachedDecode* Kept(ModuleTable& t, uint64_t lookup) {
  CachedDecode* set = &t.decodes[((lookup * 0x9E3779B97F4A7C15ull) >> (64 - kDecodeSetBits)) * kDecodeWays];
  CachedDecode* pick = set;
  for (int i = 0; i < kDecodeWays; ++i) {
    CachedDecode& e = set[i];
    if (e.generation == t.generation && e.lookup == lookup) {
      pick = &e;
      break;
    }
    if (pick->generation == t.generation && (e.generation != t.generation || e.used < pick->used)) pick = &e;
  }
  pick->used = ++t.decodeUses;
  return pick;
}

}  // namespace

void DecodePc(uint64_t lookup, DecodedPc* out) {
  DWORD error = 0;
  {
    SymbolLock lock;
    ModuleTable& t = Table();
    if (t.decodes == nullptr) t.decodes = new (std::nothrow) CachedDecode[kDecodeEntries]();
    CachedDecode uncached{};  // generation 0: resolved
    CachedDecode* kept = t.decodes != nullptr ? Kept(t, lookup) : &uncached;
    if (kept->generation != t.generation || kept->lookup != lookup) {
      Resolve(lookup, kept);
      kept->lookup = lookup;
      kept->generation = t.generation;
    }
    out->symbol = kept->symbol;
    if (kept->symbol) {
      CopyText(out->rawName, sizeof out->rawName, kept->rawName);
      CopyText(out->name, sizeof out->name, kept->name);
      out->undecorated = kept->undecorated;
      out->symbolAddress = kept->symbolAddress;
      out->symbolSize = kept->symbolSize;
      out->line = kept->line;
      if (kept->line) {
        CopyText(out->file, sizeof out->file, kept->file);
        out->lineNumber = kept->lineNumber;
      }
    }
    error = kept->error;
  }
  if (error != 0) platform::SetLastError(error);
}

}  // namespace vek::trace

using namespace vek::trace;

void AddMemoryDll(const char* name, DWORD64 base, DWORD size) {
  if (name == nullptr) return;
  SymbolLock lock;
  ModuleTable& t = Table();
  if (t.count >= kModuleTableSize) return;
  char* copy = strdup(name);
  if (copy == nullptr) return;
  t.entries[t.count++] = StackModuleEntry{copy, nullptr, 0, 1, base, size, base};
  ModulesChanged();
}

int VEKSysGetLoadsList(int* total, int* newCount, char*** list, FILE* stream, int flags) {
  if (total == nullptr && newCount == nullptr && list == nullptr && stream == nullptr) return 1;
  Settings();
  SymbolLock lock;
  InitSymbolHandler(1);
  ModuleTable& t = Table();
  const int count = t.count;
  const int modules = count - 1;
  int fresh = count - t.previousTotal - 1;
  if (fresh < 0) fresh = 0;
  t.previousTotal = modules;
  if (total != nullptr) *total = modules;
  if (newCount != nullptr) *newCount = fresh;
  if (list == nullptr && stream == nullptr) return 0;
  char** names = nullptr;
  if (list != nullptr) {
    *list = nullptr;
    names = static_cast<char**>(std::calloc(size_t(count > 0 ? count : 1), sizeof(char*)));
    if (names == nullptr && stream == nullptr) return 2;
  }
  int result = 0;
  for (int i = 0; i + 1 < count; ++i) {
    const StackModuleEntry& e = t.entries[i];
    if (names != nullptr && (names[i] = strdup(e.name)) == nullptr) result = 2;
    if (stream != nullptr) {
      if ((flags & 1) != 0)
        PrintTo(stream, "%s:0x%p\n", e.name, reinterpret_cast<void*>(e.base));
      else
        PrintTo(stream, "%s\n", e.name);
    }
  }
  if (names != nullptr) {
    const int last = count > 0 ? count - 1 : 0;
    if ((names[last] = strdup("end of list")) == nullptr) result = 2;
    *list = names;
  }
  return result;
}

int VEKSysDelLoadsList(char*** list, int count) {
  if (list == nullptr || *list == nullptr) return 1;
  if (count == 0) return 2;
  char** names = *list;
  bool ended = false;
  for (int i = 0; i < count && !ended; ++i) {
    if (names[i] != nullptr && std::strcmp(names[i], "end of list") == 0) ended = true;
    std::free(names[i]);
  }
  std::free(names);
  *list = nullptr;
  return ended ? 1 : 0;
}
