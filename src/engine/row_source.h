// The row-source interface: a decoded picture that hands out any run of rows on demand, so that a
// banded render can read a source larger than the float frames the budget allows. The image
// decoders implement it (the codec and RAW row sources); the banded renderer reads it. It lives in
// the engine core so that image input/output, which builds on the core alone, can implement it.
//
// A source is immutable once open: read_rows may be called from several threads at once and takes
// no lock of the source's own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "engine/buffers.h"
#include "engine/errors.h"

namespace tervix::engine {

class RowSource {
public:
    virtual ~RowSource() = default;
    // (width, height) as delivered, after the orientation.
    virtual std::pair<std::uint64_t, std::uint64_t> oriented_size() const = 0;
    // Bytes the source keeps resident while it lives.
    virtual std::uint64_t held_bytes() const = 0;
    // Extra working bytes one read_rows call needs on top of its result.
    virtual std::expected<std::uint64_t, MemoryError> read_working_bytes() const = 0;
    // Rows first up to (not including) end at full oriented width, linear Rec.709.
    virtual std::expected<RgbaImage, EngineError> read_rows(std::uint64_t first,
                                                            std::uint64_t end) const = 0;
};

// How holders share a source.
using SharedRowSource = std::shared_ptr<const RowSource>;

// The refusal of a read outside a source of `height` rows (first > end or end > height), as
// Banded "rows {first} to {end} lie outside the {height} rows of the source"; none when it fits.
std::optional<EngineError> check_row_range(std::uint64_t first, std::uint64_t end,
                                           std::uint64_t height);

}  // namespace tervix::engine
