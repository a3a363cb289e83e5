// The row-source interface: a decoded picture that hands out any run of rows on demand, so that a
// banded render can read a source larger than the float frames the budget allows. The image
// decoders implement it (the codec and RAW row sources); the banded renderer reads it. It lives in
// the engine core so that image input/output, which builds on the core alone, can implement it.
//
// A source is immutable once open: read_rows may be called from several threads at once and takes
// no lock of the source's own.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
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

// How a consumer that reads a frame band by band gets rows [first, end) at the frame's width: as
// a new image (the read form, always there), or, when the source can, written straight into rows
// the consumer hands it and reuses from band to band (the fill form), which spares an allocation
// and a clear of every band. Any callable of the read form converts to a reader without fill.
class RowReader {
public:
    using Read = std::function<std::expected<RgbaImage, EngineError>(std::uint64_t first,
                                                                     std::uint64_t end)>;
    // Writes every value of rows [first, end) into `rows` ((end - first) rows of 4 floats a pixel,
    // contiguous, contents unspecified before the call).
    using Fill = std::function<std::expected<void, EngineError>(
        std::uint64_t first, std::uint64_t end, std::span<float> rows)>;

    RowReader() = default;
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, RowReader> &&
             std::is_invocable_r_v<std::expected<RgbaImage, EngineError>, const F&, std::uint64_t,
                                   std::uint64_t>) RowReader(F read)
        : read_(std::move(read)) {}
    // Writes the perceptual luma (engine/capture_sharpen.h) of pixels [c0, c1) of frame row y,
    // the values its RGBA would give, into luma[c0, c1); rows and columns inside the frame.
    using Luma =
        std::function<void(std::uint64_t y, std::uint64_t c0, std::uint64_t c1, float* luma)>;

    RowReader(Read read, Fill fill) : read_(std::move(read)), fill_(std::move(fill)) {}
    RowReader(Read read, Fill fill, Luma luma)
        : read_(std::move(read)), fill_(std::move(fill)), luma_(std::move(luma)) {}

    // Rows as a new image, through the read form.
    std::expected<RgbaImage, EngineError> operator()(std::uint64_t first, std::uint64_t end) const {
        return read_(first, end);
    }
    // True when the source fills the consumer's rows.
    bool fills() const { return static_cast<bool>(fill_); }
    // Rows into `rows` through the fill form (only when fills()).
    std::expected<void, EngineError> fill(std::uint64_t first, std::uint64_t end,
                                          std::span<float> rows) const {
        return fill_(first, end, rows);
    }

    // True when the source makes the luma of its rows.
    bool makes_luma() const { return static_cast<bool>(luma_); }
    // The luma form (only when makes_luma()).
    void luma(std::uint64_t y, std::uint64_t c0, std::uint64_t c1, float* out) const {
        luma_(y, c0, c1, out);
    }

private:
    Read read_;
    Fill fill_;
    Luma luma_;
};

// The refusal of a read outside a source of `height` rows (first > end or end > height), as
// Banded "rows {first} to {end} lie outside the {height} rows of the source"; none when it fits.
std::optional<EngineError> check_row_range(std::uint64_t first, std::uint64_t end,
                                           std::uint64_t height);

}  // namespace tervix::engine
