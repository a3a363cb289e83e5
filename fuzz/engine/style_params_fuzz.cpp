// The colour console's band reader and the gradient stop reader on arbitrary text: no crash, every
// band within its ranges, and always at least two stops in ascending position.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/gradient.h"
#include "engine/ops/console.h"
#include "graph/node.h"

namespace {

bool within(float v, float lo, float hi) {
    return v >= lo && v <= hi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bands = tervix::engine::read_console_bands(text)) {
        for (const tervix::engine::ConsoleBand& b : *bands)
            if (!within(b.center, 0, 360) || !within(b.width, 5, 120) ||
                !within(b.pull_angle, -180, 180) || !within(b.pull_amount, 0, 1) ||
                !within(b.hue, -60, 60) || !within(b.sat, -100, 100) || !within(b.vib, -100, 100) ||
                !within(b.lum, -2, 2))
                std::abort();
    } else if (bands.error().empty()) {
        std::abort();
    }
    tervix::graph::Node node;
    node.params.insert_or_assign("stops", tervix::graph::ParamValue::Text(std::string(text)));
    const auto stops = tervix::engine::read_gradient_stops(node);
    if (stops.size() < 2) std::abort();
    for (std::size_t i = 1; i < stops.size(); ++i)
        if (stops[i].pos < stops[i - 1].pos) std::abort();
    const auto table = tervix::engine::build_gradient_table(stops);
    for (const float t : {0.0f, 0.3f, 1.0f}) {
        const auto c = tervix::engine::eval_gradient(table, t);
        if (!within(c[3], 0, 1) || !std::isfinite(c[0])) std::abort();
    }
    return 0;
}
