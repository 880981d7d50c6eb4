// Whether this host code is built under AddressSanitizer, and its interface when it is:
// code that handles raw board or image memory must respect the sanitizer's poisoning.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESERVEMEM_ADDRESS_SANITIZER 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define RESERVEMEM_ADDRESS_SANITIZER 1
#endif
#ifdef RESERVEMEM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif
