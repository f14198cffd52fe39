#pragma once

// Which vector build this processor can run, and the attributes that mark the functions of the AVX2
// builds. Only functions that carry one may use those instructions, and they are called only where
// avx2Available() holds, so the rest of the program runs on any x86-64 processor.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PRISMORA_HAS_AVX2_BUILD 1
// Without FMA: loops that must give the bits of their four-wide twins, multiply for multiply.
#define PRISMORA_TARGET_AVX2 __attribute__ ((target ("avx2")))
#define PRISMORA_TARGET_AVX2_FMA __attribute__ ((target ("avx2,fma")))
#else
#define PRISMORA_HAS_AVX2_BUILD 0
#endif

namespace simd
{
// Any thread. True where the processor has AVX2 and FMA, which every AVX2 build may use.
inline bool avx2Available() noexcept
{
#if PRISMORA_HAS_AVX2_BUILD
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}
} // namespace simd
