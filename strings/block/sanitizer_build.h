// Whether the library is built with the address or the thread sanitizer (GCC and clang name them
// apart), for the code that must not hide memory from them. Internal to the library.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VEK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VEK_ADDRESS_SANITIZER
#define VEK_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define VEK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEK_THREAD_SANITIZER 1
#endif
#endif
#ifndef VEK_THREAD_SANITIZER
#define VEK_THREAD_SANITIZER 0
#endif
