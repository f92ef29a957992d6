#pragma once
// VARNO_ADDRESS_SANITIZER is 1 in a build under AddressSanitizer (GCC or
// clang), else 0.

#if defined(__SANITIZE_ADDRESS__)
#define VARNO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNO_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VARNO_ADDRESS_SANITIZER
#define VARNO_ADDRESS_SANITIZER 0
#endif
