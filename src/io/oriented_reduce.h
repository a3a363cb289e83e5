#pragma once
// Area reduction while a picture decodes: source rows arrive in storage order, strip by strip, and
// are reduced straight into the oriented, smaller output. The values equal apply_orientation of the
// whole converted picture followed by the engine's area resize (resize_rgba / fit_to_long_side) bit
// for bit: every output value is accumulated from the same products in the same order. Only a
// window of rows is held, never the full-size float frame.
//
// A batch is the phase-one tasks of one strip (each converts one source row and, for upright
// orientations, reduces it along the row) together with the phase-two tasks of the outputs the
// previous strip completed (each finishes one output row, or for turned orientations one output
// column). The tasks of a batch are independent and may run in parallel; a decoder may fill the
// next strip meanwhile.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/buffers.h"
#include "engine/downscale.h"
#include "engine/memory.h"

namespace tervix::io {

inline constexpr std::string_view kReduceWindowLabel = "reduction window";

// Fills one source row (storage order) as `width` RGBA floats, already in their final values
// (linear, exposure applied). Called concurrently for different rows.
class RowConverter {
public:
    // A row whose every value is tables[channel][code] of its 8-bit samples (a grey code gives
    // R, G and B through their tables), alpha 1.
    struct CodeRow {
        const std::uint8_t* samples = nullptr;
        const float* tables[3] = {};  // 256 values each: R, G, B
        int channels = 0;             // 1 or 3
    };

    virtual ~RowConverter() = default;
    virtual void convert(std::uint64_t row, float* rgba) const = 0;
    // The row as codes and a table when its values are exactly that, so a reducer may read the
    // codes without converting the row first (the same values, the same sums); else none.
    virtual std::optional<CodeRow> codes(std::uint64_t /*row*/) const { return std::nullopt; }
};

// The output size of a reduction from the oriented size of the picture.
struct ReduceTarget {
    enum class Kind : std::uint8_t {
        FitLongSide,  // engine::fit_dims: sides rounded half away from zero, never enlarged
        CeilToEdge,  // the system-codec scaling: each side x min(edge / longer side, 1), rounded up
    };
    Kind kind = Kind::FitLongSide;
    std::uint64_t edge = 0;  // FitLongSide: 0 keeps the size
};
// The target size for an oriented width x height (never larger than it, at least 1 a side).
std::pair<std::uint64_t, std::uint64_t> reduce_target_size(const ReduceTarget& target,
                                                           std::uint64_t width,
                                                           std::uint64_t height);

// One piece of a reduction split by source rows: the outputs of the row axis with completion
// indices [first_output, end_output) (outputs complete in source-row order) read exactly the source
// rows [first_row, end_row). Neighbouring pieces share at most the rows of one output's taps.
struct ReducePart {
    std::uint64_t first_output = 0;
    std::uint64_t end_output = 0;
    std::uint64_t first_row = 0;
    std::uint64_t end_row = 0;
};

// Splits the reduction of a width x height source (storage order) into pieces that end near the
// given source rows (increasing, each below height); pieces without an output are left out. The
// pieces cover every output once and every source row at least once.
std::vector<ReducePart> split_reduction(std::uint64_t width, std::uint64_t height,
                                        std::uint16_t orientation, std::uint64_t target_width,
                                        std::uint64_t target_height,
                                        std::span<const std::uint64_t> row_bounds);

// An output for the pieces of a reduction ("RGBA image"), its values unset: a reduction writes
// every output without reading it first, so fresh pages are touched once, by the writer.
std::expected<engine::RgbaImage, engine::MemoryError> new_reduction_output(std::uint64_t width,
                                                                           std::uint64_t height);

class OrientedReducer {
public:
    // Source width x height in storage order, orientation 1..8 (any other value counts as 1), the
    // oriented output size (each side at least 1 and at most the oriented side) and the strip
    // height the caller feeds. Allocates the output ("RGBA image") and the row window.
    static std::expected<OrientedReducer, engine::MemoryError> create(
        std::uint64_t width, std::uint64_t height, std::uint16_t orientation,
        std::uint64_t target_width, std::uint64_t target_height, std::uint64_t strip_rows);
    // A reducer of one piece: it is fed the piece's source rows only, in order, and finishes the
    // piece's outputs into `out` (the whole reduction's output, which must outlive it; its values
    // need not be set, as every output is written whole by the piece that finishes it); reducers
    // of different pieces of one split may run concurrently over the same output.
    static std::expected<OrientedReducer, engine::MemoryError> create_part(
        std::uint64_t width, std::uint64_t height, std::uint16_t orientation,
        engine::RgbaImage& out, std::uint64_t strip_rows, const ReducePart& part);
    // What create allocates plus the scratch rows of `threads` tasks, for a reservation made first.
    static std::expected<std::uint64_t, engine::MemoryError> working_bytes(
        std::uint64_t width, std::uint64_t height, std::uint16_t orientation,
        std::uint64_t target_width, std::uint64_t target_height, std::uint64_t strip_rows,
        std::uint64_t threads);

    OrientedReducer(OrientedReducer&&) noexcept;
    OrientedReducer& operator=(OrientedReducer&&) = delete;
    ~OrientedReducer();

    // Starts the batch of source rows [first, end) (the next strip; strips come in order and hold
    // at most strip_rows rows) converted by `rows`, which must stay valid until the batch's tasks
    // ran. Returns the batch's task count.
    std::uint64_t begin_batch(std::uint64_t first, std::uint64_t end, const RowConverter& rows);
    // Runs tasks [begin, end) of the current batch; ranges of one batch may run concurrently.
    // Throws MemoryError when a scratch row cannot be allocated.
    void run_tasks(std::uint64_t begin, std::uint64_t end);
    // After the last strip: runs the outputs still open and hands over the output.
    engine::RgbaImage finish();
    // After the last strip of a piece: runs its outputs still open, in parallel on the pool.
    void finish_part();

    struct Plan;  // the reduction's state; internal to oriented_reduce.cpp

private:
    explicit OrientedReducer(std::unique_ptr<Plan> plan);
    std::unique_ptr<Plan> plan_;
};

// Feeds every row of a width x height picture through a reducer in strips, each batch's tasks in
// parallel on the pool. Throws MemoryError on refusals.
engine::RgbaImage reduce_all_rows(std::uint64_t width, std::uint64_t height,
                                  std::uint16_t orientation, std::uint64_t target_width,
                                  std::uint64_t target_height, const RowConverter& rows);

// The engine's area resize of a whole picture with the output reserved first under "reduced
// image" (a decode's own scope reserves nothing for it). Equal sizes give a copy. Throws
// MemoryError on refusals.
engine::RgbaImage resize_reserved(const engine::RgbaImage& image, std::uint64_t target_width,
                                  std::uint64_t target_height);
inline constexpr std::string_view kReducedImageLabel = "reduced image";

// Strip height of the reductions (rows converted per batch): long strips keep the batches few for
// upright pictures, whose window holds reduced rows; turned pictures hold whole source rows in
// their window, so their strips are shorter.
inline constexpr std::uint64_t kReduceStripRows = 256;
inline constexpr std::uint64_t kTurnedReduceStripRows = 64;
inline std::uint64_t reduce_strip_rows(std::uint16_t orientation) {
    return orientation >= 5 && orientation <= 8 ? kTurnedReduceStripRows : kReduceStripRows;
}

}  // namespace tervix::io
