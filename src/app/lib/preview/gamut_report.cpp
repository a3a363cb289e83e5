/*
 * Renders the main chain's nodes one by one and reduces what is measured on each picture to a
 * single report. The blocking entry point opens the probe source, walks the chain inside one
 * executor callback, and collects one figure per picture. The reduction then depends only on that
 * list and its order, since it compares each figure with the one before it. A node that yields no
 * picture leaves no entry, so its successor is compared with the last node that was measured.
 */
#include "app/lib/preview/gamut_report.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/lib/graph/graph_walks.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/probe_source.h"

namespace tervix::app {

GamutStats gamut_stats(const engine::RgbaImage& image) {
    const std::uint64_t pixels = image.width * image.height;
    GamutStats stats;
    // Both tests protect the code below: zero pixels would make each share 0/0, and a short buffer
    // would be read past its end.
    if (pixels == 0 || image.data.size() < pixels * 4) return stats;
    const std::uint64_t stride = std::max<std::uint64_t>(pixels / kGamutSamples, 1);
    // Rounded up because pixel 0 is counted too, so this equals the number of loop passes. 500,001
    // pixels give stride 2 and 250,001 samples.
    const std::uint64_t samples = (pixels + stride - 1) / stride;
    std::uint64_t below = 0;
    std::uint64_t above = 0;
    std::uint64_t near = 0;
    const float* data = image.data.data();
    for (std::uint64_t i = 0; i < pixels; i += stride) {
        const float* px = data + 4 * i;
        // fmin and fmax pass over a NaN channel; three NaN channels decide nothing.
        const float low = std::fmin(std::fmin(px[0], px[1]), px[2]);
        const float high = std::fmax(std::fmax(px[0], px[1]), px[2]);
        // The three tests are independent: a pixel of (-0.01, 0.5, 1.2) adds one to each count.
        below += low < -0.0001f ? 1 : 0;
        above += high > 1.001f ? 1 : 0;
        near += high >= 0.995f ? 1 : 0;
    }
    const auto share = [&](std::uint64_t count) {
        return static_cast<float>(count) / static_cast<float>(samples);
    };
    stats.out_of_gamut = share(below);
    stats.over_range = share(above);
    stats.near_clip = share(near);
    return stats;
}

GamutReport summarize_gamut_chain(std::span<const ChainFigure> chain) {
    GamutReport report;
    if (chain.empty()) return report;
    const GamutStats& first = chain.front().stats;
    const GamutStats& last = chain.back().stats;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const GamutStats& before = chain[i - 1].stats;
        const GamutStats& now = chain[i].stats;
        // Only neighbours are compared, and the first hit stays. A step from 0.010 to 0.013 names
        // the node; a climb of 0.0015 per node names none.
        if (!report.first_node && now.out_of_gamut > before.out_of_gamut + kGamutRise)
            report.first_node = chain[i].id;
        // Highlights already close to clipping in the first picture are not blamed on a later
        // node: with a near_clip of 0.05 there, a jump from 0 to 0.04 names nobody.
        if (!report.first_clip_node && now.over_range > before.over_range + kGamutRise &&
            now.over_range > first.near_clip + kGamutRise)
            report.first_clip_node = chain[i].id;
    }
    report.fraction = last.out_of_gamut;
    report.clip_fraction = last.over_range;
    report.source_fraction = first.out_of_gamut;
    report.source_clip_fraction = first.near_clip;
    return report;
}

std::expected<GamutReport, std::string> gamut_report_blocking(const AppHooks& app,
                                                              const UiGraphWire& ui,
                                                              std::string_view image_id) {
    auto probe = open_probe_source(app, ui, image_id, kDefaultPreviewEdge, true);
    if (!probe) return std::unexpected(std::move(probe.error()));
    const UiGraphIndex index(ui);
    // Without an output node the chain is empty, and the call succeeds with an all-zero report.
    const std::vector<std::string_view> chain = find_output_node(index) != nullptr
                                                    ? main_chain_to_output(index)
                                                    : std::vector<std::string_view>();
    std::vector<ChainFigure> figures;
    auto ran = with_probe_executor(app, [&](engine::Executor& executor) {
        for (std::string_view id : chain) {
            auto value = render_probe_node(executor, *probe, id);
            if (!value) continue;
            const auto* image = engine::as_image(*value);
            if (image == nullptr || !*image) continue;
            figures.push_back(ChainFigure{std::string(id), gamut_stats(**image)});
        }
    });
    if (!ran) return std::unexpected(std::move(ran.error()));
    return summarize_gamut_chain(figures);
}

}  // namespace tervix::app
