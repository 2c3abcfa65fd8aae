// glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so it is included here once, wrapped.
#pragma once

#include <signal.h>

extern "C" {
#include <sys/pidfd.h>
}
