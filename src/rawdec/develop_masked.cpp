// Black levels measured on the sensor's masked border: the whole stored frame is unpacked, the
// masked columns (or the stated masked rectangles) are averaged per 2 x 2 position, and the
// developed window is cut out of the frame.
#include <algorithm>
#include <mutex>
#include <variant>
#include <vector>

#include "engine/parallel.h"
#include "rawdec/develop_raw.h"
#include "rawdec/develop_steps.h"
#include "rawdec/helpers.h"
#include "rawdec/iiq_cal.h"

namespace tervix::rawdec {

namespace {

constexpr std::uint64_t kFirstLeftMaskedColumn = 2;
constexpr std::uint64_t kMinLeftBorder = 5;  // crop_left below this gives no left candidates
constexpr std::uint64_t kRightBorderSkip = 2;
// Needed both for choosing the left border and for accepting whatever columns were finally picked.
constexpr std::uint64_t kMinMaskedColumns = 4;
constexpr double kRightBorderDrop = 0.75;
constexpr double kOutsideMeanSpread = 6.0;
constexpr RawdecReason kNoMaskedBorder = "no masked border to measure black on";
constexpr RawdecReason kEmptyMaskedAreas = "empty masked areas";

// The mean of column `column` over the window rows, in f64; a column at or past the stored width
// stops the develop.
double window_column_mean(std::span<const std::uint16_t> full, std::uint64_t width,
                          const PreparedRaw& p, std::uint64_t column) {
    // The column test runs first and also covers a width of 0, since any column is then at or past
    // it and the division is not reached.
    if (column >= width || p.crop_top + p.crop_height > full.size() / width) throw DevelopStop{};
    std::uint64_t sum = 0;
    for (std::uint64_t r = p.crop_top; r < p.crop_top + p.crop_height; ++r) {
        sum += full[r * width + column];
    }
    return static_cast<double>(sum) /
           static_cast<double>(std::max<std::uint64_t>(p.crop_height, 1));
}

// Gives an empty list when `first` is at or past `end`, which callers use for borders that are too
// narrow.
std::vector<std::uint64_t> column_range(std::uint64_t first, std::uint64_t end) {
    std::vector<std::uint64_t> columns;
    for (std::uint64_t c = first; c < end; ++c) columns.push_back(c);
    return columns;
}

// The right border: from two columns past the window to three before the first column whose mean
// falls below three quarters of the reference column's.
std::vector<std::uint64_t> right_border_columns(std::span<const std::uint16_t> full,
                                                std::uint64_t width, const PreparedRaw& p) {
    const std::uint64_t right = p.crop_left + p.crop_width;
    // Stops the develop when fewer than three columns lie right of the window, because the
    // reference column then does not exist.
    const double reference = window_column_mean(full, width, p, right + kRightBorderSkip);
    // Stays at the stored width when no column falls below the threshold, so the whole border
    // counts.
    std::uint64_t end = width;
    for (std::uint64_t e = right; e < width; ++e) {
        // With the window ending at 100 and a reference mean of 512, the limit is 384. If column
        // 110 is the first one below it, columns 102 to 107 are used.
        if (window_column_mean(full, width, p, e) < kRightBorderDrop * reference) {
            end = e;
            break;
        }
    }
    // Masked columns end three before `end`, inclusive.
    return end > kRightBorderSkip ? column_range(right + kRightBorderSkip, end - kRightBorderSkip)
                                  : std::vector<std::uint64_t>{};
}

// Columns outside the window whose means are at least 16 and within 6 of the smallest such mean.
std::vector<std::uint64_t> outside_columns(std::span<const std::uint16_t> full, std::uint64_t width,
                                           const PreparedRaw& p) {
    // Left columns are added before right ones, so the candidates, and whatever is kept of them,
    // are in ascending order.
    std::vector<std::uint64_t> candidates = column_range(0, p.crop_left);
    for (std::uint64_t c = p.crop_left + p.crop_width; c < width; ++c) candidates.push_back(c);
    if (p.crop_top + p.crop_height > full.size() / width) throw DevelopStop{};
    const std::vector<ColumnMean> kept =
        masked_column_means(full, width, p.crop_top, p.crop_height, candidates);
    if (kept.empty()) return {};
    double smallest = kept.front().mean;
    for (const ColumnMean& c : kept) smallest = std::min(smallest, c.mean);
    std::vector<std::uint64_t> columns;
    for (const ColumnMean& c : kept) {
        // For means of 15, 64, 69 and 71, masked_column_means has already dropped the 15. The
        // smallest is then 64 and the limit 70, so 64 and 69 stay and 71 goes.
        if (c.mean <= smallest + kOutsideMeanSpread) columns.push_back(c.column);
    }
    return columns;
}

// Chooses between three borders. A four-colour matrix with too narrow a left border uses the right
// one; a left border wide enough is used directly, except for Headerless frames; all remaining
// cases search both sides by column mean.
std::vector<std::uint64_t> masked_columns(std::span<const std::uint16_t> full, std::uint64_t width,
                                          const PreparedRaw& p) {
    // A crop_left of 12 gives 8 columns, 2 to 9, leaving out two at the sensor edge and two beside
    // the window. Four columns therefore need a crop_left of at least 8.
    const std::uint64_t left_count =
        p.crop_left >= kMinLeftBorder ? p.crop_left - kMinLeftBorder + 1 : 0;
    if (p.four_color_matrix && left_count < kMinMaskedColumns) {
        return right_border_columns(full, width, p);
    }
    if (left_count >= kMinMaskedColumns && p.frame.format != RawFormat::Headerless) {
        return column_range(kFirstLeftMaskedColumn, kFirstLeftMaskedColumn + left_count);
    }
    return outside_columns(full, width, p);
}

std::expected<std::array<std::uint32_t, 4>, RawdecError> measure_rectangles(
    std::span<const std::uint16_t> full, std::uint64_t width, const PreparedRaw& p,
    std::span<const coding::MaskedArea> areas) {
    const std::uint64_t height = full.size() / width;
    for (const coding::MaskedArea& a : areas) {
        // Areas without rows are passed over before the bounds test, so their other coordinates
        // cannot stop the develop.
        if (a.bottom <= a.top) continue;
        if (a.right < a.left || a.bottom > height || a.right > width) throw DevelopStop{};
    }
    const auto means = average_masked_areas(full, width, areas, p.crop_top, p.crop_left);
    // No mean at all is reported as damage and not as a black level of 0.
    if (!means) return fail_damaged(kEmptyMaskedAreas);
    return *means;
}

std::expected<std::array<std::uint32_t, 4>, RawdecError> measure_black(
    std::span<const std::uint16_t> full, std::uint64_t width, const PreparedRaw& p) {
    // Comes first because the helpers called from here divide by the width.
    if (width == 0) throw DevelopStop{};
    if (const auto* h = std::get_if<coding::HasselbladStream>(&p.frame.coding)) {
        return measure_rectangles(full, width, p, (*h->layout).masked_areas);
    }
    const std::vector<std::uint64_t> columns = masked_columns(full, width, p);
    if (columns.size() < kMinMaskedColumns) return fail_not_here(kNoMaskedBorder);
    // All three column choices return ascending lists, so testing the last column covers the
    // others. The list is known not to be empty at this point.
    if (p.crop_top + p.crop_height > full.size() / width || columns.back() >= width) {
        throw DevelopStop{};
    }
    // Slots are numbered 2 x row + column within the 2 x 2 cell.
    std::array<std::uint64_t, 4> sums{};
    std::array<std::uint64_t, 4> counts{};
    std::mutex lock;
    engine::parallel_rows(p.crop_height, [&](std::uint64_t begin, std::uint64_t end) {
        std::array<std::uint64_t, 4> s{};
        std::array<std::uint64_t, 4> n{};
        for (std::uint64_t y = p.crop_top + begin; y < p.crop_top + end; ++y) {
            const std::uint16_t* row = full.data() + y * width;
            // Adding crop_top gives the same parity as subtracting it, without going below zero
            // for columns or rows before the window. The slot thus counts from the window's
            // corner: with crop_top 3, row 3 has parity 0. For crop_left 13, masked column 2 has
            // parity 1.
            const std::uint64_t row_slot = 2 * ((y + p.crop_top) & 1U);
            for (const std::uint64_t c : columns) {
                const std::uint64_t slot = row_slot + ((c + p.crop_left) & 1U);
                s[slot] += row[c];
                ++n[slot];
            }
        }
        // Chunks add up privately and take the lock once each. The sums are integers, so the order
        // in which chunks finish cannot change the result.
        const std::lock_guard hold(lock);
        for (std::size_t k = 0; k < 4; ++k) {
            sums[k] += s[k];
            counts[k] += n[k];
        }
    });
    // Selects the rounding argument for channel_means: 0 for these two formats and 1 for the
    // others.
    const bool unrounded =
        p.frame.format == RawFormat::Crw || p.frame.format == RawFormat::Headerless;
    return channel_means(sums, counts, unrounded ? 0 : 1, {0, 1, 2, 3});
}

}  // namespace

// Turns the DevelopStop that the helpers throw into a returned error, so callers outside a develop
// step can use it directly.
std::expected<std::array<std::uint32_t, 4>, RawdecError> measure_masked_black(
    std::span<const std::uint16_t> full, std::uint64_t width, const PreparedRaw& p) {
    return catch_develop_stop([&] { return measure_black(full, width, p); });
}

namespace {

// The mosaic of the whole stored frame: the frame's window widened to all of it.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_whole_frame(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared, CancelFlag cancel) {
    // Works on a copy, because the caller still needs the original window for measuring and
    // cutting.
    PreparedRaw whole = prepared;
    whole.crop_top = 0;
    whole.crop_left = 0;
    whole.crop_width = prepared.frame.width;
    whole.crop_height = prepared.frame.height;
    return unpack_mosaic(file, whole, cancel);
}

// The window's zeroed "RAW mosaic", crop_width x crop_height.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> window_mosaic(const PreparedRaw& p) {
    const auto count = engine::buffer_byte_size(p.crop_width, p.crop_height, 1, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    auto mosaic = engine::alloc_filled<std::uint16_t>(*count, 0, kRawMosaicLabel);
    if (!mosaic) return std::unexpected(RawdecError::from_memory(mosaic.error()));
    return std::move(*mosaic);
}

}  // namespace

// Unpacks the stored frame, measures black on it, then cuts the window, in that order because the
// masked border is gone after the cut. The measurement gets `prepared` with its original window,
// which tells border columns from picture columns. The full frame and the window are in memory
// together until this returns.
std::expected<MaskedBlackMosaic, RawdecError> unpack_masked_black_mosaic(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared, CancelFlag cancel) {
    auto full = unpack_whole_frame(file, prepared, cancel);
    if (!full) return std::unexpected(std::move(full.error()));
    const std::uint64_t width = prepared.frame.width;
    const std::span<const std::uint16_t> frame(full->data(), full->size());
    auto black = measure_masked_black(frame, width, prepared);
    if (!black) return std::unexpected(std::move(black.error()));
    auto window = cut_window(frame, width, prepared);
    if (!window) return std::unexpected(std::move(window.error()));
    return MaskedBlackMosaic{std::move(*window), *black};
}

// Needs only a window-sized buffer, since rows are calibrated during decoding and the rest of each
// row is dropped.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_calibrated_mosaic(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared,
    const coding::PhaseOneCoded& coded, CancelFlag cancel) {
    // The window's 2 x 2 cell seen from the stored frame's origin.
    const std::uint32_t dy = prepared.crop_top & 1U;
    const std::uint32_t dx = prepared.crop_left & 1U;
    IiqPattern pattern{};
    for (std::uint32_t r = 0; r < 2; ++r) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            // Exclusive or with the crop parity moves by one position within the cell. With an odd
            // crop_top and an even crop_left, cell (0, 0) of the stored frame takes entry 2, which
            // is byte 2 of `bayer_colors`.
            const std::uint32_t from = (r ^ dy) * 2 + (c ^ dx);
            pattern[r * 2 + c] = static_cast<std::uint8_t>(prepared.bayer_colors >> (8 * from));
        }
    }
    const RawFrame& f = prepared.frame;
    auto mosaic = window_mosaic(prepared);
    if (!mosaic) return mosaic;
    // Each row is calibrated as it is decoded and only the window's part of it is kept.
    auto done = catch_develop_stop([&]() -> std::expected<void, RawdecError> {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        develop_steps::tiles_across(f);
        const RawPiece& piece = develop_steps::first_piece(f);
        if (!piece_in_file(piece, file.size())) return fail_damaged(kDevelopStopReason);
        // The sink refers to the mosaic's storage, so the mosaic must not be moved from until
        // decoding has ended.
        const MosaicSink window =
            mosaic_sink(prepared, std::span<std::uint16_t>(mosaic->data(), mosaic->size()));
        return unpack_calibrated_iiq(file.subspan(piece.offset, piece.length), f.width, f.height,
                                     *coded.layout, pattern, window, cancel);
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(*mosaic);
}

std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> cut_window(
    std::span<const std::uint16_t> full, std::uint64_t width, const PreparedRaw& p) {
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    // The zero test must come first because the last condition divides by the width. Both edges
    // are tested before the copy, which has no checks of its own.
    if (width == 0 || p.crop_left + w > width || p.crop_top + h > full.size() / width) {
        return fail_damaged(kDevelopStopReason);
    }
    auto window = window_mosaic(p);
    if (!window) return window;
    std::uint16_t* out = window->data();
    engine::parallel_for_each_row(h, [&](std::uint64_t y) {
        // For a stored width of 100, crop_top 4 and crop_left 8, window row 2 starts at sample
        // 608. Each row writes its own stretch of `out`, so rows can be copied in parallel.
        const std::uint16_t* row = full.data() + (p.crop_top + y) * width + p.crop_left;
        std::copy_n(row, w, out + y * w);
    });
    return std::move(*window);
}

}  // namespace tervix::rawdec
