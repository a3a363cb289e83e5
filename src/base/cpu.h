#pragma once
// What the processor offers, asked on first use (not at program start).

namespace tervix::base {

// True when the processor and the operating system support AVX2 (the 256-bit integer and float
// instructions with their register state saved). Asked once, on the first call; safe from any
// thread.
bool cpu_has_avx2();

// True when AVX2 is there and so are the fused multiply-adds (FMA3). Asked once, on the first
// call; safe from any thread.
bool cpu_has_avx2_fma();

// True when AVX2 is there and so are AVX-512 F, VL, BW and DQ with the operating system saving
// the mask and 512-bit register state. Asked once, on the first call; safe from any thread.
bool cpu_has_avx512_lanes();

// True when the processor is AMD's (or Hygon's, its licensed design), whose gathers cost more
// than the loads they stand for. Asked once, on the first call; safe from any thread.
bool cpu_is_amd();

// True when the processor has BMI2 (the flag-free shifts and bit deposits). Asked once, on the
// first call; safe from any thread.
bool cpu_has_bmi2();

}  // namespace tervix::base
