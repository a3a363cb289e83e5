#pragma once

// TERVIX_FLATTEN on a lane set's entry point takes every call below it inline, so that the whole
// kernel compiles as one body. The address-sanitizer build keeps the calls: instrumenting one body
// of that size took the better part of a minute of compile time for a single file. Inlining does
// not change the arithmetic (floating-point contraction is off), so both builds give the same bits.
#if defined(__SANITIZE_ADDRESS__)
#define TERVIX_FLATTEN
#else
#define TERVIX_FLATTEN [[gnu::flatten]]
#endif
