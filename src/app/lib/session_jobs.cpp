/*
 * Holds three independent jobs that keep no state between calls: choosing a matting model,
 * following one picture point through the main chain, and checking a stored noise reduction. The
 * trace first walks from the output to the source to find where the point lies in each node's
 * picture, then walks forward to sample colours there. Both walks share one set of lazily rendered
 * pictures. The disk check goes from a size to a cache key to a file, so without a size it cannot
 * look for a raster.
 */
#include "app/lib/session_jobs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/lib/frame/log_events.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/preview/pixel_trace.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/tool_input.h"
#include "app/lib/vision/denoise_map.h"
#include "vision/store.h"

namespace tervix::app {

namespace {

constexpr std::string_view kVitmatteSuffix = "+vitmatte";
constexpr std::string_view kBirefnetLite = "birefnet_lite";
constexpr std::string_view kBirefnetDynamic = "birefnet_dynamic";
constexpr std::array<std::string_view, 2> kSamModels = {"sam2_1_hiera_tiny", "mobile_sam"};

// A trace point in a node's output picture, normalised; none once it cannot be followed.
using Point = std::optional<std::pair<float, float>>;

// NaN is handled first because clamp would pass it through unchanged. 1.7 becomes 1, -0.2 becomes
// 0 and NaN becomes 0.
float unit_point(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

bool has_pixels(const engine::NodeValue& value) {
    return engine::value_width(value) > 0 && engine::value_height(value) > 0;
}

}  // namespace

// The order of the tests matters. "mobile_sam+vitmatte" is cut to "mobile_sam" and gets null even
// when a fallback model is installed, while an unknown or empty key goes on to the fallbacks.
// "birefnet_lite" with only "birefnet_dynamic" installed yields the latter.
const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const ModelInstalled& installed) {
    if (key.size() >= kVitmatteSuffix.size() && key.ends_with(kVitmatteSuffix)) {
        key.remove_suffix(kVitmatteSuffix.size());
    }
    for (std::string_view sam : kSamModels) {
        if (key == sam) return nullptr;
    }
    if ((key == kBirefnetLite || key == kBirefnetDynamic) && installed(key)) {
        return vision::find_model_source(key);
    }
    for (std::string_view fallback : {kBirefnetDynamic, kBirefnetLite}) {
        if (installed(fallback)) return vision::find_model_source(fallback);
    }
    return nullptr;
}

// An id that the catalogue does not know counts as not installed. The store is asked anew on each
// call, so a model added or removed meanwhile is noticed.
const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const std::filesystem::path& models) {
    return subject_matte_model(key, [&](std::string_view id) {
        const vision::ModelSource* source = vision::find_model_source(id);
        return source != nullptr && vision::is_model_installed(models, *source);
    });
}

std::vector<TraceStep> trace_pixel_through_chain(const AppHooks& app, const UiGraphWire& ui,
                                                 float x, float y, engine::Executor& executor,
                                                 const ProbeSource& probe) {
    const UiGraphIndex index(ui);
    const std::vector<std::string_view> chain = main_chain_to_output(index);
    const std::size_t n = chain.size();
    std::vector<std::optional<engine::NodeValue>> values(n);
    // Kept apart from `values` so that a failed or empty render is remembered too and not tried
    // again by the second walk.
    std::vector<bool> rendered(n, false);
    const auto value_at = [&](std::size_t i) -> const std::optional<engine::NodeValue>& {
        if (!rendered[i]) {
            rendered[i] = true;
            if (auto made = render_probe_node(executor, probe, chain[i]);
                made && has_pixels(*made)) {
                values[i] = std::move(*made);
            }
        }
        return values[i];
    };

    // Positions from the output back to the source.
    std::vector<Point> at(n);
    if (n > 0) at[n - 1] = std::pair{unit_point(x), unit_point(y)};
    // The decrement happens inside the test, so with n = 3 the body sees i = 2 and then 1, each
    // time filling at[i - 1]. With n = 0 or 1 the body never runs.
    for (std::size_t i = n; i-- > 1;) {
        // A lost point stays lost: at[i - 1] keeps its empty value, and so does each position
        // before it.
        if (!at[i]) continue;
        const UiNode* node = index.node(chain[i]);
        // A node that is missing, disabled or not a geometry node leaves the point where it is, so
        // its input need not be rendered for the mapping.
        if (node == nullptr || !node->enabled || !is_moving_type(node->type)) {
            at[i - 1] = at[i];
            continue;
        }
        // The mapping needs the width and height of the picture going into the node, which is the
        // output of the previous chain node.
        const auto& before = value_at(i - 1);
        if (!before || engine::as_image(*before) == nullptr) continue;
        const engine::RgbaImage& picture = **engine::as_image(*before);
        auto traced =
            trace_geometry_point(*node, picture.width, picture.height, at[i]->first, at[i]->second);
        if (!traced) {
            emit_log(app, "warn",
                     fmt::format("Inspect: the points before {} could not be traced: {}", node->id,
                                 traced.error()));
            continue;
        }
        at[i - 1] = *traced;
    }

    std::vector<TraceStep> rows;
    for (std::size_t i = 0; i < n; ++i) {
        const UiNode* node = index.node(chain[i]);
        if (node == nullptr) continue;
        TraceStep row;
        row.id = node->id;
        row.node_type = node->type;
        row.enabled = node->enabled;
        row.moves = node->enabled && is_moving_type(node->type);
        if (at[i]) {
            if (const auto& out = value_at(i))
                row.output = trace_color(*out, at[i]->first, at[i]->second);
        }
        // The input is sampled at the previous node's own point, not at this node's, because a
        // geometry node shifts the picture between the two.
        if (i > 0 && at[i - 1]) {
            if (const auto& in = value_at(i - 1))
                row.input = trace_color(*in, at[i - 1]->first, at[i - 1]->second);
        }
        // The mask is rendered directly and not through value_at, which only covers chain
        // positions. Coverage is the red channel at this node's output point, and it stays unset
        // when the mask cannot be rendered.
        if (const UiConnection* mask = index.first_into(node->id, "mask"); mask && at[i]) {
            if (auto made = render_probe_node(executor, probe, mask->from_node());
                made && has_pixels(*made)) {
                row.coverage = trace_color(*made, at[i]->first, at[i]->second).r;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

DenoiseFullStatus denoise_full_status_check(const std::filesystem::path& vision,
                                            std::uint64_t fingerprint, std::string_view source_key,
                                            const SourceSize& source_size) {
    const std::optional<DenoiseFullRecord> record =
        read_denoise_full_record(denoise_record_path(vision, fingerprint, source_key));
    std::optional<std::pair<std::uint64_t, std::uint64_t>> size;
    // A record takes precedence over the source, so the callback runs only without one; an empty
    // callback is allowed.
    if (record) {
        size = std::pair{record->width, record->height};
    } else if (source_size) {
        size = source_size();
    }
    if (!size || size->first == 0 || size->second == 0) return {};
    const auto [width, height] = *size;
    // The size is part of the key, so the same photograph at another size leads to another file.
    const std::uint64_t key = denoise_cache_key(fingerprint, source_key, width, height);
    const PersistedRaster raster = persisted_raster(persisted_denoise_path(vision, key));
    // With a record the file's length must also match, so a raster cut short reads as not ready.
    // Without a record a usable file is enough.
    const bool ready = raster.usable && (!record || raster.bytes == record->bytes);
    // The size is still reported, so the caller learns it even when no raster is ready.
    if (!ready) return {false, std::nullopt, width, height};
    return {true, hex16(key), width, height};
}

}  // namespace tervix::app
