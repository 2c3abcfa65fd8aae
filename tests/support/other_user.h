// For helper programs started as root: becoming the user "nobody" for good, so that a test can
// show what another local user meets.
#pragma once

#include <grp.h>
#include <unistd.h>

namespace vek::test {

constexpr unsigned kNobody = 65534;

inline bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

}  // namespace vek::test
