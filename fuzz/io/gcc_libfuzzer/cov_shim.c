/* Coverage for g++-built code under libFuzzer: g++ offers -fsanitize-coverage=trace-pc, which this
   libFuzzer no longer takes, so the instrumented objects have their trace-pc calls renamed to
   tervix_cov_trace_pc and this shim turns each call site into an 8-bit counter that libFuzzer
   registers as inline counters. */
#include <stdint.h>
#define SLOTS (1u << 18)
static uint8_t counters[SLOTS];
static uintptr_t pcs[2 * SLOTS];
void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);
__attribute__((constructor)) static void register_counters(void) {
    for (uintptr_t i = 0; i < SLOTS; ++i) {
        pcs[2 * i] = 0x10000 + 4 * i;
        pcs[2 * i + 1] = 0;
    }
    __sanitizer_cov_8bit_counters_init(counters, counters + SLOTS);
    __sanitizer_cov_pcs_init(pcs, pcs + 2 * SLOTS);
}
static __thread uintptr_t previous;
void tervix_cov_trace_pc(void) {
    const uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    const uint64_t edge = (uint64_t)(pc ^ (previous >> 1)) * 0x9E3779B97F4A7C15ull;
    previous = pc;
    counters[(edge >> 40) & (SLOTS - 1)]++;
}
void __sanitizer_cov_trace_cmpf(float a, float b) {
    (void)a;
    (void)b;
}
void __sanitizer_cov_trace_cmpd(double a, double b) {
    (void)a;
    (void)b;
}
