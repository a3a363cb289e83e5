// Four pool threads whatever the machine's core count, so that "many threads" means many: one
// limit for the whole test program that includes this, however many of its files do.
#pragma once

#include <oneapi/tbb/global_control.h>

namespace tervix::engine::test {

inline const tbb::global_control kFourPoolThreads(tbb::global_control::max_allowed_parallelism, 4);

}  // namespace tervix::engine::test
