// Operations of the logic family (rows joined by the dispatch; see engine/ops/families.h).
#include "engine/ops/families.h"

namespace tervix::engine::ops {

std::span<const OpRow> logic_rows() {
    return {};
}

}  // namespace tervix::engine::ops
