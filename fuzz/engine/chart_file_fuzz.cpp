// The chart reader on arbitrary bytes: a chart or one of its messages, never a crash. A chart it
// answers keeps its rules (rows x cols patches, index lists inside the chart), and sampling and
// fitting it on a small picture stay inside their arrays.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/charts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::engine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto chart = read_chart_file(text);
    if (!chart) {
        if (chart.error().empty()) std::abort();
        return 0;
    }
    if (chart->patches.size() != chart->rows * chart->cols) std::abort();
    for (const auto* list : {&chart->neutrals, &chart->skin})
        for (std::uint64_t i : *list)
            if (i >= chart->patches.size() || !chart->patches[i].has_reference) std::abort();
    (void)Chart::from_file(*chart);
    if (chart->patches.size() > 4096) return 0;
    static const RgbaImage picture = RgbaImage::filled(48, 32, {0.3f, 0.4f, 0.2f, 1.0f});
    const ChartQuad quad{{{0.1, 0.1}, {0.9, 0.12}, {0.88, 0.9}, {0.12, 0.85}}};
    const PatchNudges nudges{{0, {0.5, 0.5}}, {chart->patches.size(), {0.2, 0.2}}};
    const auto refused = sample_chart(*chart, picture, quad, nudges, 60);
    if (refused) std::abort();  // the second nudge is not on the chart
    const auto samples = sample_chart(*chart, picture, quad, {}, 60);
    if (!samples || samples->size() != chart->patches.size()) std::abort();
    if (const auto fit = fit_white_balance(*chart, *samples, size % 2 == 0))
        (void)residual_records(*chart, *samples, *fit);
    return 0;
}
