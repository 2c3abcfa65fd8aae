// Stands in for the development-phase library: exports InDevPhase and says each time it is loaded.
#include <cstdio>

namespace {
struct Loaded {
  Loaded() {
    std::printf("devphase loaded\n");
    std::fflush(stdout);
  }
} s_loaded;
}  // namespace

extern "C" __attribute__((visibility("default"))) int InDevPhase() { return 1; }
