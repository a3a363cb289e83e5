// The built-in colour-chart texts, embedded at configure time from data/charts/ (one JSON file a
// chart). charts.h reads them; nothing else should.
#pragma once

#include <span>
#include <string_view>

namespace tervix::engine {

struct BuiltinChartEntry {
    std::string_view name;
    std::string_view text;
};

// The seven built-in charts, in table order.
std::span<const BuiltinChartEntry> builtin_chart_table();

}  // namespace tervix::engine
