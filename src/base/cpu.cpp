// The processor questions. The compiler's own feature test would link a start-up routine that asks
// the processor a dozen questions in every process; each one costs microseconds under a
// hypervisor, so the few answers needed are asked here on first use instead.
#include "base/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tervix::base {

namespace {

struct Features {
    bool avx2 = false;
    bool avx2_fma = false;
    bool avx512_lanes = false;
    bool bmi2 = false;
    bool amd = false;
};

#if defined(__x86_64__) || defined(__i386__)
Features ask_features() {
    Features f;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned highest = __get_cpuid_max(0, nullptr);
    // Leaf 0 names the maker in EBX, EDX, ECX: "AuthenticAMD", or "HygonGenuine".
    __cpuid(0, eax, ebx, ecx, edx);
    f.amd = (ebx == 0x68747541U && edx == 0x69746e65U && ecx == 0x444d4163U) ||
            (ebx == 0x6f677948U && edx == 0x6e65476eU && ecx == 0x656e6975U);
    if (highest < 7) return f;
    // Leaf 7's EBX holds the BMI2, AVX2 and AVX-512 bits; BMI2 needs no register state saved.
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const unsigned leaf7 = ebx;
    constexpr unsigned kBmi2 = 1U << 8;
    f.bmi2 = (leaf7 & kBmi2) != 0;
    __cpuid(1, eax, ebx, ecx, edx);
    const unsigned leaf1 = ecx;
    constexpr unsigned kOsxsave = 1U << 27;
    constexpr unsigned kAvx = 1U << 28;
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return f;
    // The operating system saves the SSE and AVX register state (XCR0 bits 1 and 2), and for
    // AVX-512 also the mask and upper register state (bits 5 to 7).
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6U) != 0x6U) return f;
    constexpr unsigned kAvx2 = 1U << 5;
    constexpr unsigned kAvx512 = (1U << 16) | (1U << 17) | (1U << 30) | (1U << 31);  // F DQ BW VL
    f.avx2 = (leaf7 & kAvx2) != 0;
    constexpr unsigned kFma = 1U << 12;
    f.avx2_fma = f.avx2 && (leaf1 & kFma) != 0;
    f.avx512_lanes = f.avx2 && (leaf7 & kAvx512) == kAvx512 && (xcr0_low & 0xE6U) == 0xE6U;
    return f;
}
#else
Features ask_features() {
    return {};
}
#endif

const Features& features() {
    static const Features kFeatures = ask_features();
    return kFeatures;
}

}  // namespace

bool cpu_has_avx2() {
    return features().avx2;
}

bool cpu_has_avx2_fma() {
    return features().avx2_fma;
}

bool cpu_has_avx512_lanes() {
    return features().avx512_lanes;
}

bool cpu_is_amd() {
    return features().amd;
}

bool cpu_has_bmi2() {
    return features().bmi2;
}

}  // namespace tervix::base
