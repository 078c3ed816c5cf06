// The one place that tells whether the compiler targets SSE2, which every
// x86-64 processor has: GCC and Clang say so with __SSE2__, Microsoft's
// compiler only with _M_X64. Fast paths test QUARNEL_SSE2 and nothing else,
// so that no build falls back to byte loops without being told.
#ifndef QUARNEL_CORE_PLATFORM_SIMD_H_
#define QUARNEL_CORE_PLATFORM_SIMD_H_

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define QUARNEL_SSE2 1
#include <emmintrin.h>
#elif defined(__x86_64__)
#error "an x86-64 build without SSE2 would lose every fast path"
#else
#define QUARNEL_SSE2 0
#endif

#endif  // QUARNEL_CORE_PLATFORM_SIMD_H_
