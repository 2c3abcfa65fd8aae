// Whether decoded frames can name their source positions: only a module built with line
// information (a .debug_line section) has them. The stack-trace tests keep their other checks
// without it and say once why the position checks are left out.
#pragma once

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace vek::test {

// True when the ELF file at path has a .debug_line section.
inline bool FileHasLineInformation(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto readAt = [fd](void* out, size_t size, uint64_t offset) {
    return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
  };
  bool found = false;
  Elf64_Ehdr header{};
  if (readAt(&header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr) &&
      header.e_shstrndx < header.e_shnum) {
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    Elf64_Shdr& names = sections[header.e_shstrndx];
    if (readAt(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff) && names.sh_size < (1u << 24)) {
      std::string table(names.sh_size, '\0');
      if (readAt(table.data(), table.size(), names.sh_offset)) {
        for (const Elf64_Shdr& s : sections)
          found = found || (s.sh_name < table.size() && std::strcmp(table.c_str() + s.sh_name, ".debug_line") == 0);
      }
    }
  }
  ::close(fd);
  return found;
}

// The file of the module that holds code; the main program as /proc/self/exe.
inline std::string ModuleFileOf(const void* code) {
  struct Search {
    uintptr_t address;
    bool inMain = false;
  } search{reinterpret_cast<uintptr_t>(code)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& p = info->dlpi_phdr[i];
          const uintptr_t start = info->dlpi_addr + p.p_vaddr;
          if (p.p_type == PT_LOAD && s->address >= start && s->address < start + p.p_memsz) {
            s->inMain = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
            return 1;
          }
        }
        return 0;
      },
      &search);
  if (search.inMain) return "/proc/self/exe";
  Dl_info info{};
  return dladdr(code, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

// True when the file has line information; otherwise says once per file why the source
// positions are not checked.
inline bool SourcePositionsIn(const std::string& path) {
  if (FileHasLineInformation(path)) return true;
  static std::set<std::string> told;
  if (told.insert(path).second)
    std::printf("[ SKIPPED  ] source positions: %s carries no debug information\n", path.c_str());
  return false;
}

inline bool SourcePositionsOf(const void* code) { return SourcePositionsIn(ModuleFileOf(code)); }

// How a decoded line of an address displacement bytes into the function name starts: with a
// source position "name+0x1 <", without one "name +0x0000000000000001 [".
inline std::string DecodedStart(const std::string& name, unsigned displacement, bool positions) {
  char number[32];
  if (positions) {
    std::snprintf(number, sizeof number, "+0x%x <", displacement);
  } else {
    std::snprintf(number, sizeof number, " +0x%016X [", displacement);
  }
  return name + number;
}

// The start of a decoded line of a function with any displacement: "name+0x" or "name +0x".
inline std::string DecodedStart(const std::string& name, bool positions) {
  return name + (positions ? "+0x" : " +0x");
}

}  // namespace vek::test
