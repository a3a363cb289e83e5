/*
 * Carries rasters planted beside the photograph through the crop, lens and warp nodes above their
 * node, so that they line up with the picture that node sees. Each raster passes through its nodes
 * in order, with a record of its pixels, the photograph's frame, and a text that is hashed into
 * its new stamp. Results are kept in a session cache that is consulted before the work and filled
 * after it, with no pixels made inside the cache callback. The later parts go other ways: planes
 * back onto the full frame, a graph with the depth map's geometry bypassed, and a single point
 * through one node.
 */
#include "app/lib/preview/planted_geometry.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "app/lib/graph/crop_chain.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/session_access.h"
#include "base/fnv.h"
#include "base/json.h"
#include "base/json_write.h"
#include "engine/crop_geometry.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/ops/lens.h"
#include "engine/parallel.h"
#include "engine/params/dng_warp.h"
#include "engine/sample.h"
#include "engine/warp_mesh.h"
#include "graph/node.h"

namespace tervix::app {
namespace {

constexpr std::string_view kCropRotate = "tervix.crop_rotate";
constexpr std::string_view kLensCorrect = "tervix.lens_correct";
constexpr std::string_view kGridWarp = "tervix.grid_warp";
constexpr std::string_view kShapeWarp = "tervix.shape_warp";
constexpr std::string_view kImageSource = "tervix.image_source";
constexpr std::string_view kDepthMap = "tervix.depth_map";
constexpr std::string_view kTraceLabel = "pixel trace coordinates";
// The smallest double that rounds to 0.5 as a 32-bit float.
constexpr double kFlipThreshold = 0.4999999850988388;

// The lens parameters dng_warp_params copies besides the warp record. A lens parameter missing
// from this list neither moves a planted raster nor changes its stamp.
constexpr std::string_view kDistortionParams[] = {"distortion", "dist_model", "dist_scale",
                                                  "dist_a",     "dist_b",     "dist_c"};

// Counts the align_key calls that replaced a raster; cache hits and passes that changed nothing
// are not counted.
std::atomic<std::uint64_t> g_geometry_renders{0};

float float_param(const UiNode& node, std::string_view key, float fallback) {
    const auto value = param_number(node.params, key);
    return value ? json::narrow_to_f32(*value) : fallback;
}

// The comparison is made in double against the point where a float would round up to 0.5. So
// 0.49999999 counts as set, 0.4999 does not, and a missing value is off.
bool flip_param(const UiNode& node, std::string_view key) {
    const auto value = param_number(node.params, key);
    return value && *value >= kFlipThreshold;
}

// The shortest decimal text that reads back to the same float, without exponent.
std::string fixed_float_text(float value) {
    char buffer[128];
    const auto done =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (done.ec != std::errc()) return fmt::format("{}", value);
    return std::string(buffer, done.ptr);
}

// This text goes into both the cache key and the stamp text, so any change to its form changes
// every key and stamp made from it.
std::string frame_text(std::optional<PlantFrame> frame) {
    return frame ? fmt::format("Some(({}, {}))", frame->width, frame->height) : "None";
}

// The crop record of a crop-and-rotate node.
struct CropRead {
    float angle = 0.0f;
    float aspect = 0.0f;
    engine::CropRect rect;
};
// A node without crop parameters reads as no rotation, no stretch and the rectangle 0, 0, 1, 1,
// which is the whole picture.
CropRead read_crop(const UiNode& node) {
    CropRead read;
    read.angle = float_param(node, "angle", 0.0f);
    read.aspect = float_param(node, "aspect", 0.0f);
    read.rect.x = float_param(node, "crop_x", 0.0f);
    read.rect.y = float_param(node, "crop_y", 0.0f);
    read.rect.w = float_param(node, "crop_w", 1.0f);
    read.rect.h = float_param(node, "crop_h", 1.0f);
    return read;
}

PlantFrame crop_frame(PlantFrame frame, const engine::CropRect& rect) {
    const CropRect pixels =
        crop_rect_pixels(frame.width, frame.height, rect.x, rect.y, rect.w, rect.h);
    return {pixels.width, pixels.height};
}

// One geometry node rendered on its own: "src" (the picture) into the node. None when the graph
// does not build, the render fails or yields a mask; a memory refusal is thrown.
std::optional<SharedImage> render_alone(const SharedImage& picture, UiNode node,
                                        std::string_view graph_id, std::string node_name) {
    // The node is a copy, so renaming it leaves the caller's graph alone. The new name must differ
    // from "src", since both nodes stand in the same small graph.
    node.id = std::move(node_name);
    UiGraphWire graph;
    graph.graph_id = std::string(graph_id);
    graph.nodes.push_back(UiNode{"src", std::string(kImageSource), true, {}});
    graph.nodes.push_back(node);
    graph.connections.push_back(UiConnection{{"src", "out"}, {node.id, "in"}});
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    auto engine = build_engine_graph(graph, registry);
    if (!engine) return std::nullopt;
    SourceValueMap sources;
    sources["src"] = engine::RegisteredSource{picture, 0, false};
    // Each call has its own executor. The source is registered with stamp 0 whatever the picture
    // is, so an executor shared between calls could not tell two pictures apart by it.
    engine::Executor executor;
    auto rendered = engine::render_graph(executor, *engine, node.id, sources);
    if (!rendered) {
        // A memory refusal is thrown so that callers can report it; any other failure becomes an
        // empty result, which they treat as a node that could not be rendered.
        if (rendered.error().kind == engine::EngineError::Kind::Memory)
            throw rendered.error().memory;
        return std::nullopt;
    }
    const SharedImage* image = engine::as_image(rendered->value);
    if (image == nullptr || !*image) return std::nullopt;
    return *image;
}

std::string edge_flag_text(const UiNode& node, bool& clamp) {
    // Only the exact text "transparent" turns clamping off; a missing or unknown value clamps.
    clamp = node_text_param(node, "edges") != "transparent";
    return clamp ? "true" : "false";
}

// One key's pass through its geometry.
struct KeyPass {
    // Starts as the entry's own pointer. align_key compares pointers at the end to learn whether
    // anything changed, so a step that does nothing must leave this pointer as it is.
    SharedImage raster;
    // The photograph's size at this point of the chain, updated by each crop and odd turn; none
    // when the caller knows no frame.
    std::optional<PlantFrame> frame;
    // Set once a step interpolates pixels; it clears the entry's measured flag at the end.
    bool resampled = false;
    // Grows by one piece for each step applied and is hashed into the new stamp, so whatever can
    // change the pixels has to appear in it.
    std::string text;
};

void crop_step(KeyPass& pass, const UiNode& node, bool skipped) {
    const CropRead crop = read_crop(node);
    const unsigned turn = static_cast<unsigned>(crop_turn_param(node));
    // The pixels of a skipped crop stay untouched, but the frame still goes through its turn and
    // rectangle, because later crops measure against it. A 600 x 400 frame under one quarter turn
    // becomes 400 x 600 before the rectangle is applied.
    if (skipped) {
        if (pass.frame) {
            PlantFrame seen = *pass.frame;
            if (turn % 2 == 1) std::swap(seen.width, seen.height);
            pass.frame = crop_frame(seen, crop.rect);
        }
        return;
    }
    // Flips, quarter turns and straight crops do not set the flag here; an angle or a stretch
    // does, since it mixes neighbouring pixels.
    if (crop.angle != 0.0f || crop.aspect != 0.0f) pass.resampled = true;
    const bool flip_h = flip_param(node, "flip_h");
    const bool flip_v = flip_param(node, "flip_v");
    // The order is flip, turn, then rectangle. crop_rotate_geometry walks its steps in the same
    // order, and the rectangle is given in fractions of the picture after the turn.
    if (flip_h || flip_v) {
        pass.raster = engine::flip_rgba(pass.raster, flip_h, flip_v);
        pass.text += fmt::format("|flip{}{}", flip_h, flip_v);
    }
    if (turn != 0) {
        pass.raster = engine::turn_rgba_quarters(pass.raster, static_cast<std::uint8_t>(turn));
        if (pass.frame && turn % 2 == 1) std::swap(pass.frame->width, pass.frame->height);
        pass.text += fmt::format("|turn{}", turn);
    }
    // A straight crop with a known frame is cut with the frame's size as reference, which lets a
    // raster of another resolution follow the photograph's pixel rectangle. With an angle, a
    // stretch or no frame, the fractions are applied to the raster itself.
    if (pass.frame && crop.angle == 0.0f && crop.aspect == 0.0f) {
        pass.raster = engine::crop_at_reference_size(pass.raster, pass.frame->width,
                                                     pass.frame->height, crop.rect);
    } else {
        pass.raster = engine::rotate_crop_rgba(pass.raster, crop.angle, crop.aspect, crop.rect);
    }
    // This has to come after the cut, which needs the frame as it was before this rectangle.
    if (pass.frame) pass.frame = crop_frame(*pass.frame, crop.rect);
    pass.text += fmt::format("|{}|{}|{}|{}|{}|{}", fixed_float_text(crop.angle),
                             fixed_float_text(crop.aspect), fixed_float_text(crop.rect.x),
                             fixed_float_text(crop.rect.y), fixed_float_text(crop.rect.w),
                             fixed_float_text(crop.rect.h));
}

void lens_step(KeyPass& pass, const UiNode& node) {
    SharedImage warped = render_lens_geometry(pass.raster, node);
    // The same pointer back means no warped picture was made. The text then stays as it was too,
    // so the lens leaves no trace in the stamp.
    if (warped == pass.raster) return;
    pass.text += "|lens|";
    // The reduced parameters are written, not the node's own, so a change to a lens setting that
    // moves no pixels keeps the stamp.
    pass.text += json::to_json_text(dng_warp_params(node).params);
    pass.raster = std::move(warped);
    pass.resampled = true;
}

// ---- lens geometry and a turned crop in one pass ----

// Output rows made at a time (fewer, larger blocks keep the threads busy between two waits), and
// the rows read beyond what a block's corners reach.
constexpr std::uint64_t kFusedBlockRows = 1024;
// The rows are worked out here in double and may differ slightly from the positions the sampler
// uses; the margin on both sides takes up that difference.
constexpr std::uint64_t kFusedMarginRows = 2;

// The engine's settings of the node's lens geometry for a width x height frame; none when the
// node does not build or moves nothing.
std::optional<engine::LensSettings> lens_geometry_settings(const UiNode& lens, std::uint64_t width,
                                                           std::uint64_t height) {
    UiNode node = dng_warp_params(lens);
    node.id = "lens";
    UiGraphWire graph;
    graph.graph_id = "lens_geometry";
    graph.nodes = {UiNode{"src", std::string(kImageSource), true, {}}, node};
    graph.connections.push_back(UiConnection{{"src", "out"}, {node.id, "in"}});
    auto built = build_engine_graph(graph, graph::engine_node_registry());
    if (!built) return std::nullopt;
    const auto found = built->nodes().find(node.id);
    if (found == built->nodes().end()) return std::nullopt;
    auto settings = engine::lens_settings(found->second);
    // Identity settings are reported as none, so the caller falls back to separate steps instead
    // of running a pass that moves nothing.
    if (!settings || settings->identity()) return std::nullopt;
    // The settings are tied to the full picture's size. lens_correct_pixel is later given indexes
    // into that same full picture, even though the results land in a strip.
    engine::set_lens_frame(*settings, width, height, 0);
    return std::move(*settings);
}

// The source rows a block of output rows [j0, j1) of the turned crop reads: the extremes of an
// affine map lie at the block's corners.
std::pair<std::uint64_t, std::uint64_t> crop_rows_read(const engine::CropRotation& g,
                                                       std::uint64_t out_w, std::uint64_t j0,
                                                       std::uint64_t j1) {
    // Needs at least one output column and one row in the block, since out_w - 1 and j1 - 1 are
    // unsigned. The result is an inclusive pair of rows.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const std::uint64_t i : {std::uint64_t{0}, out_w - 1}) {
        for (const std::uint64_t j : {j0, j1 - 1}) {
            const double px = g.origin_x + static_cast<double>(i) + 0.5;
            const double py = g.origin_y + static_cast<double>(j) + 0.5;
            const double dx = g.centre_x + g.stretch_x * (px - g.centre_x) - g.half_w;
            const double dy = g.centre_y + g.stretch_y * (py - g.centre_y) - g.half_h;
            // The sine and cosine carry the output pixel's centre into the source, and the final
            // 0.5 turns a centre position into a row index.
            const double sy = g.half_h - g.sin * dx + g.cos * dy - 0.5;
            low = std::min(low, sy);
            high = std::max(high, sy);
        }
    }
    const double last = static_cast<double>(g.frame_h - 1);
    const auto row = [&](double v) { return static_cast<std::uint64_t>(std::clamp(v, 0.0, last)); };
    // With a position that is not finite no range can be trusted, so the block reads the whole
    // frame. The test stands before the conversion to integers, which has no defined result for
    // NaN.
    if (!std::isfinite(low) || !std::isfinite(high)) return {0, g.frame_h - 1};
    // The extra 1 is the lower row of the pair that bilinear sampling reads. With extremes 10.3
    // and 40.7 the rows are 10 - 2 = 8 to 40 + 1 + 2 = 43, then clamped to the frame.
    return {row(std::floor(low) - static_cast<double>(kFusedMarginRows)),
            row(std::floor(high) + 1.0 + static_cast<double>(kFusedMarginRows))};
}

// The lens geometry of the picture, then its turned or stretched crop, made block by block: the
// lens output lives only in a strip of the rows the block's crop reads, so the full-frame picture
// between the two steps is never made. The same floats as the two steps one after the other;
// none when the lens moves nothing or does not build (the steps then run one by one).
std::optional<SharedImage> lens_then_turned_crop(const SharedImage& picture, const UiNode& lens,
                                                 const CropRead& crop) {
    const engine::RgbaImage& in = *picture;
    const std::uint64_t w = in.width;
    const std::uint64_t h = in.height;
    if (in.pixel_count() == 0) return std::nullopt;
    const auto settings = lens_geometry_settings(lens, w, h);
    if (!settings) return std::nullopt;
    const engine::CropRect c = engine::clamp_crop(crop.rect);
    const float theta = crop.angle * engine::kRadiansPerDegree;
    const float a = crop.aspect / 100.0f;
    // Tested again after the conversion, because a tiny angle or stretch can become 0 there; the
    // separate steps then handle it as they would any other crop.
    if (theta == 0.0f && a == 0.0f) return std::nullopt;
    const std::uint64_t out_w = engine::crop_side_pixels(c.w, w);
    const std::uint64_t out_h = engine::crop_side_pixels(c.h, h);
    const engine::CropRotation g = engine::crop_rotation(w, h, c, out_w, out_h, theta, a);

    // The widest strip any block reads.
    std::uint64_t span = 1;
    // A dry run over the same blocks finds the tallest strip, so one allocation serves them all.
    // For 2500 output rows the blocks are 0 to 1023, 1024 to 2047 and 2048 to 2499.
    for (std::uint64_t j0 = 0; j0 < out_h; j0 += kFusedBlockRows) {
        const auto [lo, hi] = crop_rows_read(g, out_w, j0, std::min(out_h, j0 + kFusedBlockRows));
        span = std::max(span, hi - lo + 1);
    }
    engine::RgbaImage out = engine::RgbaImage::create_uninit(out_w, out_h);
    engine::RgbaImage strip = engine::RgbaImage::create_uninit(w, span);
    const auto lens_pixel = [&](std::uint64_t x, std::uint64_t y) {
        return engine::lens_correct_pixel(*settings, in, y * w + x);
    };
    const std::uint64_t row_floats = w * 4;
    // A start above the end stands for an empty strip: the first block's reuse test would need lo
    // to be at least 1 and at most 0, so it fails.
    std::uint64_t held_lo = 1;  // no rows held yet
    std::uint64_t held_hi = 0;
    for (std::uint64_t j0 = 0; j0 < out_h; j0 += kFusedBlockRows) {
        const std::uint64_t j1 = std::min(out_h, j0 + kFusedBlockRows);
        const auto [lo, hi] = crop_rows_read(g, out_w, j0, j1);
        // Rows the last block made and this one reads again move to the strip's top.
        std::uint64_t first_new = lo;
        // Rows are reused only when the new range starts inside the held one and ends no earlier.
        // With 0 to 1100 held and 1000 to 2100 wanted, 101 rows move up and making resumes at row
        // 1101. When a rotation makes the ranges run upwards, the strip is made anew.
        if (held_lo <= lo && lo <= held_hi && held_hi <= hi) {
            // memmove rather than memcpy, since the kept rows may overlap the place they move to.
            std::memmove(strip.row(0), strip.row(lo - held_lo),
                         (held_hi - lo + 1) * row_floats * sizeof(float));
            first_new = held_hi + 1;
        }
        // The count is 0 when the held rows already reach hi. Lens rows are finished here before
        // the crop below reads any of them, so the two parallel passes must stay separate.
        engine::parallel_rows(hi + 1 - first_new, [&](std::uint64_t r0, std::uint64_t r1) {
            for (std::uint64_t y = first_new + r0; y < first_new + r1; ++y) {
                float* row = strip.row(y - lo);
                for (std::uint64_t x = 0; x < w; ++x) {
                    const engine::RgbaPixel p = lens_pixel(x, y);
                    std::copy(p.begin(), p.end(), row + 4 * x);
                }
            }
        });
        // Recorded only after the strip is filled, because the move above relies on the old range
        // to find its rows.
        held_lo = lo;
        held_hi = hi;
        // A tap outside the strip (it never should be) is made on its own.
        const auto tap = [&](std::uint64_t x, std::uint64_t y, engine::RgbaPixel& spare) {
            // The strip's row 0 is source row lo, so a tap subtracts lo before it indexes. A pixel
            // made on its own goes into the caller's spare, one for each of the four taps, so that
            // they do not overwrite one another.
            if (lo <= y && y <= hi) return static_cast<const float*>(strip.row(y - lo) + 4 * x);
            spare = lens_pixel(x, y);
            return static_cast<const float*>(spare.data());
        };
        engine::parallel_rows(j1 - j0, [&](std::uint64_t r0, std::uint64_t r1) {
            engine::RgbaPixel spare[4];
            for (std::uint64_t j = j0 + r0; j < j0 + r1; ++j) {
                float* row = out.row(j);
                for (std::uint64_t i = 0; i < out_w; ++i) {
                    float* o = row + 4 * i;
                    const auto t = engine::crop_source_taps(g, i, j);
                    if (!t) {
                        // No taps means the output pixel has no source there; it becomes 0 in all
                        // four channels, alpha included. The buffer was created uninitialised, so
                        // it has to be written.
                        std::fill(o, o + 4, 0.0f);
                        continue;
                    }
                    engine::blend_taps<4>(tap(t->x0, t->y0, spare[0]), tap(t->x1, t->y0, spare[1]),
                                          tap(t->x0, t->y1, spare[2]), tap(t->x1, t->y1, spare[3]),
                                          t->fx, t->fy, o);
                }
            }
        });
    }
    return std::make_shared<const engine::RgbaImage>(std::move(out));
}

void warp_step(KeyPass& pass, const UiNode& node) {
    bool clamp = true;
    const std::string edges = edge_flag_text(node, clamp);
    if (node.type == kGridWarp) {
        // The cell counts of the mesh the warp is made with, as the engine clamps them.
        const engine::WarpMesh mesh = engine::build_warp_mesh(
            float_param(node, "cols", 4.0f), float_param(node, "rows", 3.0f),
            node_text_param(node, "cols_u"), node_text_param(node, "rows_v"), {});
        // The counts come from the built mesh, so two requests that the engine clamps to the same
        // number of cells write the same counts. The remaining parameters go in as text, as they
        // stand in the node.
        pass.text +=
            fmt::format("|warp{}x{}|{}|{}|{}|{}|{}", mesh.cols, mesh.rows,
                        node_text_param(node, "cols_u"), node_text_param(node, "rows_v"),
                        node_text_param(node, "mesh"), node_text_param(node, "lattice"), edges);
    } else {
        pass.text += fmt::format("|shapes|{}|{}", node_text_param(node, "shapes"), edges);
    }
    // The warp as the engine reads it, so an aligned raster meets the node's own pixels.
    if (auto warped = render_alone(pass.raster, node, "planted_geometry", "geometry"))
        pass.raster = std::move(*warped);
    pass.resampled = true;
}

// Lens correction straight into a turned or stretched crop with no flip or quarter turn: both
// steps in one pass. False (nothing done) for anything else.
bool fused_lens_and_crop(KeyPass& pass, const UiNode& lens, const UiNode& next,
                         const std::unordered_set<std::string>& skip) {
    if (next.type != kCropRotate || skip.contains(next.id)) return false;
    const CropRead crop = read_crop(next);
    // The cheap conditions come first, because lens_then_turned_crop makes the pixels. With a
    // straight crop the separate steps are needed anyway, as they can cut against the frame's
    // reference size.
    if (crop.angle == 0.0f && crop.aspect == 0.0f) return false;
    if (crop_turn_param(next) != 0 || flip_param(next, "flip_h") || flip_param(next, "flip_v"))
        return false;
    auto made = lens_then_turned_crop(pass.raster, lens, crop);
    if (!made) return false;
    // The text and frame the two steps would leave.
    pass.text += "|lens|";
    pass.text += json::to_json_text(dng_warp_params(lens).params);
    pass.raster = std::move(*made);
    if (pass.frame) pass.frame = crop_frame(*pass.frame, crop.rect);
    // Must match what lens_step and crop_step write, character for character. Otherwise the same
    // geometry would get a different stamp depending on which path made it.
    pass.text += fmt::format("|{}|{}|{}|{}|{}|{}", fixed_float_text(crop.angle),
                             fixed_float_text(crop.aspect), fixed_float_text(crop.rect.x),
                             fixed_float_text(crop.rect.y), fixed_float_text(crop.rect.w),
                             fixed_float_text(crop.rect.h));
    pass.resampled = true;
    return true;
}

void align_key(std::span<const UiNode* const> nodes, engine::RegisteredSource& entry,
               std::optional<PlantFrame> frame, const std::unordered_set<std::string>& skip) {
    // The reservation covers the larger side of raster and frame separately, because a crop may
    // work at the frame's size. A 500 x 500 raster under a 2000 x 1300 frame reserves for 2000 x
    // 1300.
    std::uint64_t width = entry.image ? entry.image->width : 0;
    std::uint64_t height = entry.image ? entry.image->height : 0;
    if (frame) {
        width = std::max(width, frame->width);
        height = std::max(height, frame->height);
    }
    auto bytes = engine::buffer_byte_size(width, height, 4, 12);
    if (!bytes) throw bytes.error();
    // Taken once and held until the function returns, so it spans every step. A refusal is thrown
    // before the entry is changed.
    auto scope = engine::reserve_memory_scoped(*bytes, kPlantedRasterLabel);
    if (!scope) throw scope.error();

    // The text opens with the old stamp and the starting frame, so two different rasters under the
    // same geometry, or one raster under two frames, get different texts.
    KeyPass pass{entry.image, frame, false,
                 fmt::format("{}|geom|frame {}", entry.stamp, frame_text(frame))};
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const UiNode* node = nodes[n];
        const bool skipped = skip.contains(node->id);
        // Crops are tested before the skip, because a skipped crop still has to move the frame.
        // The other types leave the frame alone and can simply be passed over.
        if (node->type == kCropRotate) {
            crop_step(pass, *node, skipped);
        } else if (skipped) {
            continue;
        } else if (node->type == kLensCorrect) {
            if (n + 1 < nodes.size() && fused_lens_and_crop(pass, *node, *nodes[n + 1], skip)) {
                // The fused pass has dealt with the following crop as well, so the index moves on
                // once more; otherwise the raster would be cropped twice.
                ++n;
                continue;
            }
            lens_step(pass, *node);
        } else if (node->type == kGridWarp || node->type == kShapeWarp) {
            warp_step(pass, *node);
        }
    }
    // An unchanged pointer leaves the entry whole, stamp included, so results already held under
    // the old stamp can still be found.
    if (pass.raster == entry.image) return;
    entry.image = std::move(pass.raster);
    entry.stamp = base::fnv1a64(pass.text);
    if (pass.resampled) entry.measured = false;
    g_geometry_renders.fetch_add(1, std::memory_order_relaxed);
}

std::vector<const UiNode*> geometry_above(const UiGraphWire& graph, std::string_view node_id) {
    // The index ends with this function while the returned node pointers are used after it, so the
    // graph must outlive them and stay unchanged.
    const UiGraphIndex index(graph);
    return geometry_nodes_above(index, graph::engine_node_registry(), node_id);
}

std::uint64_t result_floats(const engine::RegisteredSource& result) {
    if (!result.image) return 0;
    std::uint64_t floats = 0;
    // A size too large to count is reported as the largest value, which planted_geometry_store
    // then refuses as over its limit instead of seeing a small wrapped number.
    if (__builtin_mul_overflow(result.image->width, result.image->height, &floats) ||
        __builtin_mul_overflow(floats, 4ull, &floats)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return floats;
}

}  // namespace

std::string_view planted_key_node(std::string_view key) {
    // "n7@depth" gives "n7". A key without "@" is returned whole, since find then yields npos and
    // substr takes everything.
    return key.substr(0, key.find('@'));
}

void render_geometry_nodes(const UiGraphWire& graph, SourceValueMap& planted,
                           std::span<const std::string> keys, std::optional<PlantFrame> frame,
                           const std::unordered_set<std::string>& skip) {
    for (const std::string& key : keys) {
        if (planted.empty()) return;
        const auto found = planted.find(key);
        if (found == planted.end()) continue;
        const auto nodes = geometry_above(graph, planted_key_node(key));
        if (nodes.empty()) continue;
        // The work is done on a copy, so a memory refusal thrown by align_key leaves this key's
        // planted entry as it was. Keys handled before it keep their new rasters.
        engine::RegisteredSource entry = found->second;
        align_key(nodes, entry, frame, skip);
        found->second = std::move(entry);
    }
}

std::uint64_t planted_geometry_renders() {
    return g_geometry_renders.load(std::memory_order_relaxed);
}

std::string planted_geometry_key(std::span<const UiNode* const> nodes,
                                 std::optional<PlantFrame> frame) {
    // Each node contributes its type and parameters, not its id, so renaming a node or rebuilding
    // the same chain still finds the cached result.
    json::JsonValue::Array list;
    list.reserve(nodes.size());
    for (const UiNode* node : nodes) {
        json::JsonValue::Array pair;
        pair.push_back(json_text(node->type));
        pair.push_back(node->params);
        list.push_back(json::JsonValue{std::move(pair)});
    }
    return json::to_json_text(json::JsonValue{std::move(list)}) + "|frame " + frame_text(frame);
}

std::optional<engine::RegisteredSource> planted_geometry_lookup(PlantedGeometryCache& cache,
                                                                std::string_view key,
                                                                std::uint64_t origin_stamp,
                                                                const SharedImage& source) {
    const auto hit = std::ranges::find_if(cache, [&](const PlantedGeometryEntry& entry) {
        if (entry.origin_stamp != origin_stamp || entry.key != key) return false;
        // The source is held weakly. Locking it before comparing makes sure the address belongs to
        // the same living picture and not to a new one allocated in its place.
        const SharedImage alive = entry.source.lock();
        return alive && alive == source;
    });
    if (hit == cache.end()) return std::nullopt;
    // A hit moves to the back, which keeps the list in order of last use; planted_geometry_store
    // evicts from the front.
    PlantedGeometryEntry moved = std::move(*hit);
    cache.erase(hit);
    cache.push_back(std::move(moved));
    return cache.back().result;
}

void planted_geometry_store(PlantedGeometryCache& cache, PlantedGeometryEntry entry) {
    const std::uint64_t floats = result_floats(entry.result);
    // Three kinds of result are not kept: one without a picture, one that is still the source
    // itself, and one above the size limit for a single entry.
    const SharedImage source = entry.source.lock();
    if (!entry.result.image || entry.result.image == source || floats > kPlantedGeometryMaxFloats)
        return;
    // Entries whose source is gone can no longer be hit, so they go first, before any usable entry
    // is evicted for room.
    std::erase_if(cache, [](const PlantedGeometryEntry& held) { return held.source.expired(); });
    // The total starts with the new entry, so the limit holds after it is added. A float takes 4
    // bytes: a new result of 10 million floats beside two held ones of the same size counts as 120
    // million bytes.
    const auto held_floats = [&] {
        std::uint64_t total = floats;
        for (const PlantedGeometryEntry& held : cache) total += result_floats(held.result);
        return total;
    };
    while (!cache.empty() &&
           (cache.size() >= kPlantedGeometryEntries || 4 * held_floats() > kPlantedGeometryBytes))
        cache.erase(cache.begin());
    cache.push_back(std::move(entry));
}

PlantedGeometrySection session_planted_geometry(const AppHooks& app) {
    // The returned section keeps a reference to app, so app must outlive it. It answers false when
    // the session could not be had, and the body may then not have run.
    return [&app](const std::function<void(PlantedGeometryCache&)>& body) {
        return with_session(app, [&](Session& session) { body(session.planted_geometry); })
            .has_value();
    };
}

void align_planted_rasters(const UiGraphWire& graph, SourceValueMap& planted,
                           std::span<const std::string> keys, const PlantedGeometrySection& cache,
                           std::optional<PlantFrame> frame,
                           const std::unordered_set<std::string>& excluded) {
    for (const std::string& key : keys) {
        const auto found = planted.find(key);
        if (found == planted.end()) continue;
        const auto nodes = geometry_above(graph, planted_key_node(key));
        std::vector<const UiNode*> applied = nodes;
        // The reduced list decides whether there is work and forms the key. align_key still
        // receives the full list, because an excluded crop has to move the frame.
        std::erase_if(applied, [&](const UiNode* node) { return excluded.contains(node->id); });
        if (applied.empty()) continue;
        const std::string geometry = planted_geometry_key(applied, frame);
        // Source and stamp are saved before the entry is replaced: they identify the raw raster,
        // which is what the next lookup will ask for.
        const SharedImage source = found->second.image;
        const std::uint64_t stamp = found->second.stamp;
        std::optional<engine::RegisteredSource> hit;
        // The cache is entered twice, once to look and once to store, and the raster is made
        // between the two so that the session is not held meanwhile. An empty cache function
        // simply means making it every time.
        if (cache) {
            cache([&](PlantedGeometryCache& held) {
                hit = planted_geometry_lookup(held, geometry, stamp, source);
            });
        }
        if (hit) {
            found->second = std::move(*hit);
            continue;
        }
        engine::RegisteredSource entry = found->second;
        align_key(nodes, entry, frame, excluded);
        found->second = entry;
        // An entry that came back unchanged is not stored, since it would only hold the source
        // under another name.
        if (!cache || entry.image == source) continue;
        PlantedGeometryEntry stored{geometry, std::move(entry), source, stamp};
        cache([&](PlantedGeometryCache& held) { planted_geometry_store(held, std::move(stored)); });
    }
}

std::expected<void, std::string> align_planted_sources(
    const AppHooks& app, const UiGraphWire& graph, SourceValueMap& planted,
    std::optional<PlantFrame> frame, const std::unordered_set<std::string>& earlier,
    const PlantedDepth& depth) {
    std::vector<std::string> keys;
    std::vector<std::string> depth_keys;
    keys.reserve(planted.size());
    for (const auto& [key, entry] : planted) {
        // Keys listed in earlier keep the raster they have; sending one through again would apply
        // its geometry a second time.
        if (earlier.contains(key)) continue;
        (depth.is_depth && depth.is_depth(key) ? depth_keys : keys).push_back(key);
    }
    // Sorting gives a fixed order whatever order the map yields, so which results are cached last,
    // and so evicted last, does not vary from run to run.
    std::ranges::sort(keys);
    std::ranges::sort(depth_keys);
    try {
        const PlantedGeometrySection section = session_planted_geometry(app);
        align_planted_rasters(graph, planted, keys, section, frame, {});
        if (!depth_keys.empty()) {
            // Asked for only when there are depth rasters. The geometry named here was already in
            // the picture the depth was made from, so applying it again would shift the plane.
            const std::unordered_set<std::string> seen =
                depth.seen_geometry ? depth.seen_geometry() : std::unordered_set<std::string>{};
            align_planted_rasters(graph, planted, depth_keys, section, frame, seen);
        }
    } catch (const engine::MemoryError& refusal) {
        // Rasters are replaced one by one in the caller's map, so those aligned before the refusal
        // stay aligned; the map is not rolled back.
        return std::unexpected(refusal.message());
    }
    return {};
}

std::optional<PlantFrame> planted_frame(const UiGraphWire& graph, const SourceValueMap& planted) {
    const auto first = std::ranges::find_if(
        graph.nodes, [](const UiNode& node) { return node.type == kImageSource; });
    // Only the first image source in the node list counts. When it has no planted picture the
    // frame is unknown, even if a later source has one.
    if (first == graph.nodes.end()) return std::nullopt;
    const engine::RegisteredSource* entry = engine::find_source(planted, first->id);
    if (entry == nullptr || !entry->image) return std::nullopt;
    return PlantFrame{entry->image->width, entry->image->height};
}

// ---- planes back onto the full frame ----

namespace {

struct CropStep {
    bool flip_h = false;
    bool flip_v = false;
    // Clockwise quarter turns as crop_rotate_geometry applies them, 0 for none; an odd number
    // swaps width and height.
    std::uint8_t turn = 0;
    engine::CropRect rect;
};

float bilinear(std::span<const float> grid, std::uint64_t stride, std::uint64_t width,
               std::uint64_t height, float sx, float sy) {
    // Positions beyond the border take the border's value. With width 4, 2.25 mixes columns 2 and
    // 3 by a quarter, while 3.6 is held to 3 and reads column 3 twice. Width and height must be at
    // least 1.
    sx = std::min(std::max(sx, 0.0f), static_cast<float>(width - 1));
    sy = std::min(std::max(sy, 0.0f), static_cast<float>(height - 1));
    const auto x0 = static_cast<std::uint64_t>(std::floor(sx));
    const auto y0 = static_cast<std::uint64_t>(std::floor(sy));
    const std::uint64_t x1 = std::min(x0 + 1, width - 1);
    const std::uint64_t y1 = std::min(y0 + 1, height - 1);
    const float fx = sx - static_cast<float>(x0);
    const float fy = sy - static_cast<float>(y0);
    // The stride lets one function read both a plain plane (1) and the red channel of an RGBA
    // picture (4).
    const auto g = [&](std::uint64_t x, std::uint64_t y) { return grid[(y * width + x) * stride]; };
    const float top = g(x0, y0) + (g(x1, y0) - g(x0, y0)) * fx;
    const float bottom = g(x0, y1) + (g(x1, y1) - g(x0, y1)) * fx;
    return top + (bottom - top) * fy;
}

// The crop steps above the node, or the refusal.
std::expected<std::vector<CropStep>, std::string> crop_steps_above(const UiGraphWire& graph,
                                                                   std::string_view node_id) {
    std::vector<CropStep> steps;
    for (const UiNode* node : geometry_above(graph, node_id)) {
        if (node->type == kCropRotate) {
            const CropRead crop = read_crop(*node);
            // The walk in crop_rotate_geometry handles flips, quarter turns and rectangles only,
            // so a rotated or stretched crop is refused instead of being placed wrongly.
            if (crop.angle != 0.0f || crop.aspect != 0.0f)
                return std::unexpected(std::string(kUnsupportedGeometryText));
            steps.push_back(CropStep{flip_param(*node, "flip_h"), flip_param(*node, "flip_v"),
                                     static_cast<std::uint8_t>(crop_turn_param(*node)), crop.rect});
        } else if (node->type == kLensCorrect) {
            // Whether a lens node moves anything is found by rendering a tiny picture:
            // render_lens_geometry hands back the very same pointer when there is no warped
            // result, and any other pointer is refused.
            auto probe = std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(8, 8));
            if (render_lens_geometry(probe, *node) != probe)
                return std::unexpected(std::string(kUnsupportedGeometryText));
        } else {
            return std::unexpected(std::string(kUnsupportedGeometryText));
        }
    }
    return steps;
}

}  // namespace

std::expected<std::vector<float>, std::string> crop_rotate_geometry(
    const UiGraphWire& graph, std::string_view node_id, std::span<const float> plane,
    std::uint64_t plane_w, std::uint64_t plane_h, std::uint64_t frame_w, std::uint64_t frame_h,
    const SharedImage& fallback) {
    std::vector<CropStep> steps;
    try {
        auto read = crop_steps_above(graph, node_id);
        if (!read) return std::unexpected(std::move(read.error()));
        steps = std::move(*read);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    // With no crop and equal sizes the plane already fits and is copied. With no crop but another
    // size it goes on below, where the walk amounts to a plain resize.
    if (steps.empty() && plane_w == frame_w && plane_h == frame_h)
        return std::vector<float>(plane.begin(), plane.end());
    // Runs all steps once on sizes alone to learn the final cropped size in photograph pixels,
    // which the plane stretches over. With a 6000 x 4000 frame and one quarter turn, the rectangle
    // is taken on 4000 x 6000.
    std::uint64_t cw = frame_w;
    std::uint64_t ch = frame_h;
    for (const CropStep& step : steps) {
        const bool odd = step.turn % 2 == 1;
        const CropRect r = crop_rect_pixels(odd ? ch : cw, odd ? cw : ch, step.rect.x, step.rect.y,
                                            step.rect.w, step.rect.h);
        cw = r.width;
        ch = r.height;
    }
    auto bytes = engine::buffer_byte_size(frame_w, frame_h, 1, sizeof(float));
    if (!bytes) return std::unexpected(bytes.error().message());
    auto held = engine::reserve_memory_scoped(*bytes, kFullFramePlaneLabel);
    if (!held) return std::unexpected(held.error().message());
    std::vector<float> out(static_cast<std::size_t>(frame_w * frame_h), 0.0f);
    std::uint64_t plane_values = 0;
    // A plane shorter than its stated size, or a size that overflows, counts as no plane, so
    // bilinear cannot read past its end; the pixels inside the crop then stay 0.
    const bool has_plane = plane_w > 0 && plane_h > 0 &&
                           !__builtin_mul_overflow(plane_w, plane_h, &plane_values) &&
                           plane.size() >= plane_values;
    const engine::RgbaImage* back =
        fallback && fallback->width > 0 && fallback->height > 0 ? fallback.get() : nullptr;
    // Each full-frame pixel is carried forward through the steps to find its place in the plane,
    // so every output pixel gets exactly one value and no holes can appear. Rows write to separate
    // parts of the output.
    engine::parallel_for_each_row(frame_h, [&](std::uint64_t y) {
        for (std::uint64_t x = 0; x < frame_w; ++x) {
            float u = static_cast<float>(x) + 0.5f;
            float v = static_cast<float>(y) + 0.5f;
            float fw = static_cast<float>(frame_w);
            float fh = static_cast<float>(frame_h);
            bool inside = true;
            for (const CropStep& step : steps) {
                if (step.flip_h) u = fw - u;
                if (step.flip_v) v = fh - v;
                switch (step.turn) {
                    case 1:
                        // On a 600 x 400 frame, (10.5, 20.5) becomes (400 - 20.5, 10.5) = (379.5,
                        // 10.5) in a 400 x 600 frame. The point uses the old sides, so the swap
                        // has to follow it.
                        std::tie(u, v) = std::pair{fh - v, u};
                        std::swap(fw, fh);
                        break;
                    case 2:
                        std::tie(u, v) = std::pair{fw - u, fh - v};
                        break;
                    case 3:
                        // The opposite quarter turn: on 600 x 400, (10.5, 20.5) becomes (20.5, 600
                        // - 10.5) = (20.5, 589.5).
                        std::tie(u, v) = std::pair{v, fw - u};
                        std::swap(fw, fh);
                        break;
                    default:
                        break;
                }
                // The sides were already swapped by the turn, so no odd case is needed here. Using
                // the same function as the size pass keeps the rounding of both equal.
                const CropRect r =
                    crop_rect_pixels(static_cast<std::uint64_t>(fw), static_cast<std::uint64_t>(fh),
                                     step.rect.x, step.rect.y, step.rect.w, step.rect.h);
                u -= static_cast<float>(r.x);
                v -= static_cast<float>(r.y);
                // A point cropped away at one step cannot come back at a later one, so the walk
                // stops and the pixel is marked as outside.
                if (u < 0.0f || u > static_cast<float>(r.width) || v < 0.0f ||
                    v > static_cast<float>(r.height)) {
                    inside = false;
                    break;
                }
                fw = static_cast<float>(r.width);
                fh = static_cast<float>(r.height);
            }
            float value = 0.0f;
            if (inside && has_plane) {
                // Scales from cropped photograph pixels to plane columns. With cw 3000 and a plane
                // 1000 wide, u = 1500 gives 1500 * 1000 / 3000 - 0.5 = 499.5, halfway between
                // columns 499 and 500.
                value = bilinear(plane, 1, plane_w, plane_h,
                                 u * static_cast<float>(plane_w) / static_cast<float>(cw) - 0.5f,
                                 v * static_cast<float>(plane_h) / static_cast<float>(ch) - 0.5f);
            } else if (!inside && back != nullptr) {
                // Cropped-away pixels take the fallback's red channel, read at the pixel's place
                // in the uncropped frame; without a fallback they stay 0.
                const std::span<const float> red(back->data.data(), back->data.size());
                value = bilinear(red, 4, back->width, back->height,
                                 (static_cast<float>(x) + 0.5f) * static_cast<float>(back->width) /
                                         static_cast<float>(frame_w) -
                                     0.5f,
                                 (static_cast<float>(y) + 0.5f) * static_cast<float>(back->height) /
                                         static_cast<float>(frame_h) -
                                     0.5f);
            }
            out[y * frame_w + x] = value;
        }
    });
    return out;
}

SharedImage apply_upstream_geometry(const UiGraphWire& graph, std::string_view node_id,
                                    const std::unordered_set<std::string>& skip,
                                    const SharedImage& image) {
    auto nodes = geometry_above(graph, node_id);
    std::erase_if(nodes, [&](const UiNode* node) { return skip.contains(node->id); });
    // When nothing is left to apply the same pointer comes back, so a caller can tell by comparing
    // pointers that no work was done.
    if (nodes.empty()) return image;
    SourceValueMap table;
    const std::string key(node_id);
    table[key] = engine::RegisteredSource{image, 0, false};
    // No frame is passed, so crops apply their fractions to the image itself. A memory refusal is
    // thrown to the caller.
    render_geometry_nodes(graph, table, std::span(&key, 1), std::nullopt, skip);
    return table.at(key).image;
}

// ---- the depth model's input ----

std::unordered_set<std::string> depth_geometry_to_bypass(const UiGraphWire& graph) {
    const auto depth = std::ranges::find_if(
        graph.nodes, [](const UiNode& node) { return node.enabled && node.type == kDepthMap; });
    if (depth == graph.nodes.end()) return {};
    std::unordered_set<std::string> ids;
    for (const UiNode* node : geometry_above(graph, depth->id)) {
        // One warp among the nodes empties the whole answer: the geometry is bypassed completely
        // or not at all, so crops and lenses below or above a warp stay too.
        if (node->type == kGridWarp || node->type == kShapeWarp) return {};
        ids.insert(node->id);
    }
    return ids;
}

UiGraphWire graph_without_depth_geometry(const UiGraphWire& graph) {
    const std::unordered_set<std::string> bypass = depth_geometry_to_bypass(graph);
    if (bypass.empty()) return graph;
    UiGraphWire out;
    out.graph_id = graph.graph_id;
    for (const UiNode& node : graph.nodes)
        if (!bypass.contains(node.id)) out.nodes.push_back(node);
    // Indexed from the original graph, because the walk below needs the wires into the removed
    // nodes, which the new graph does not hold.
    const UiGraphIndex index(graph);
    for (const UiConnection& wire : graph.connections) {
        if (bypass.contains(wire.to_node())) continue;
        UiConnection bridged = wire;
        std::unordered_set<std::string> seen;
        // Follows the wire back through removed nodes by their "in" port, so source, lens, crop,
        // depth map becomes source straight into depth map. The set of seen nodes ends the walk if
        // the wires form a loop.
        while (bypass.contains(bridged.from_node()) && seen.insert(bridged.from_node()).second) {
            const UiConnection* feed = index.first_into(bridged.from_node(), "in");
            if (feed == nullptr) break;
            bridged.from = feed->from;
        }
        out.connections.push_back(std::move(bridged));
    }
    return out;
}

// ---- one geometry node on its own ----

UiNode dng_warp_params(const UiNode& lens) {
    // The copy is built up from an empty object and marked enabled, so what is not copied below,
    // such as a lens setting that only changes brightness, has no part in the geometry.
    UiNode out{lens.id, lens.type, true, json::JsonValue{json::JsonValue::Object{}}};
    for (const std::string_view key : kDistortionParams) {
        if (const json::JsonValue* value = ui_param(lens.params, key))
            set_ui_param(out.params, key, *value);
    }
    const auto warp = engine::usable_dng_warp(node_text_param(lens, "dng_warp"));
    if (warp) {
        // A single-channel raster cannot follow a separate warp for each colour, so one plane
        // stands for all: the second of two or more, else the only one.
        const engine::WarpPlane chosen =
            warp->planes.size() >= 2 ? warp->planes[1] : warp->planes.front();
        const engine::DngWarp record{warp->cx, warp->cy, {chosen}};
        set_ui_param(out.params, "dng_warp", json_text(engine::dng_warp_json(record)));
    }
    return out;
}

SharedImage render_lens_geometry(const SharedImage& picture, const UiNode& lens) {
    auto warped = render_alone(picture, dng_warp_params(lens), "lens_geometry", "lens");
    // A failed render gives the picture back unchanged, which callers recognise by its pointer; a
    // memory refusal passes through as an exception.
    return warped ? std::move(*warped) : picture;
}

std::expected<std::optional<std::pair<float, float>>, std::string> trace_geometry_point(
    const UiNode& node, std::uint64_t width, std::uint64_t height, double x, double y) {
    auto bytes = engine::buffer_byte_size(width, height, 4, 12);
    if (!bytes) return std::unexpected(bytes.error().message());
    auto held = engine::reserve_memory_scoped(*bytes, kTraceLabel);
    if (!held) return std::unexpected(held.error().message());
    try {
        engine::RgbaImage coords = engine::RgbaImage::create(width, height);
        // A side of 1 is counted as 2, which avoids dividing by zero; its single column or row
        // gets coordinate 0.
        const float across = static_cast<float>(std::max<std::uint64_t>(width, 2) - 1);
        const float down = static_cast<float>(std::max<std::uint64_t>(height, 2) - 1);
        engine::parallel_for_each_row(height, [&](std::uint64_t r) {
            float* row = coords.data.data() + r * width * 4;
            for (std::uint64_t c = 0; c < width; ++c) {
                // Red and green hold the pixel's own normalised position, so after the warp the
                // colour at the output point tells where it came from. With width 5, column 2
                // holds 2 / 4 = 0.5.
                row[c * 4 + 0] = static_cast<float>(c) / across;
                row[c * 4 + 1] = static_cast<float>(r) / down;
                row[c * 4 + 2] = 0.0f;
                row[c * 4 + 3] = 1.0f;
            }
        });
        // A lens node is cut down to its geometry, since any change it made to colour would be
        // read as a change of position.
        const UiNode geometry = node.type == kLensCorrect ? dng_warp_params(node) : node;
        auto shared = std::make_shared<const engine::RgbaImage>(std::move(coords));
        const auto traced = render_alone(shared, geometry, "trace_coordinates", "geometry");
        if (!traced) return std::optional<std::pair<float, float>>();
        const engine::RgbaImage& out = **traced;
        if (out.width == 0 || out.height == 0) return std::optional<std::pair<float, float>>();
        const auto at = [](double f, std::uint64_t side) {
            const double clamped = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
            // Truncates to a whole pixel: on a side of 101, 0.5 picks 50 and 1.0 picks 100. NaN
            // picks 0, as converting it to an integer would be undefined.
            return static_cast<std::uint64_t>(clamped * static_cast<double>(side - 1));
        };
        const float* pixel =
            out.data.data() + (at(y, out.height) * out.width + at(x, out.width)) * 4;
        // Every input pixel had alpha 1, so an alpha of 0 marks a place drawn from outside the
        // input. Written as a negated comparison, the test turns away a NaN alpha as well.
        if (!(pixel[3] > 0.0f) || !std::isfinite(pixel[0]) || !std::isfinite(pixel[1]))
            return std::optional<std::pair<float, float>>();
        return std::optional<std::pair<float, float>>(std::pair{pixel[0], pixel[1]});
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

}  // namespace tervix::app
