// The brush and stroke tests run the pool on at most four threads: one limit for their whole
// program, however many of its files include this.
#pragma once

#include <oneapi/tbb/global_control.h>

namespace tervix::engine::test {

inline const tbb::global_control kMaskTestThreads(tbb::global_control::max_allowed_parallelism, 4);

}  // namespace tervix::engine::test
