// The current user's name, from the environment or from the system.
#pragma once

#include <veksys/export.h>
#include <veksys/libstatus.h>

// Copies the environment variable "USERNAME" with its NUL into buffer. VEKLibError for a null
// buffer, a missing variable or a value that does not fit size bytes with its NUL. Thread-safe.
VEK_API VEKLibStatus VEKSysGetUserName(char* buffer, int size);

// Zeroes buffer, then copies the system's user name without its domain part (the part after the
// first '\' of "DOMAIN\user") with its NUL: 0, or -1 for a null buffer, size 0, a failed query or
// a name whose length is not below size (the buffer stays zeroed). Thread-safe.
VEK_API int VEKGetLoginName(char* buffer, int size);
