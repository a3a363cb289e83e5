#include "stitch/seams.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/parallel.h"
#include "stitch/buffers.h"

namespace tervix::stitch {

namespace {

float luma_of(const CellSummary& s, std::uint64_t cell) {
    const float* c = s.colour.data() + cell * 3;
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// Round half away from zero into the signed 32-bit range; NaN gives 0.
std::int32_t rounded_capacity(double value) {
    const double r = std::round(value);
    if (std::isnan(r)) return 0;
    if (r > 2'147'483'520.0) return kCapacityMax;
    if (r < -2'147'483'648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Running maximum over the nodes within r cells along one axis; NaNs are passed over.
void spread_max(std::span<const float> in, std::span<float> out,
                std::span<const std::uint64_t> overlap, std::span<const std::int32_t> node_of_cell,
                const SeamGrid& grid, std::uint64_t r, bool horizontal) {
    for (std::uint64_t n = 0; n < overlap.size(); ++n) {
        const std::uint64_t cell = overlap[n];
        const std::uint64_t x = cell % grid.columns;
        const std::uint64_t y = cell / grid.columns;
        const std::uint64_t pos = horizontal ? x : y;
        const std::uint64_t limit = (horizontal ? grid.columns : grid.rows) - 1;
        const std::uint64_t lo = pos > r ? pos - r : 0;
        const std::uint64_t hi = std::min(limit, pos + r);
        float best = in[n];
        for (std::uint64_t p = lo; p <= hi; ++p) {
            const std::uint64_t c = horizontal ? y * grid.columns + p : p * grid.columns + x;
            const std::int32_t m = node_of_cell[c];
            if (m < 0) continue;
            const float v = in[static_cast<std::uint64_t>(m)];
            if (v > best || std::isnan(best)) best = std::isnan(v) ? best : v;
        }
        out[n] = best;
    }
}

}  // namespace

SeamGrid seam_grid(std::uint64_t width, std::uint64_t height) {
    std::uint64_t pixels = 0;
    if (__builtin_mul_overflow(width, height, &pixels))
        pixels = std::numeric_limits<std::uint64_t>::max();
    const double c0d = std::ceil(std::sqrt(static_cast<double>(pixels) * std::ldexp(1.0, -19)));
    std::uint64_t c = c0d >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                      : c0d > 0                     ? static_cast<std::uint64_t>(c0d)
                                                    : 0;
    c = std::max<std::uint64_t>(c, 1);
    for (;; ++c) {
        const std::uint64_t gw = width / c + (width % c != 0);
        const std::uint64_t gh = height / c + (height % c != 0);
        std::uint64_t cells = 0;
        if (!__builtin_mul_overflow(gw, gh, &cells) && cells <= kSeamMaxCells) return {c, gw, gh};
    }
}

std::uint64_t seam_clearance_radius(std::uint64_t cell) {
    return (8 + cell - 1) / cell;
}

CellSummary summarize_frame_cells(const WarpedFrame& frame, std::uint64_t width,
                                  std::uint64_t height, const SeamGrid& grid) {
    const std::uint64_t cells = grid.columns * grid.rows;
    CellSummary s{alloc_filled_or_raise<float>(cells * 3, 0.0f, kSeamCellsLabel),
                  alloc_filled_or_raise<float>(cells, 0.0f, kSeamCellsLabel)};
    engine::parallel_for_each_row(grid.rows, [&](std::uint64_t cy) {
        for (std::uint64_t cx = 0; cx < grid.columns; ++cx) {
            const std::uint64_t x0 = cx * grid.cell;
            const std::uint64_t x1 = std::min(width, x0 + grid.cell);
            const std::uint64_t y0 = cy * grid.cell;
            const std::uint64_t y1 = std::min(height, y0 + grid.cell);
            double r = 0, g = 0, b = 0, w = 0;
            bool full = true;
            for (std::uint64_t y = y0; y < y1 && full; ++y) {
                for (std::uint64_t x = x0; x < x1; ++x) {
                    const std::uint64_t p = y * width + x;
                    const float wt = frame.weight.samples[p];
                    if (!(wt > 0)) {
                        full = false;
                        break;
                    }
                    r += frame.red.samples[p];
                    g += frame.green.samples[p];
                    b += frame.blue.samples[p];
                    w += wt;
                }
            }
            if (!full) continue;
            const double count = static_cast<double>((x1 - x0) * (y1 - y0));
            const std::uint64_t cell = cy * grid.columns + cx;
            s.colour[cell * 3] = static_cast<float>(r / count);
            s.colour[cell * 3 + 1] = static_cast<float>(g / count);
            s.colour[cell * 3 + 2] = static_cast<float>(b / count);
            s.coverage[cell] = static_cast<float>(w / count);
        }
    });
    return s;
}

bool tie_cut_accepted(std::int64_t free_flow, std::int64_t flow,
                      std::optional<std::int64_t> accepted) {
    if (flow / kHardLink != free_flow / kHardLink) return false;
    return !accepted || flow < *accepted;
}

std::int32_t seam_edge_capacity(double w) {
    const std::int32_t c = rounded_capacity(256.0 * w);
    if (c < 2) return 1;
    return std::min(c, kHardLink);
}

SeamGraph build_seam_graph(const SeamGraphContext& ctx, SeamTie tie) {
    const std::uint64_t nodes = ctx.overlap.size();
    SeamGraph g = new_seam_graph(nodes);
    const std::uint64_t gw = ctx.grid.columns;
    const std::uint64_t gh = ctx.grid.rows;
    const CellSummary& k = *ctx.frame;
    for (std::uint64_t n = 0; n < nodes; ++n) {
        const std::uint64_t i = ctx.overlap[n];
        const std::uint64_t x = i % gw;
        const std::uint64_t y = i / gw;
        const auto o = static_cast<std::uint64_t>(ctx.cell_owner[i]);
        const double cov_o = ctx.summaries[o].coverage[i];
        const double cov_k = k.coverage[i];
        const float lo = luma_of(ctx.summaries[o], i);
        const float lk = luma_of(k, i);
        const std::array<bool, 4> present = {x > 0, x + 1 < gw, y > 0, y + 1 < gh};
        const std::array<std::uint64_t, 4> cell_at = {i - 1, i + 1, i - gw, i + gw};
        for (int j = 0; j < 4; ++j) {
            if (!present[j]) continue;
            const std::uint64_t cell = cell_at[j];
            const std::int32_t m = ctx.node_of_cell[cell];
            if (m < 0) {
                const bool owned = ctx.cell_owner[cell] >= 0;
                if (!owned && k.coverage[cell] > 0)
                    g.frame_link[n] = saturating_add(g.frame_link[n], kHardLink);
                else if (owned && !(k.coverage[cell] > 0))
                    g.owner_link[n] = saturating_add(g.owner_link[n], kHardLink);
                continue;
            }
            if (j != 1 && j != 3) continue;
            const auto og = static_cast<std::uint64_t>(ctx.cell_owner[cell]);
            const double step =
                std::fabs(static_cast<double>(lo - luma_of(ctx.summaries[og], cell))) +
                std::fabs(static_cast<double>(lk - luma_of(k, cell)));
            const double w = (static_cast<double>(ctx.clearance[n]) +
                              static_cast<double>(ctx.clearance[static_cast<std::uint64_t>(m)])) /
                                 (4.0 * step + 1.0) +
                             0.01;
            const std::int32_t cap = seam_edge_capacity(w);
            g.neighbours[n * 4 + j] = m;
            g.neighbours[static_cast<std::uint64_t>(m) * 4 + (j ^ 1)] =
                static_cast<std::int32_t>(n);
            g.capacity[n * 4 + j] = cap;
            g.capacity[static_cast<std::uint64_t>(m) * 4 + (j ^ 1)] = cap;
        }
        if (cov_k < 0.02)
            g.owner_link[n] = saturating_add(g.owner_link[n], kHardLink);
        else if (cov_o < 0.02)
            g.frame_link[n] = saturating_add(g.frame_link[n], kHardLink);
        const std::int32_t d = rounded_capacity(0.02 * std::fabs(cov_o - cov_k) /
                                                std::max(cov_o + cov_k, 0.000001) * 256.0);
        if (cov_o > cov_k)
            g.owner_link[n] = saturating_add(g.owner_link[n], d);
        else
            g.frame_link[n] = saturating_add(g.frame_link[n], d);
        if (ctx.high_difference[n] != 0) {
            if (tie == SeamTie::ToFrame)
                g.frame_link[n] = saturating_add(g.frame_link[n], kHardLink);
            if (tie == SeamTie::ToOwner)
                g.owner_link[n] = saturating_add(g.owner_link[n], kHardLink);
        }
    }
    return g;
}

std::optional<PixelOwnerMap> find_seams(std::span<const WarpedFrame> frames, std::uint64_t width,
                                        std::uint64_t height, const CancelCheck& cancel) {
    const SeamGrid grid = seam_grid(width, height);
    const std::uint64_t cells = grid.columns * grid.rows;
    std::vector<CellSummary> summaries;
    summaries.reserve(frames.size());
    for (const WarpedFrame& f : frames)
        summaries.push_back(summarize_frame_cells(f, width, height, grid));
    auto owner = alloc_filled_or_raise<std::int32_t>(cells, -1, kSeamOwnershipLabel);
    auto node_of_cell = alloc_filled_or_raise<std::int32_t>(cells, -1, kSeamGraphLabel);
    const std::uint64_t r = seam_clearance_radius(grid.cell);

    for (std::uint64_t k = 0; k < frames.size(); ++k) {
        if (cancel && cancel()) return std::nullopt;
        const CellSummary& sk = summaries[k];
        // Room for 8 bytes per cell, as the list's indices are 64-bit.
        auto overlap_store = alloc_filled_or_raise<std::uint64_t>(cells, 0, kSeamOverlapLabel);
        std::uint64_t count = 0;
        for (std::uint64_t i = 0; i < cells; ++i)
            if (sk.coverage[i] > 0 && owner[i] >= 0) overlap_store[count++] = i;
        const std::span<const std::uint64_t> overlap(overlap_store.data(), count);
        if (count > 0) {
            for (std::uint64_t n = 0; n < count; ++n)
                node_of_cell[overlap[n]] = static_cast<std::int32_t>(n);
            auto d1 = alloc_filled_or_raise<float>(count, 0.0f, kSeamClearanceLabel);
            for (std::uint64_t n = 0; n < count; ++n) {
                const std::uint64_t i = overlap[n];
                const float* co =
                    summaries[static_cast<std::uint64_t>(owner[i])].colour.data() + i * 3;
                const float* ck = sk.colour.data() + i * 3;
                d1[n] =
                    std::fabs(co[0] - ck[0]) + std::fabs(co[1] - ck[1]) + std::fabs(co[2] - ck[2]);
            }
            auto d2 = alloc_filled_or_raise<float>(count, 0.0f, kSeamClearanceLabel);
            auto d3 = alloc_filled_or_raise<float>(count, 0.0f, kSeamClearanceLabel);
            const std::span<const std::int32_t> nodes(node_of_cell.data(), cells);
            spread_max({d1.data(), count}, {d2.data(), count}, overlap, nodes, grid, r, true);
            spread_max({d2.data(), count}, {d3.data(), count}, overlap, nodes, grid, r, false);
            auto flags = alloc_filled_or_raise<std::uint8_t>(count, 0, kSeamClearanceLabel);
            for (std::uint64_t n = 0; n < count; ++n) flags[n] = d1[n] > 0.2f ? 1 : 0;
            d1 = {};
            d2 = {};
            const SeamGraphContext ctx{
                overlap, nodes, {owner.data(), cells}, summaries,
                &sk,     grid,  {d3.data(), count},    {flags.data(), count}};
            const auto solve = [&](SeamTie tie)
                -> std::optional<std::pair<std::int64_t, engine::OwnedArray<std::uint8_t>>> {
                SeamGraph graph = build_seam_graph(ctx, tie);
                const SeamFlow flow = seam_max_flow(graph, cancel);
                if (!flow.completed) return std::nullopt;
                return std::make_pair(flow.flow, seam_owner_side(graph));
            };
            auto free_cut = solve(SeamTie::Unconstrained);
            if (!free_cut) return std::nullopt;
            const std::int64_t f0 = free_cut->first;
            engine::OwnedArray<std::uint8_t> sides = std::move(free_cut->second);
            bool flagged_owner = false;
            bool flagged_frame = false;
            for (std::uint64_t n = 0; n < count; ++n) {
                if (flags[n] == 0) continue;
                (sides[n] != 0 ? flagged_owner : flagged_frame) = true;
            }
            if (flagged_owner && flagged_frame) {
                std::optional<std::int64_t> accepted;
                for (SeamTie tie : {SeamTie::ToOwner, SeamTie::ToFrame}) {
                    auto tried = solve(tie);
                    if (!tried) return std::nullopt;
                    if (!tie_cut_accepted(f0, tried->first, accepted)) continue;
                    accepted = tried->first;
                    sides = std::move(tried->second);
                }
            }
            for (std::uint64_t n = 0; n < count; ++n) {
                if (sides[n] == 0) owner[overlap[n]] = static_cast<std::int32_t>(k);
                node_of_cell[overlap[n]] = -1;
            }
        }
        for (std::uint64_t i = 0; i < cells; ++i)
            if (sk.coverage[i] > 0 && owner[i] < 0) owner[i] = static_cast<std::int32_t>(k);
    }

    auto bytes = engine::buffer_byte_size(width, height, 1, 4);
    if (!bytes) throw std::move(bytes.error());
    PixelOwnerMap map{alloc_filled_or_raise<std::int32_t>(*bytes / 4, -1, kSeamOwnershipLabel),
                      width, height};
    engine::parallel_for_each_row(height, [&](std::uint64_t y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint64_t p = y * width + x;
            const std::int32_t o = owner[(y / grid.cell) * grid.columns + x / grid.cell];
            if (o >= 0 && frames[static_cast<std::uint64_t>(o)].weight.samples[p] > 0) {
                map.owners[p] = o;
                continue;
            }
            float best = 0;
            for (std::uint64_t t = 0; t < frames.size(); ++t) {
                const float w = frames[t].weight.samples[p];
                if (w > best) {
                    best = w;
                    map.owners[p] = static_cast<std::int32_t>(t);
                }
            }
        }
    });
    return map;
}

}  // namespace tervix::stitch
