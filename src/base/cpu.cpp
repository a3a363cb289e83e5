// The processor questions. The compiler's own feature test would link a start-up routine that asks
// the processor a dozen questions in every process; each one costs microseconds under a
// hypervisor, so the few answers needed are asked here on first use instead.
#include "base/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tervix::base {

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool ask_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned highest = __get_cpuid_max(0, nullptr);
    if (highest < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    constexpr unsigned kOsxsave = 1U << 27;
    constexpr unsigned kAvx = 1U << 28;
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    // The operating system saves the SSE and AVX register state (XCR0 bits 1 and 2).
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6U) != 6U) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    constexpr unsigned kAvx2 = 1U << 5;
    return (ebx & kAvx2) != 0;
}
#else
bool ask_avx2() {
    return false;
}
#endif

}  // namespace

bool cpu_has_avx2() {
    static const bool kHas = ask_avx2();
    return kHas;
}

}  // namespace tervix::base
