// Whether this test program is built under AddressSanitizer (gcc names it
// one way, clang another): some sweeps take a few cases there.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TARVEN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEN_SANITIZED 1
#endif
#endif
#ifndef TARVEN_SANITIZED
#define TARVEN_SANITIZED 0
#endif
