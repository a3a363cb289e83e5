/*
 * Refines a selection's matte band by band, each band building on the one before. The loop in
 * compute_full_matte takes its coarse matte either from a render of the selection's regions or
 * from the plane the previous band left in the slots, then hands it to one of two refiners. Both
 * refiners find a window, crop the photograph, the coarse matte and a guide plane to it, run the
 * tiled model and paste the result back. The slots carry the frame size, the 8-bit feed, the model
 * and the last matte between bands, so the first band has to render its regions before anything
 * reads them. Cancellation travels up as an empty result and failures as text.
 */
#include "app/fullmatte/compute.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "app/fullmatte/strokes.h"
#include "app/lib/frame/export_progress.h"
#include "app/lib/frame/names.h"
#include "app/lib/frame/progress.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/probe_source.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/readers/smart_rasters.h"
#include "app/lib/vision/depth_commands.h"
#include "app/lib/vision/selection_commands.h"
#include "app/lib/readers/smart_rasters.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "engine/field_kernels.h"
#include "engine/memory.h"
#include "fmt/format.h"
#include "io/decode.h"
#include "vision/catalog.h"
#include "vision/refine_tiles.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// The window of a row-major picture of `channels` values a pixel and `row` pixels a row.
template <class T>
std::vector<T> crop_rows(std::span<const T> values, std::uint64_t row, std::uint64_t channels,
                         const MatteWindow& window) {
    // Nothing is checked against the size of the picture, so the window must lie inside it;
    // matte_window_around clips its boxes to the frame for this reason. With 10 pixels a row, 3
    // channels and a window at x 2, y 1 that is 4 wide, the first copy starts at value (1 * 10 +
    // 2) * 3 = 36 and takes 12 values.
    const std::uint64_t span = window.width * channels;
    std::vector<T> out(span * window.height);
    for (std::uint64_t y = 0; y < window.height; ++y) {
        const auto from = values.begin() +
                          static_cast<std::ptrdiff_t>(((window.y + y) * row + window.x) * channels);
        std::copy(from, from + static_cast<std::ptrdiff_t>(span),
                  out.begin() + static_cast<std::ptrdiff_t>(y * span));
    }
    return out;
}

}  // namespace

std::vector<float> crop_plane(std::span<const float> plane, std::uint64_t row,
                              const MatteWindow& window) {
    return crop_rows(plane, row, 1, window);
}

std::vector<std::uint8_t> crop_rgb_bytes(std::span<const std::uint8_t> bytes, std::uint64_t row,
                                         const MatteWindow& window) {
    return crop_rows(bytes, row, 3, window);
}

std::uint32_t matte_cleanup_radius(std::uint64_t width, std::uint64_t height) {
    // The radius grows with the photograph but never drops below 4. A 6000 x 4000 frame gives 4 *
    // 2.93 = 11.7, so 12, while a 1500 pixel frame stays at 4.
    const float longer = static_cast<float>(std::max(width, height));
    return static_cast<std::uint32_t>(std::round(4.0f * std::max(1.0f, longer / 2048.0f)));
}

std::uint64_t stroke_window_margin(float band_width, std::uint32_t cleanup_radius) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t margin = saturating_index(std::ceil(band_width));
    const std::uint64_t rest = std::uint64_t{cleanup_radius} + kFullMatteWindowMargin;
    // The comparison comes before the addition because an unsigned sum would wrap round to a small
    // margin. A band width of 37.2 with radius 12 gives 38 + 12 + 128 = 178.
    return margin > kMost - rest ? kMost : margin + rest;
}

std::string matte_band_suffix(std::size_t band, std::size_t bands) {
    if (bands <= 1) return {};
    return fmt::format(" (part {} of {})", band + 1, bands);
}

std::string matte_tile_message(std::string_view suffix, std::uint64_t done, std::uint64_t total) {
    // The count names the tile being worked on, so it is one ahead of the finished ones and is
    // held at the total once all are done: 0 of 12 done reads "tile 1 of 12", and 12 of 12 done
    // still reads "tile 12 of 12".
    return fmt::format("Refining the matte at full resolution{}: tile {} of {}", suffix,
                       std::min(done + 1, std::max<std::uint64_t>(total, 1)), total);
}

void apply_band_contrast(std::span<float> matte, std::span<const float> coarse,
                         std::uint32_t contrast) {
    // The contrast is a percentage, and values above 100 count as 100. Half of it is cut from each
    // end of the range and the rest is stretched back to 0..1. At 40 the cut is 0.2, so 0.35
    // becomes (0.35 - 0.2) / 0.6 = 0.25 and 0.9 clamps to 1.
    const float c = std::min(1.0f, static_cast<float>(contrast) / 100.0f);
    const float m = c / 2.0f;
    if (c < 0.0001f) return;
    const std::size_t n = std::min(matte.size(), coarse.size());
    for (std::size_t j = 0; j < n; ++j) {
        // Pixels the model left alone keep their coarse value, so the contrast does not harden
        // soft edges outside the refined area. The negated comparison also skips a pixel whose
        // difference is NaN.
        if (!(std::abs(matte[j] - coarse[j]) > 0.000001f)) continue;
        // At full contrast the remaining range is zero wide and the stretch would divide by zero,
        // so the matte becomes a hard threshold at 0.5.
        if (1.0f - 2.0f * m < 0.0001f) {
            matte[j] = matte[j] >= 0.5f ? 1.0f : 0.0f;
        } else {
            matte[j] = std::clamp((matte[j] - m) / (1.0f - 2.0f * m), 0.0f, 1.0f);
        }
    }
}

std::vector<std::uint8_t> dilated_changes(std::span<const float> a, std::span<const float> b,
                                          std::uint64_t width, std::uint64_t height) {
    // Two steps of an 8-bit scale, about 0.0078, so rounding in a stored 8-bit matte does not
    // count as a change: 0.50 against 0.51 is flagged, 0.50 against 0.505 is not.
    constexpr float kChanged = 2.0f / 255.0f;
    constexpr std::uint64_t kReach = 3;
    const std::uint64_t n = width * height;
    std::vector<std::uint8_t> changed(n, 0);
    // A plane shorter than the frame is not read past its end; the pixels it lacks count as
    // unchanged.
    const std::uint64_t m = std::min<std::uint64_t>({n, a.size(), b.size()});
    for (std::uint64_t j = 0; j < m; ++j) changed[j] = std::abs(a[j] - b[j]) > kChanged ? 1 : 0;
    // Along rows, then along columns: a 7 x 7 square clipped at the edges.
    std::vector<std::uint8_t> rows(n, 0);
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* in = changed.data() + y * width;
        std::uint8_t* out = rows.data() + y * width;
        for (std::uint64_t x = 0; x < width; ++x) {
            if (!in[x]) continue;
            // The comparison keeps the unsigned subtraction from wrapping at the left edge: in a
            // row of 100 pixels, a mark at x 2 fills 0 to 5.
            const std::uint64_t lo = x > kReach ? x - kReach : 0;
            const std::uint64_t hi = std::min(x + kReach, width - 1);
            std::fill(out + lo, out + hi + 1, std::uint8_t{1});
        }
    }
    // The second pass reads the finished row pass and writes to a plane of its own. Written in
    // place, a mark just spread downwards would be met again on the next row and spread further,
    // down to the bottom edge.
    std::vector<std::uint8_t> out(n, 0);
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* in = rows.data() + y * width;
        for (std::uint64_t x = 0; x < width; ++x) {
            if (!in[x]) continue;
            const std::uint64_t lo = y > kReach ? y - kReach : 0;
            const std::uint64_t hi = std::min(y + kReach, height - 1);
            for (std::uint64_t yy = lo; yy <= hi; ++yy) out[yy * width + x] = 1;
        }
    }
    return out;
}

std::vector<std::uint8_t> srgb_rgb_bytes(const engine::RgbaImage& image) {
    const std::uint64_t n = image.width * image.height;
    std::vector<std::uint8_t> out(n * 3);
    const float* p = image.data.data();
    for (std::uint64_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Negative values are raised to 0 before encoding, and values above 1 are capped
            // afterwards, so highlights brighter than white become 255 instead of overflowing the
            // byte.
            const float v = std::max(p[i * 4 + c], 0.0f);
            const float e = engine::srgb_encode_open(v);
            out[i * 3 + c] = static_cast<std::uint8_t>(
                std::clamp(std::round(std::min(e, 1.0f) * 255.0f), 0.0f, 255.0f));
        }
    }
    return out;
}

namespace {

using MatteResult = std::expected<std::optional<std::vector<float>>, std::string>;

// The first band of a baked chain names the chain's base matte, while later bands carry id 0,
// because their input is the plane handed over from the band before. A job that is not baked gets
// no id.
std::string baked_matte_text(const FullMatteJob& job, std::size_t band) {
    if (!job.baked) return {};
    return "baked:" + hex16(band == 0 ? job.base_id : 0);
}

// The first channel of every pixel.
std::vector<float> red_values(const engine::RgbaImage& image) {
    std::vector<float> out(image.width * image.height);
    const float* p = image.data.data();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = p[i * 4];
    return out;
}

// The selection's regions at full resolution (band `i`), rendering the feed into the slots the
// first time.
std::expected<std::vector<float>, std::string> regions_at_full_size(const FullMatteJob& job,
                                                                    const MatteBand& band,
                                                                    std::size_t i,
                                                                    FullMatteSlots& slots) {
    // The edits go to a copy because the job's graph is shared by all bands. Strokes are removed
    // and the edge settings are zeroed so that the render shows the plain regions: the strokes
    // come back later as the guide for the model, and a feather or an inversion left in would be
    // baked into the coarse matte.
    UiGraphWire copy = *job.graph;
    auto node = std::ranges::find(copy.nodes, job.selection_id, &UiNode::id);
    if (node != copy.nodes.end()) {
        json::JsonValue& p = node->params;
        set_ui_param(p, "strokes", json_text("[]"));
        set_ui_param(p, "regions", json_text(band.regions));
        set_ui_param(p, "matte_id", json_text(baked_matte_text(job, i)));
        for (const char* key : {"feather", "grow", "smooth", "ramp"}) {
            set_ui_param(p, key, json_float(0.0));
        }
        set_ui_param(p, "invert", json_bool(false));
        set_ui_param(p, "antialias", json_bool(true));
    }
    auto probe = probe_source_for_picture(*job.app, copy, job.image_id, job.photograph, true, true);
    if (!probe) return std::unexpected(std::move(probe.error()));
    // The keys are noted before the next call adds more, since it must be able to tell the sources
    // that are already aligned from the ones it plants itself.
    std::unordered_set<std::string> earlier;
    for (const auto& [key, entry] : probe->sources) earlier.insert(key);
    if (auto prepared = eval_source_for_full_matte(*job.app, copy, job.image_id, job.vision,
                                                   probe->sources, earlier);
        !prepared) {
        return std::unexpected(std::move(prepared.error()));
    }
    // The carried plane is still here only for a later band that starts from regions; for other
    // bands compute_full_matte has already moved it out. The frame size in the slots is known by
    // now, because an earlier band has run.
    if (job.baked && i > 0 && slots.carried) {
        // The band before, read by the selection as its baked raster.
        auto frame = engine::RgbaImage::try_create(slots.width, slots.height);
        if (!frame) return std::unexpected(frame.error().message());
        const std::vector<float>& carried = *slots.carried;
        const std::uint64_t n = std::min<std::uint64_t>(slots.width * slots.height, carried.size());
        float* out = frame->data.data();
        for (std::uint64_t j = 0; j < n; ++j) {
            out[j * 4 + 0] = carried[j];
            out[j * 4 + 1] = carried[j];
            out[j * 4 + 2] = carried[j];
            out[j * 4 + 3] = 1.0f;
        }
        // The band index is part of the stamp, so the pictures that successive bands register
        // under the same selection key carry different stamps, although one executor renders them
        // all.
        const std::uint64_t stamp =
            base::fnv1a64(fmt::format("fullmatte-stretch|{}|{}", hex16(job.matte_id), i));
        // Replaces whatever the preparation above stored under the selection's key, so this has to
        // follow it.
        probe->sources.insert_or_assign(
            job.selection_id,
            engine::RegisteredSource{std::make_shared<const engine::RgbaImage>(std::move(*frame)),
                                     stamp, false});
    }
    // The feed is rendered once and its size becomes the frame for the whole computation. Later
    // bands reuse the bytes, and everything below and in the refiners relies on the width and
    // height set here.
    if (!slots.photo_bytes) {
        auto feed = render_probe_node(*job.executor, *probe, job.feed_id);
        if (!feed) return std::unexpected(std::move(feed.error()));
        const auto* image = std::get_if<engine::SharedImage>(&*feed);
        if (image == nullptr || !*image) return std::unexpected(std::string(kFeedNotAnImageText));
        slots.width = (*image)->width;
        slots.height = (*image)->height;
        slots.photo_bytes = srgb_rgb_bytes(**image);
    }
    auto rendered = render_probe_node(*job.executor, *probe, job.selection_id);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    const std::uint64_t w = slots.width;
    const std::uint64_t h = slots.height;
    // The selection may render as a mask or as an image. A mask of the frame's size is returned as
    // it is; any other result is resized, so the caller can count on width x height values.
    if (const auto* mask = std::get_if<engine::SharedMask>(&*rendered); mask && *mask) {
        const engine::MaskPlane& plane = **mask;
        std::vector<float> values(plane.data.begin(), plane.data.end());
        if (plane.width == w && plane.height == h) return values;
        return vision::resize_plane(values, plane.width, plane.height, w, h);
    }
    const auto* image = std::get_if<engine::SharedImage>(&*rendered);
    if (image == nullptr || !*image) return std::unexpected(std::string(kFeedNotAnImageText));
    return vision::resize_plane(red_values(**image), (*image)->width, (*image)->height, w, h);
}

}  // namespace

std::expected<void, std::string> eval_source_for_full_matte(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const fs::path& vision, engine::SourceTable& table,
    const std::unordered_set<std::string>& earlier) {
    // The preparation reports a memory refusal by throwing, and it is turned into text here so
    // that callers deal with one kind of failure. The alignment comes second because it takes its
    // frame from the table that the preparation fills.
    try {
        prepare_vision_node_inputs(app, graph, image_id, vision, table,
                                   FullMatteSizing{kFullMatteSizingFull, {}});
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    return align_planted_sources(app, graph, table, planted_frame(graph, table), earlier,
                                 planted_depth(app, graph, image_id));
}

namespace {

vision::TileSettings tile_settings(const FullMatteJob& job, std::string suffix) {
    vision::TileSettings settings;
    // The callbacks hold their own copies of the token and the suffix, so they do not depend on
    // the job's strings; the hooks are held by pointer and must outlive the run.
    settings.progress = [app = job.app, token = job.token, suffix = std::move(suffix)](
                            std::uint64_t done, std::uint64_t total) {
        emit_progress_for_app(*app, "matte", token, done, total,
                              matte_tile_message(suffix, done, total));
    };
    settings.cancel_requested = [token = job.token] { return is_operation_canceled(token); };
    settings.tile = kFullMatteTileSide;
    settings.overlap = kFullMatteTileOverlap;
    return settings;
}

// Pastes the refined window into the matte.
void paste_window(std::vector<float>& matte, std::uint64_t row, const MatteWindow& window,
                  std::span<const float> refined) {
    // The whole window is overwritten, context margin included, and `refined` must hold
    // window.width values for each of its rows. Pixels outside the window are not touched.
    for (std::uint64_t y = 0; y < window.height; ++y) {
        std::copy(refined.begin() + static_cast<std::ptrdiff_t>(y * window.width),
                  refined.begin() + static_cast<std::ptrdiff_t>((y + 1) * window.width),
                  matte.begin() + static_cast<std::ptrdiff_t>((window.y + y) * row + window.x));
    }
}

// The outcome of one refinement run: nothing more to do, stopped, or the run's text.
using RunOutcome = std::expected<bool, std::string>;  // false: canceled

// Cancellation is separated from failure here, so that stopping a matte does not surface as an
// error text. The matte changes only after a successful run; on the other two paths it stays as it
// was.
RunOutcome take_run(vision::VisionResult<vision::TiledMatte> run, std::vector<float>& matte,
                    std::uint64_t row, const MatteWindow& window, FullMatteSlots& slots) {
    if (!run) {
        if (run.error().kind == vision::VisionErrorKind::Canceled) return false;
        return std::unexpected(run.error().text());
    }
    slots.tiles += run->tiles;
    paste_window(matte, row, window, run->matte.values);
    return true;
}

RunOutcome refine_strokes(const FullMatteJob& job, const MatteBand& band,
                          const vision::TileSettings& settings, std::uint32_t k,
                          const std::vector<float>& coarse, std::vector<float>& matte,
                          FullMatteSlots& slots) {
    const std::uint64_t w = slots.width;
    const std::uint64_t h = slots.height;
    const std::vector<float> coverage = rasterize_band_strokes(
        band.strokes, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    // A stroke's radius is a fraction of the frame's shorter side, and NaN or negative radii leave
    // the maximum alone. On a 6000 x 4000 frame a radius of 0.05 is 200 pixels, and a reach of 50
    // makes the band 100 pixels wide.
    float rmax = 0.0f;
    for (const BandStroke& s : band.strokes) {
        if (!std::isnan(s.radius)) rmax = std::max(rmax, s.radius);
    }
    rmax = std::max(0.0f, rmax * static_cast<float>(std::min(w, h)));
    const float b = static_cast<float>(std::min<std::uint32_t>(band.reach, 100)) * rmax / 100.0f;
    const auto window = matte_window_around(w, h, stroke_window_margin(b, k),
                                            [&](std::uint64_t j) { return coverage[j] > 0.5f; });
    // Strokes that cover no pixel leave nothing to refine. The band still succeeds, and the coarse
    // copy already in `matte` is its result.
    if (!window) return true;
    const auto bytes = crop_rgb_bytes(*slots.photo_bytes, w, *window);
    const auto coarse_crop = crop_plane(coarse, w, *window);
    const auto hint = crop_plane(coverage, w, *window);
    auto run =
        vision::refine_hinted_tiled(vision::refine_runner(*slots.model), bytes, coarse_crop, hint,
                                    static_cast<std::uint32_t>(window->width),
                                    static_cast<std::uint32_t>(window->height), b, k, settings);
    return take_run(std::move(run), matte, w, *window, slots);
}

RunOutcome refine_changes(const FullMatteJob& job, const MatteBand& band,
                          const vision::TileSettings& settings, std::uint32_t k,
                          const std::vector<float>& coarse, std::vector<float>& matte,
                          FullMatteSlots& slots) {
    const std::uint64_t w = slots.width;
    const std::uint64_t h = slots.height;
    // The preview raster to compare with is the one of the band's last step; id 0 stands in when
    // the band has no steps.
    const std::uint64_t id = band.step_ids.empty() ? 0 : band.step_ids.back();
    auto file = base::read_regular_file_limited(smart_mask_source_path(job.vision, id),
                                                kMaxStoredRasterBytes);
    if (!file) return std::unexpected(std::string(kMattePreviewMissingText));
    auto decoded = io::decode_image_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(file->data()), file->size()));
    if (!decoded) return std::unexpected(decoded.error().fmt());
    // The preview matte as the selection reads it: through the geometry above it.
    SourceValueMap table;
    // The size is read before the picture is moved into the table, since the geometry render below
    // still needs it as the frame.
    const std::uint64_t rw = decoded->width;
    const std::uint64_t rh = decoded->height;
    table[job.selection_id] = engine::RegisteredSource{
        std::make_shared<const engine::RgbaImage>(std::move(*decoded)), 0, false};
    // Only the selection's own key is put through the geometry. The result is read back from the
    // table afterwards, and its size may differ from that of the stored raster.
    const std::string keys[] = {job.selection_id};
    try {
        render_geometry_nodes(*job.graph, table, keys, PlantFrame{rw, rh}, {});
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    const engine::RgbaImage& shown = *table.at(job.selection_id).image;
    const std::uint64_t pw = shown.width;
    const std::uint64_t ph = shown.height;
    if (pw == 0 || ph == 0) return true;
    const std::vector<float> preview = red_values(shown);
    // The full-size coarse matte is averaged down to the preview's size so that the two can be
    // compared pixel by pixel. Where they differ, the preview was refined beyond its plain
    // regions, and those places are refined again at full size.
    const vision::FloatPlane coarse_small = vision::area_resize_plane(
        coarse, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
        static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph));
    const std::vector<std::uint8_t> dilated = dilated_changes(preview, coarse_small.values, pw, ph);
    // Brought to the frame by nearest neighbour.
    std::vector<std::uint8_t> unknown(w * h, 0);
    // The source column of each x is worked out once and reused for every row.
    std::vector<std::uint64_t> column(w);
    for (std::uint64_t x = 0; x < w; ++x) {
        // Pixel centres are mapped, not corners. From a 1500 pixel preview to a 6000 pixel frame,
        // x 5 gives 5.5 * 0.25 = 1.375, so column 1. The cap to the last column guards against
        // rounding up to the width.
        const double sx = std::floor((static_cast<double>(x) + 0.5) * static_cast<double>(pw) /
                                     static_cast<double>(w));
        column[x] = std::min(static_cast<std::uint64_t>(sx), pw - 1);
    }
    for (std::uint64_t y = 0; y < h; ++y) {
        const double sy = std::floor((static_cast<double>(y) + 0.5) * static_cast<double>(ph) /
                                     static_cast<double>(h));
        const std::uint64_t row = std::min(static_cast<std::uint64_t>(sy), ph - 1);
        for (std::uint64_t x = 0; x < w; ++x) unknown[y * w + x] = dilated[row * pw + column[x]];
    }
    // The fixed margin is enough here, as the flags have already been widened by 3 preview pixels,
    // which is 12 frame pixels at a scale of 4. No flagged pixel means the preview matched its
    // regions and the coarse matte stands.
    const auto window = matte_window_around(w, h, kFullMatteWindowMargin,
                                            [&](std::uint64_t j) { return unknown[j] != 0; });
    if (!window) return true;
    const auto bytes = crop_rgb_bytes(*slots.photo_bytes, w, *window);
    const auto coarse_crop = crop_plane(coarse, w, *window);
    // The element type is spelled out because it cannot be deduced from a vector passed where a
    // span is expected.
    const auto unknown_crop = crop_rows<std::uint8_t>(unknown, w, 1, *window);
    auto run = vision::refine_matte_tiled(vision::refine_runner(*slots.model), bytes, coarse_crop,
                                          unknown_crop, static_cast<std::uint32_t>(window->width),
                                          static_cast<std::uint32_t>(window->height), k, settings);
    return take_run(std::move(run), matte, w, *window, slots);
}

}  // namespace

MatteResult compute_full_matte(const FullMatteJob& job, FullMatteSlots& slots) {
    const std::vector<MatteBand>& bands = *job.bands;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const MatteBand& band = bands[i];
        // Checked before each band because rendering the regions does not poll the token; during
        // the model run the tile settings do.
        if (is_operation_canceled(job.token)) return std::nullopt;
        std::vector<float> coarse;
        // A band that continues the chain takes the previous matte without copying it. The reset
        // matters, since a moved-from optional still reports a value and would later pass for a
        // finished matte. With empty slots the first band falls through to the render even if it
        // is not marked as starting from regions.
        if (!band.from_regions && slots.carried) {
            coarse = std::move(*slots.carried);
            slots.carried.reset();
        } else {
            auto regions = regions_at_full_size(job, band, i, slots);
            if (!regions) return std::unexpected(std::move(regions.error()));
            coarse = std::move(*regions);
        }
        // The radius has to wait until here, because the first render is what sets the frame size.
        const std::uint32_t k = matte_cleanup_radius(slots.width, slots.height);
        const vision::TileSettings settings =
            tile_settings(job, matte_band_suffix(i, bands.size()));
        // The model is loaded when the first band needs it and stays in the slots for the later
        // ones, so a failed or canceled region render costs no load.
        if (!slots.model) {
            const vision::ModelSource* source = vision::find_model_source(kRefineModelId);
            if (source == nullptr) return std::unexpected(std::string(kModelNotInstalledText));
            auto loaded = vision::load_refine_model(job.vision, *source);
            if (!loaded) return std::unexpected(loaded.error().text());
            slots.model = std::make_shared<vision::RefineModel>(std::move(*loaded));
        }
        // The matte starts as a copy, so pixels outside the refined window keep their coarse
        // values, and `coarse` stays intact for the contrast step to compare against.
        std::vector<float> matte = coarse;
        auto run = band.no_strokes ? refine_changes(job, band, settings, k, coarse, matte, slots)
                                   : refine_strokes(job, band, settings, k, coarse, matte, slots);
        if (!run) return std::unexpected(std::move(run.error()));
        if (!*run) return std::nullopt;
        // The contrast is applied before the matte is handed on, so the next band of a baked chain
        // builds on the hardened edges.
        if (job.baked) apply_band_contrast(matte, coarse, band.contrast);
        slots.carried = std::move(matte);
    }
    // An empty band list ends here and gives the same empty result as a cancellation.
    if (!slots.carried) return std::nullopt;
    std::vector<float> out = std::move(*slots.carried);
    // The plane is moved out and the slot cleared, so the slots no longer claim a matte after the
    // caller has received it.
    slots.carried.reset();
    return out;
}

}  // namespace tervix::app
