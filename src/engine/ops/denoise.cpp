// Operations of the denoise family: "tervix.nlm_denoise" (similarity-weighted average, pixel or
// patch mode), "tervix.denoise" (blend with a Gaussian blur) and "tervix.model_denoise" (blend of a
// planted model raster). Rows joined by the dispatch (see engine/ops/families.h).
#include "engine/ops/denoise.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/gaussian_blur.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/color_math.h"
#include "engine/ops/families.h"
#include "engine/ops/nlm_tiles.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "engine/scratch_pool.h"

namespace tervix::engine {

namespace {

// Three noise-reduction operations share this code, and each returns its input unchanged when its
// amounts or inputs leave nothing to do. The similarity average cuts the image into tiles,
// accumulates weighted sums, weights and counts per tile, and mixes each average back into the
// source pixel by how many neighbours counted. The model blend first fits the raster to the rows
// being evaluated, then works on encoded values, steering luminance and colour separately.
// Parallel loops read only finished inputs and write disjoint pixels, so tiles and rows need no
// locking.
constexpr float kNeighbourhood = 49.0f;
constexpr float kCountFraction = 0.66f;

// h^2 of the weights exp(-d^2 / h^2): o = 0.1 s^2 + 0.008 with s = strength / 100.
float filter_h2(float strength) {
    // Strength 50 gives s = 0.5, o = 0.1 x 0.25 + 0.008 = 0.033 and a result of about 0.00109. The
    // constant term keeps h^2 above zero, so a division by it stays defined at tiny strengths.
    const float s = strength / 100.0f;
    const float o = 0.1f * s * s + 0.008f;
    return o * o;
}

// How much of the average a pixel takes: (min(count / 49 / 0.66, 1))^2.
float blend_factor(float count) {
    // The full average is taken from a count of 49 x 0.66 = 32.34 upwards. Half of that, 16.17,
    // gives f = 0.5 and a share of 0.25, so pixels with few similar neighbours stay close to their
    // source.
    const float f = std::fmin(count / kNeighbourhood / kCountFraction, 1.0f);
    return f * f;
}

// Repeats the edge pixel for coordinates outside the image: with size 10, -3 becomes 0 and 12
// becomes 9. The size must be at least 1, otherwise the upper bound falls below the lower one;
// similarity_denoise returns early for empty images for this reason.
std::uint64_t clamped(std::int64_t v, std::uint64_t size) {
    return static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(size) - 1));
}

// A refused allocation leaves here as an exception instead of an error value, which is how
// similarity_denoise reports it to its caller.
WorkPlane denoise_plane(std::uint64_t count) {
    return unwrap_or_throw(alloc_filled(count, 0.0f, kDenoisePlaneLabel));
}

// The layout of the tiles of a width x height image.
nlm_tiles::TileLayout tile_layout(std::uint64_t width, std::uint64_t height) {
    using namespace nlm_tiles;
    // An image smaller than a tile gets arrays of its own size, so small images are not charged
    // for a full tile.
    return {group_columns(std::min(kTileColumns, width)), std::min(kTileRows, height)};
}

// The tile at (x0, y0) of `columns` x `rows` pixels: its channel planes filled from the image
// (coordinates clamped into it), the 49 offsets accumulated, and its output pixels written.
void denoise_tile(const RgbaImage& in, RgbaImage& out, const nlm_tiles::TileArrays& a,
                  nlm_tiles::TileRun run, std::uint64_t x0, std::uint64_t y0, std::uint64_t columns,
                  vmath::LaneSet set) {
    using nlm_tiles::kMargin;
    const std::uint64_t ps = a.layout.plane_stride();
    // Signed arithmetic is needed here: for tiles on the left or top edge the margin reaches to
    // negative coordinates, which clamped then folds back to 0.
    const auto left = static_cast<std::int64_t>(x0) - kMargin;
    const auto top = static_cast<std::int64_t>(y0) - kMargin;
    // The margin is loaded on both sides of the run, so comparisons around its border pixels read
    // real neighbours from adjacent tiles instead of depending on where the tiles were cut.
    for (std::uint64_t r = 0; r < run.rows + 2 * kMargin; ++r) {
        const float* src = in.row(clamped(top + static_cast<std::int64_t>(r), in.height));
        // The whole stride is filled, not just the tile's own columns, so the kernel finds defined
        // values in any columns added by rounding up to lane groups.
        for (std::uint64_t c = 0; c < ps; ++c) {
            const float* p = src + 4 * clamped(left + static_cast<std::int64_t>(c), in.width);
            for (int k = 0; k < 3; ++k) a.planes[k][r * ps + c] = p[k];
        }
    }
    // Both branches fill the same sums, weights and counts from the planes loaded above; they must
    // run before the output loop reads those arrays.
    if (set == vmath::LaneSet::Avx2)
        nlm_tiles::accumulate_tile_avx2(a, run);
    else
        nlm_tiles::accumulate_tile_portable(a, run);
    // The accumulated arrays are indexed by the layout's columns, without the margin, whereas the
    // channel planes use plane_stride. Mixing the two would shift every row after the first.
    const std::uint64_t stride = a.layout.columns;
    for (std::uint64_t r = 0; r < run.rows; ++r) {
        const float* c = in.row(y0 + r) + 4 * x0;
        float* o = out.row(y0 + r) + 4 * x0;
        // Only the tile's real columns are written. The run may be wider after grouping, and
        // writing that excess would touch the neighbouring tile or the next row.
        for (std::uint64_t x = 0; x < columns; ++x, c += 4, o += 4) {
            const std::uint64_t i = r * stride + x;
            const float f = blend_factor(a.counts[i]);
            // Moves the source towards the weighted mean by f: a mean of 0.4, a source of 0.6 and
            // f = 0.25 give (0.4 - 0.6) x 0.25 + 0.6 = 0.55.
            for (int k = 0; k < 3; ++k) o[k] = (a.sums[k][i] / a.weights[i] - c[k]) * f + c[k];
            o[3] = c[3];
        }
    }
}

// Both modes a tile at a time (engine/ops/nlm_tiles.h), tiles in parallel, each with the
// working arrays of one pool thread. One tile's arrays are charged before the output, so a budget
// without room for them refuses under their label.
RgbaImage tiled_denoise(const RgbaImage& in, float h2, bool patches, vmath::LaneSet set) {
    using namespace nlm_tiles;
    const std::uint64_t tile_columns = std::min(kTileColumns, in.width);
    const std::uint64_t tile_rows = std::min(kTileRows, in.height);
    const TileLayout layout = tile_layout(in.width, in.height);
    ScratchPool<WorkPlane> scratch;
    // Pool threads call this when the scratch pool has no free set. Every set has the layout of
    // the largest tile, so a set can be reused for any tile, including the narrower ones at the
    // edges.
    const auto make = [&] { return std::make_unique<WorkPlane>(denoise_plane(layout.total_floats())); };
    { const auto first = scratch.take(make); }
    RgbaImage out = RgbaImage::create_faulted(in.width, in.height);
    // Rounds up so that a partial tile covers the remainder: if tiles were 256 wide, 1000 columns
    // would give (1000 + 255) / 256 = 4.
    const std::uint64_t across = (in.width + tile_columns - 1) / tile_columns;
    const std::uint64_t down = (in.height + tile_rows - 1) / tile_rows;
    parallel_rows(across * down, 1, [&](std::uint64_t t0, std::uint64_t t1) {
        // The lease is held for the whole range of tiles, so one set of arrays serves them one
        // after another.
        const auto lease = scratch.take(make);
        const TileArrays a = tile_arrays(layout, lease->data());
        for (std::uint64_t t = t0; t < t1; ++t) {
            // Tiles are numbered row by row: with 4 across, tile 6 is in tile column 2 of tile row
            // 1.
            const std::uint64_t x0 = (t % across) * tile_columns;
            const std::uint64_t y0 = (t / across) * tile_rows;
            const std::uint64_t columns = std::min(tile_columns, in.width - x0);
            // The run's columns are grouped for the lanes while its rows are the exact remainder;
            // the ungrouped column count goes to denoise_tile separately to limit its writes.
            const TileRun run{group_columns(columns), std::min(tile_rows, in.height - y0), h2,
                              patches};
            denoise_tile(in, out, a, run, x0, y0, columns, set);
        }
    });
    return out;
}

// ---- model raster ----

float encode_linear(float v) {
    // Negative linear values are raised to 0 before encoding.
    return color::encode(max0(v));
}
float decode_clamped(float e) {
    return color::decode(clamp01(e));
}

// The raster's rows for the rows being evaluated: the raster itself when it is the frame and the
// evaluation is the whole frame, its rows y0.. when it has the frame's size, else resampled.
SharedImage raster_window(const SharedImage& raster, std::uint64_t w, std::uint64_t h) {
    // Inside a banded render the frame is taller than the h rows at hand, and row_offset says
    // where those rows start in it.
    const FrameDims frame = band_frame_or_image_dims(w, h);
    const RgbaImage& r = *raster;
    if (r.width == w && r.height == frame.height) {
        // Hands back the shared raster itself, with no copy of its pixels.
        if (h == frame.height) return raster;
        // The offset is compared first because the subtraction is unsigned and would wrap if the
        // offset lay beyond the raster.
        if (frame.row_offset <= r.height && h <= r.height - frame.row_offset) {
            RgbaImage rows = RgbaImage::create_uninit(w, h);
            std::copy_n(r.row(frame.row_offset), 4 * w * h, rows.data.data());
            return std::make_shared<const RgbaImage>(std::move(rows));
        }
    }
    return std::make_shared<const RgbaImage>(
        resample_raster_rows(r, w, frame.height, frame.row_offset, h));
}

// Rec.709 luma of the channels clamped to [0, 1]; NaN when a channel is not finite.
std::vector<float> raster_luma(const RgbaImage& window) {
    std::vector<float> luma(window.pixel_count());
    const float* p = window.data.data();
    parallel_rows(luma.size(), 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const float* c = p + 4 * i;
            // NaN serves as a marker that blend_model reads to keep the input pixel. The test must
            // come before the clamping, which could turn an infinite channel into an ordinary
            // value.
            luma[i] = std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2])
                          ? color::luma(clamp01(c[0]), clamp01(c[1]), clamp01(c[2]))
                          : std::numeric_limits<float>::quiet_NaN();
        }
    });
    return luma;
}

// Shares from 0 to 1: how far luminance and colour move to the raster, and how much of the
// luminance move is held back at edges.
struct ModelBlend {
    float luminance = 0.5f;
    float chroma = 0.5f;
    float detail = 0.5f;
};

// Expects the window to have the input's size, since both are walked with the same row and column;
// raster_window provides that.
RgbaImage blend_model(const RgbaImage& in, const RgbaImage& window, const ModelBlend& m) {
    const std::uint64_t w = in.width;
    const std::uint64_t h = in.height;
    // Computed for the whole window beforehand, because each pixel also reads the luma of the rows
    // above and below, which may belong to another thread's range.
    const std::vector<float> luma = raster_luma(window);
    RgbaImage out = RgbaImage::create_uninit(w, h);
    parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* c = in.row(y);
            const float* mr = window.row(y);
            const float* l = luma.data() + y * w;
            float* o = out.row(y);
            for (std::uint64_t x = 0; x < w; ++x, c += 4, mr += 4, o += 4) {
                const float i = l[x];
                // Pixels with an unusable raster value, and those with a channel at or above 1,
                // are copied as they are. The blend ends in a clamp to 1, which would cut such
                // highlights.
                if (!std::isfinite(i) || c[0] >= 1.0f || c[1] >= 1.0f || c[2] >= 1.0f) {
                    std::copy_n(c, 4, o);
                    continue;
                }
                const float j[3] = {encode_linear(c[0]), encode_linear(c[1]), encode_linear(c[2])};
                const float yj = color::luma(j[0], j[1], j[2]);
                // Collects the largest luma step to the four direct neighbours. Neighbours outside
                // the window are skipped, and fmax ignores the NaN of an unusable one.
                float g = 0.0f;
                if (x > 0) g = std::fmax(g, std::fabs(i - l[x - 1]));
                if (x + 1 < w) g = std::fmax(g, std::fabs(i - l[x + 1]));
                if (y > 0) g = std::fmax(g, std::fabs(i - l[x - w]));
                if (y + 1 < h) g = std::fmax(g, std::fabs(i - l[x + w]));
                // Edge strength rises smoothly from a step of 0.01 to one of 0.08: a step of 0.045
                // gives p = 0.5 and s = 0.5.
                const float p = std::clamp((g - 0.01f) / 0.07f, 0.0f, 1.0f);
                const float s = p * p * (3.0f - 2.0f * p);
                const float dl = i - yj;
                // The luminance move shrinks by s x detail. With yj = 0.4, i = 0.6, both amounts
                // 0.5 and s = 1, the result is 0.4 + 0.1 - 0.05 = 0.45 instead of 0.5.
                const float ns = yj + m.luminance * dl - s * m.luminance * m.detail * dl;
                for (int k = 0; k < 3; ++k) {
                    const float own = j[k] - yj;
                    // The channel's offset from luma is mixed from the input's own towards the
                    // raster's: chroma 0 keeps the input's offset, chroma 1 takes the raster's
                    // entirely.
                    const float e = ns + own + m.chroma * ((clamp01(mr[k]) - i) - own);
                    o[k] = decode_clamped(e);
                }
                o[3] = c[3];
            }
        }
    });
    return out;
}

}  // namespace

std::uint64_t similarity_denoise_tile_bytes(std::uint64_t width, std::uint64_t height,
                                            std::uint64_t threads) {
    using namespace nlm_tiles;
    // Returning here also guarantees at least one tile below, which the clamp needs for its bounds
    // to be in order.
    if (width == 0 || height == 0) return 0;
    const std::uint64_t tiles = sat_mul((width + kTileColumns - 1) / kTileColumns,
                                        (height + kTileRows - 1) / kTileRows);
    // A thread count of 0 still counts one set, matching the set that tiled_denoise takes before
    // it creates its output.
    const std::uint64_t sets = std::clamp<std::uint64_t>(threads, 1, tiles);
    return sat_mul(sets, sat_mul(tile_layout(width, height).total_floats(), sizeof(float)));
}

RgbaImage similarity_denoise(const RgbaImage& in, float strength, bool patches,
                             vmath::LaneSet set) {
    // The tile code divides by the tile size and clamps into the image, neither of which works
    // with a zero dimension.
    if (in.pixel_count() == 0) return RgbaImage::create(in.width, in.height);
    return tiled_denoise(in, filter_h2(strength), patches, set);
}

RgbaImage resample_raster_rows(const RgbaImage& source, std::uint64_t width,
                               std::uint64_t frame_height, std::uint64_t y0, std::uint64_t n) {
    RgbaImage out = RgbaImage::create(width, n);
    if (source.width == 0 || source.height == 0 || frame_height == 0) return out;
    const auto sw = static_cast<float>(source.width);
    const auto sh = static_cast<float>(source.height);
    const float wide = static_cast<float>(width);
    const float tall = static_cast<float>(frame_height);
    parallel_rows(n, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r) {
            // Uses the row's position in the frame, not in the band, so a band computes the same
            // samples as those rows of a whole-frame resample.
            const float fy = static_cast<float>(y0 + r);
            // Aligns pixel centres. For 2 source rows and a frame of 4, frame rows 0 to 3 map to
            // -0.25, 0.25, 0.75 and 1.25, and the ends are clamped to 0 and 1.
            const float sy = std::clamp((fy + 0.5f) * sh / tall - 0.5f, 0.0f, sh - 1.0f);
            // Truncation equals rounding down here, since the clamp has removed negative
            // positions.
            const auto ya = static_cast<std::uint64_t>(sy);
            // On the last source row both neighbours are the same row, which keeps the read inside
            // the image.
            const std::uint64_t yb = std::min(ya + 1, source.height - 1);
            const float ty = sy - static_cast<float>(ya);
            const float* top = source.row(ya);
            const float* bottom = source.row(yb);
            float* o = out.row(r);
            for (std::uint64_t x = 0; x < width; ++x) {
                const float fx = static_cast<float>(x);
                const float sx = std::clamp((fx + 0.5f) * sw / wide - 0.5f, 0.0f, sw - 1.0f);
                const auto xa = static_cast<std::uint64_t>(sx);
                const std::uint64_t xb = std::min(xa + 1, source.width - 1);
                const float tx = sx - static_cast<float>(xa);
                for (int k = 0; k < 4; ++k) {
                    const float upper = (1.0f - tx) * top[4 * xa + k] + tx * top[4 * xb + k];
                    const float lower = (1.0f - tx) * bottom[4 * xa + k] + tx * bottom[4 * xb + k];
                    o[4 * x + k] = upper * (1.0f - ty) + lower * ty;
                }
            }
        }
    });
    return out;
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult op_nlm_denoise(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const float strength = number_param_or(node.params, "strength", 0.0);
    // Written as a negated comparison so that NaN also counts as nothing to do. Dividing first
    // tests the very quantity similarity_denoise requires to be positive.
    if (!(strength / 100.0f > 0.0f) || (*in)->pixel_count() == 0) return same_image(*in);
    // The text must be "nlm" to compare patches; other values compare single pixels.
    const bool patches = exact_text_param(node.params, "mode", "knn") == "nlm";
    return make_image_value(similarity_denoise(**in, strength, patches));
}

OpResult op_denoise(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const float k = number_param_or(node.params, "strength", 0.0) / 100.0f;
    if (!(k > 0.0f) || (*in)->pixel_count() == 0) return same_image(*in);
    const RgbaImage& src = **in;
    // The blur widens with strength as well as the blend: strength 50 passes 0.5 x 2.4 + 0.6 = 1.8
    // and then mixes half of the result.
    const RgbaImage blurred = gaussian_blur_rgba(src, k * 2.4f + 0.6f, false);
    return make_image_value(map_pixel_pairs(blurred, src, k, [](float f, RgbaPixel b, RgbaPixel s) {
        // Alpha is blended along with the colours, unlike in the other two operations, which copy
        // it.
        for (int c = 0; c < 4; ++c) b[c] = (b[c] - s[c]) * f + s[c];
        return b;
    }));
}

OpResult op_model_denoise(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const auto amount = [&](std::string_view name) {
        // A parameter of 50 becomes 0.5, and values outside 0 to 100 are limited to that range.
        return clamp01(finite_number_param(node.params, name, 50.0) / 100.0f);
    };
    const ModelBlend m{amount("luminance"), amount("chroma"), amount("detail")};
    const InputEntry* entry = find_input(inputs, "raster");
    const SharedImage* raster = entry ? as_image(entry->value) : nullptr;
    if (!raster) return same_image(*in);
    // Detail only scales the luminance move, so with luminance and chroma both at 0 it has nothing
    // to act on.
    if (!(m.luminance > 0.0f) && !(m.chroma > 0.0f)) return same_image(*in);
    const RgbaImage& src = **in;
    if (src.pixel_count() == 0 || (*raster)->pixel_count() == 0) return same_image(*in);
    // Held in a local so that a freshly copied or resampled window lives until the blend is done.
    const SharedImage window = raster_window(*raster, src.width, src.height);
    return make_image_value(blend_model(src, *window, m));
}

constexpr OpRow kDenoiseRows[] = {
    {"tervix.nlm_denoise", op_nlm_denoise},
    {"tervix.denoise", op_denoise},
    {"tervix.model_denoise", op_model_denoise},
};

}  // namespace

// The span refers to a table with static storage, so it stays valid for the whole run.
std::span<const OpRow> denoise_rows() {
    return kDenoiseRows;
}

}  // namespace tervix::engine::ops
