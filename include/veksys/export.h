// The one export macro of libveksys.so: everything not marked with it stays hidden.
#pragma once

#define VEK_API __attribute__((visibility("default")))
