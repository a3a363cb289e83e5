// Operations of the fx family (rows joined by the dispatch; see engine/ops/families.h).
#include "engine/ops/families.h"

namespace tervix::engine::ops {

std::span<const OpRow> fx_rows() {
    return {};
}

}  // namespace tervix::engine::ops
