#pragma once
// What the processor offers, asked on first use (not at program start).

namespace tervix::base {

// True when the processor and the operating system support AVX2 (the 256-bit integer and float
// instructions with their register state saved). Asked once, on the first call; safe from any
// thread.
bool cpu_has_avx2();

}  // namespace tervix::base
