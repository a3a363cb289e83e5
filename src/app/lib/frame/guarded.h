// Guarded steps: a computation run so that a memory refusal unwinding out of it (the engine's
// MemoryError, thrown by the buffer constructors) comes back as the step's error text, the
// memory budget's sentence. Any other failure keeps unwinding unchanged: a logic error is a fault
// to surface, not an answer to give.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "app/lib/frame/error_texts.h"
#include "app/lib/frame/locks.h"
#include "engine/memory.h"

namespace tervix::app {

// Runs `computation()` and answers its result: a plain value as the expected's value, an
// std::expected<V, std::string> (its own error text included) unchanged, nothing for void. A
// MemoryError unwinding out of it becomes its text; nothing else is caught.
template <class F>
auto guarded_step(F&& computation) -> typename detail::LockedResult<std::invoke_result_t<F>>::type {
    using Raw = std::invoke_result_t<F>;
    using Out = typename detail::LockedResult<Raw>::type;
    try {
        if constexpr (std::is_void_v<Raw>) {
            std::forward<F>(computation)();
            return Out();
        } else {
            return Out(std::forward<F>(computation)());
        }
    } catch (const engine::MemoryError& refusal) {
        return Out(std::unexpect, memory_error_text(refusal));
    }
}

}  // namespace tervix::app
