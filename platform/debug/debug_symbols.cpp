// The libdw session of the stack decoder, the loader's module list and C++ name undecoration.
#include "platform/debug/debug_symbols.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace vek::platform {

// Lives on the heap at a fixed address because dwfl holds pointers into it: to callbacks, and
// through them to debugPathText, which points into debugPath.
struct DebugSymbols::Session {
  Dwfl_Callbacks callbacks{};
  std::string debugPath;
  char* debugPathText = nullptr;  // libdw keeps a pointer to this pointer
  Dwfl* dwfl = nullptr;
};

namespace {

struct ListVisit {
  void (*visit)(const LoadedModule&, void*);
  void* data;
  bool first = true;
};

// Turns one loader entry into a LoadedModule spanning its PT_LOAD segments. Each return is 0,
// since any other value would end dl_iterate_phdr early.
int VisitOne(dl_phdr_info* info, size_t, void* raw) {
  auto* list = static_cast<ListVisit*>(raw);
  const bool program = list->first;
  // Cleared before the early returns, so only the first entry can ever take the program's path.
  list->first = false;
  uint64_t low = UINT64_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    low = std::min<uint64_t>(low, ph.p_vaddr);
    high = std::max<uint64_t>(high, ph.p_vaddr + ph.p_memsz);
  }
  // high stays 0 when there is no loadable segment, and low would then still be UINT64_MAX.
  if (high == 0) return 0;
  char exe[4096];
  const char* path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (program && path[0] == '\0') {
    // The loader names the program "": its file is what /proc/self/exe links to.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminator; a failed call leaves an empty path, which the check below
    // skips.
    exe[n > 0 ? n : 0] = '\0';
    path = exe;
  }
  if (path[0] == '\0') return 0;
  const char* slash = std::strrchr(path, '/');
  // With dlpi_addr 0x10000 and segments covering 0x1000 to 0x5000, the module starts at 0x11000
  // and is 0x4000 bytes long.
  const LoadedModule module{path, slash != nullptr ? slash + 1 : path, info->dlpi_addr + low, high - low,
                            info->dlpi_addr};
  list->visit(module, list->data);
  return 0;
}

// The standard libdw search (".debug" beside the file, /usr/lib/debug) and then the extra path.
std::string DebugPathOf(const char* extra) {
  std::string path = ":.debug:/usr/lib/debug";
  if (extra == nullptr || extra[0] == '\0') return path;
  path += ':';
  // Semicolons become the colons libdw separates by: "/a;/b" gives ":.debug:/usr/lib/debug:/a:/b".
  for (const char* p = extra; *p != '\0'; ++p) path += *p == ';' ? ':' : *p;
  return path;
}

}  // namespace

// The program's path sits in a stack buffer of VisitOne, so a visitor must copy any text it keeps.
void ListLoadedModules(void (*visit)(const LoadedModule& module, void* data), void* data) {
  ListVisit list{visit, data};
  ::dl_iterate_phdr(VisitOne, &list);
}

DebugSymbols::~DebugSymbols() { Close(); }

bool DebugSymbols::Open(const char* extraDebugPath) {
  // The old session goes first, so a failed Open leaves none behind.
  Close();
  auto* session = new (std::nothrow) Session;
  if (session == nullptr) return false;
  try {
    session->debugPath = DebugPathOf(extraDebugPath);
  } catch (...) {
    delete session;
    return false;
  }
  // Taken once debugPath is final; changing the string later could leave this pointer dangling.
  session->debugPathText = session->debugPath.data();
  session->callbacks.find_elf = dwfl_build_id_find_elf;
  session->callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
  session->callbacks.section_address = dwfl_offline_section_address;
  session->callbacks.debuginfo_path = &session->debugPathText;
  session->dwfl = dwfl_begin(&session->callbacks);
  if (session->dwfl == nullptr) {
    delete session;
    return false;
  }
  m_session = session;
  return true;
}

void DebugSymbols::Close() {
  if (m_session == nullptr) return;
  // dwfl_end comes before the delete because the Dwfl still refers to the session's callbacks.
  dwfl_end(m_session->dwfl);
  delete m_session;
  m_session = nullptr;
}

bool DebugSymbols::Report(const char* name, const char* path, uint64_t bias, uint64_t* start, uint64_t* size) {
  if (m_session == nullptr || path == nullptr || path[0] == '\0') return false;
  // The add form keeps modules reported earlier; plain dwfl_report_begin would mark them for
  // removal.
  dwfl_report_begin_add(m_session->dwfl);
  // add_p_vaddr: bias is where the file's address 0 lies, as the loader reports it.
  Dwfl_Module* module = dwfl_report_elf(m_session->dwfl, name, path, -1, bias, true);
  dwfl_report_end(m_session->dwfl, nullptr, nullptr);
  if (module == nullptr) return false;
  Dwarf_Addr low = 0, high = 0;
  dwfl_module_info(module, nullptr, &low, &high, nullptr, nullptr, nullptr, nullptr);
  if (start != nullptr) *start = low;
  if (size != nullptr) *size = high - low;
  return true;
}

// On false, line is reset but symbol is untouched. True needs only a symbol name; line keeps its
// null file when no source line is found. The texts belong to libdw, so copy them before Close.
bool DebugSymbols::Find(uint64_t address, SymbolAt* symbol, LineAt* line) {
  *line = LineAt{nullptr, 0};
  if (m_session == nullptr) return false;
  Dwfl_Module* module = dwfl_addrmodule(m_session->dwfl, address);
  if (module == nullptr) return false;
  GElf_Off offset = 0;
  GElf_Sym sym{};
  const char* name = dwfl_module_addrinfo(module, address, &offset, &sym, nullptr, nullptr, nullptr);
  if (name == nullptr) return false;
  *symbol = SymbolAt{name, address - offset, sym.st_size};
  if (Dwfl_Line* source = dwfl_module_getsrc(module, address)) {
    int number = 0;
    if (const char* file = dwfl_lineinfo(source, nullptr, &number, nullptr, nullptr, nullptr))
      *line = LineAt{file, number};
  }
  return true;
}

namespace {

// One growing buffer per thread for __cxa_demangle, which reallocates it as needed.
struct DemangleBuffer {
  char* text = nullptr;
  size_t size = 0;
  ~DemangleBuffer() { std::free(text); }
};

// size must be at least 1, or size - 1 wraps around. "abcdef" with size 4 becomes "abc".
void CopyCut(char* out, size_t size, const char* text) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

bool Undecorate(const char* raw, char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  if (raw == nullptr) return false;
  // Plain names are copied as they are: __cxa_demangle also accepts bare type encodings and would
  // turn a C function named "i" into "int".
  if (std::strncmp(raw, "_Z", 2) != 0) {
    CopyCut(out, size, raw);
    return true;
  }
  thread_local DemangleBuffer buffer;
  int status = -1;
  char* text = abi::__cxa_demangle(raw, buffer.text, &buffer.size, &status);
  // The call may have moved the buffer, so the new pointer replaces the old one; on failure it
  // returns null and the old buffer stays owned here.
  if (text != nullptr) buffer.text = text;
  if (status != 0 || text == nullptr) return false;
  CopyCut(out, size, text);
  return true;
}

}  // namespace vek::platform
