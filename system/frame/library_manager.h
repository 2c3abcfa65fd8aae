// The library manager's cache mutex, built at load in the library's load order, and views of its
// caches for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <veksys/export.h>

class VEKMutex;

namespace vek::frame {

// The plain (non-recursive) mutex of both caches. Built on first call and never destroyed, so that
// threads still running at process exit may use the manager.
VEKMutex& LibraryCacheMutex();

struct LibraryCacheView {
  size_t libraryCapacity = 0;
  std::vector<std::string> libraries;                               // in cache order
  size_t functionCapacity = 0;
  std::vector<std::pair<std::string, std::string>> functions;       // (entry point, library)
};

// True when the manager has loaded baseName (as given to LoadLibraryW) and holds its module.
bool LibraryIsLoaded(const char* baseName);

// A copy of both caches taken under the mutex. For the tests.
VEK_API LibraryCacheView LibraryCacheSnapshot();
// How many times a library load was asked of the loader. For the tests.
VEK_API uint64_t LibraryLoadAttempts();

}  // namespace vek::frame
