#include "stitch/composite.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "stitch/blend.h"
#include "stitch/canvas.h"
#include "stitch/gains.h"
#include "stitch/seams.h"
#include "stitch/warp.h"

namespace tervix::stitch {

namespace {

using Clock = std::chrono::steady_clock;

double composite_ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

std::optional<engine::RgbaImage> composite_panorama(std::span<const WarpRecord> records,
                                                    const CompositeSettings& settings,
                                                    const StitchProgress& progress,
                                                    const CancelCheck& cancel,
                                                    CompositeReport* report) {
    CompositeReport local;
    CompositeReport& r = report != nullptr ? *report : local;
    const auto canceled = [&] { return cancel && cancel(); };
    const auto say = [&](float f, std::string_view text) {
        if (progress) progress(f, text);
    };
    if (records.empty()) return std::nullopt;

    auto start = Clock::now();
    const std::optional<Canvas> canvas =
        plan_canvas(records, settings.surface, settings.max_long_side);
    if (!canvas) return std::nullopt;
    const std::uint64_t w = canvas->width;
    const std::uint64_t h = canvas->height;
    r.canvas_width = w;
    r.canvas_height = h;
    r.turn = canvas->projection.turn;
    const std::uint64_t n = records.size();
    auto bytes = composite_working_bytes(records, w, h, settings.bands, settings.seam_finding);
    if (!bytes) throw std::move(bytes.error());
    auto scope = engine::reserve_memory_scoped(*bytes, kCompositeReservationLabel);
    if (!scope) throw std::move(scope.error());
    r.reserved_bytes = *bytes;
    r.canvas_ms = composite_ms_since(start);

    start = Clock::now();
    std::vector<WarpedFrame> frames;
    frames.reserve(n);
    for (std::uint64_t t = 0; t < n; ++t) {
        if (canceled()) return std::nullopt;
        say(0.5f * static_cast<float>(t) / static_cast<float>(n),
            fmt::format("Warping frame {} of {}", t + 1, n));
        frames.push_back(warp_frame(records[t], *canvas));
    }
    r.warp_ms = composite_ms_since(start);

    start = Clock::now();
    if (settings.gain_compensation && n >= 2) {
        if (canceled()) return std::nullopt;
        say(0.5f, "Matching exposure between frames");
        const OverlapStats stats = overlap_luminance_stats(frames);
        r.gains = apply_gains(frames, keep_overlap_level(stats, solve_gains(stats)));
    }
    r.exposure_ms = composite_ms_since(start);

    start = Clock::now();
    std::optional<PixelOwnerMap> owners;
    if (settings.seam_finding && n >= 2) {
        if (canceled()) return std::nullopt;
        say(0.52f, "Finding seams between frames");
        owners = find_seams(frames, w, h, cancel);
        if (!owners) return std::nullopt;
    } else {
        owners = highest_weight_owners(frames, w, h);
    }
    r.seams_ms = composite_ms_since(start);

    start = Clock::now();
    std::optional<engine::RgbaImage> image =
        blend_panorama(frames, *owners, settings.bands, progress, cancel);
    r.blend_ms = composite_ms_since(start);
    return image;
}

}  // namespace tervix::stitch
