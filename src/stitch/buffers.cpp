#include "stitch/buffers.h"

namespace tervix::stitch {

engine::MemoryScopeExit reserve_working_memory(std::uint64_t bytes) {
    auto scope = engine::reserve_memory_scoped(bytes, kWorkingPlaneLabel);
    if (!scope) throw std::move(scope.error());
    return std::move(*scope);
}

}  // namespace tervix::stitch
