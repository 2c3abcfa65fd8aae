// The option table of the argument store: turns an argument vector into option records.
#pragma once

#include <memory>
#include <vector>

#include <veksys/cmdargs.h>

namespace vek::system {

// The options that argv[1..argc-1] name, in the order given (tag 0, duplicates included). Reads no
// entry at or past argc and takes a null entry as empty. An option that cannot be had (no memory) is
// left out; never throws.
std::vector<std::unique_ptr<QELSysCmdLineArg>> ScanOptionTable(int argc, char* const* argv);

}  // namespace vek::system
