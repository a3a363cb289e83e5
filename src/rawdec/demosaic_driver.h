#pragma once
// The frame-level shape every tiled demosaic shares: a border pass of a cheap neighbourhood
// average over the edge band, then the tiles in parallel under the first-error rule (a canceled
// tile stops further tiles). The scratch sets (a tile's, a border row) are made about once per
// pool thread for the whole frame and leased by each chunk of tiles or rows.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "engine/parallel.h"
#include "engine/scratch_pool.h"
#include "rawdec/demosaic.h"
#include "rawdec/first_error.h"

namespace tervix::rawdec::demosaic_driver {

// Border pixels of rows [begin, end): whole rows in the top and bottom bands (every row of a
// frame too small for tiles), the first and last `margin` columns of the others.
template <class Border>
void border_rows(std::uint64_t width, std::uint64_t height, std::uint64_t margin,
                 std::uint64_t begin, std::uint64_t end, std::vector<PackedRgb>& row,
                 const PixelRowSink& sink, const Border& border) {
    const bool small = width <= 2 * margin || height <= 2 * margin;
    for (std::uint64_t r = begin; r < end; ++r) {
        const bool whole = small || r < margin || r >= height - margin;
        const std::span<PackedRgb> all = std::span<PackedRgb>(row).first(width);
        if (whole) {
            for (std::uint64_t c = 0; c < width; ++c) all[c] = border(r, c);
            sink(r, 0, all);
        } else {
            // Only the edge columns: the tiles write the rest of the row.
            for (std::uint64_t c = 0; c < margin; ++c) all[c] = border(r, c);
            for (std::uint64_t c = width - margin; c < width; ++c) all[c] = border(r, c);
            sink(r, 0, all.first(margin));
            sink(r, width - margin, all.last(margin));
        }
    }
}

enum class SmallFrame : std::uint8_t { CallingThread, Parallel };

// border(r, c) -> PackedRgb; tile(Scratch&, TileOrigin) -> std::expected<void, RawdecError>.
template <class Scratch, class Border, class Tile>
std::expected<void, RawdecError> run(std::uint64_t width, std::uint64_t height,
                                     std::uint64_t margin, SmallFrame small_rows,
                                     const PixelRowSink& sink, const Border& border,
                                     const Tile& tile) {
    const bool small = width <= 2 * margin || height <= 2 * margin;
    if (small && small_rows == SmallFrame::CallingThread) {
        std::vector<PackedRgb> row(width);
        border_rows(width, height, margin, 0, height, row, sink, border);
        return {};
    }
    engine::ScratchPool<std::vector<PackedRgb>> rows;
    engine::parallel_rows(height, [&](std::uint64_t begin, std::uint64_t end) {
        const auto row = rows.take([&] { return std::make_unique<std::vector<PackedRgb>>(width); });
        border_rows(width, height, margin, begin, end, *row, sink, border);
    });
    const std::vector<TileOrigin> tiles = demosaic_tiles(width, height, margin);
    FirstErrorSlot slot;
    engine::ScratchPool<Scratch> scratch;
    engine::parallel_rows(tiles.size(), [&](std::uint64_t begin, std::uint64_t end) {
        if (slot.should_skip(begin)) return;
        const auto s = scratch.take([] { return std::make_unique<Scratch>(); });
        for (std::uint64_t t = begin; t < end && !slot.should_skip(t); ++t) {
            keep_first_error(slot, t, tile(*s, tiles[t]));
        }
    });
    if (std::optional<RawdecError> error = slot.take()) return std::unexpected(std::move(*error));
    return {};
}

}  // namespace tervix::rawdec::demosaic_driver
