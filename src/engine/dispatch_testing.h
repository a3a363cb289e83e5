// Test hook of the operation dispatch. Include only from tests: production code has no use for
// it, and the operations it installs shadow the real table on the calling thread.
#pragma once

#include <string_view>

#include "engine/node_value.h"
#include "engine/op_context.h"

namespace tervix::engine::testing {

// Operations looked up before the real table (by exact type id).
using OpOverrides = TextMap<OpFn>;

// Installs overrides on the calling thread for the guard's lifetime; the previous set (if any)
// comes back when the guard ends.
class [[nodiscard]] ScopedOpOverrides {
public:
    explicit ScopedOpOverrides(const OpOverrides& overrides);
    ScopedOpOverrides(const ScopedOpOverrides&) = delete;
    ScopedOpOverrides& operator=(const ScopedOpOverrides&) = delete;
    ~ScopedOpOverrides();

private:
    const OpOverrides* saved_;
};

}  // namespace tervix::engine::testing
