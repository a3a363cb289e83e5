/*
 * Accepts or refuses a half-open run of rows against a source's height; an empty run passes, even
 * one starting at the height itself.
 */
#include "engine/row_source.h"

#include <fmt/format.h>

namespace tervix::engine {

std::optional<EngineError> check_row_range(std::uint64_t first, std::uint64_t end,
                                           std::uint64_t height) {
    if (first <= end && end <= height) return std::nullopt;
    return EngineError::banded(
        fmt::format("rows {} to {} lie outside the {} rows of the source", first, end, height));
}

}  // namespace tervix::engine
