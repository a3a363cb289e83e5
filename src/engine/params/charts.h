// Colour-chart file records: the JSON form of a chart (built-in or user file) before its rules
// (alias resolution, patch count, index filtering) are applied by the chart reader.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tervix::json {
struct JsonRecordDesc;
}

namespace tervix::engine {

// One patch: its name and optional reference colour as CIE L*a*b* (D50).
struct PatchFile {
    std::string name;                          // required
    std::optional<std::array<double, 3>> lab;  // absent or null: no reference colour

    bool operator==(const PatchFile&) const = default;
};

// A chart file, fields in declaration order (the array form's order).
struct ChartFile {
    std::string id;                                      // required
    std::string name;                                    // required
    std::uint64_t rows = 0;                              // required, whole number >= 0
    std::uint64_t cols = 0;                              // required, whole number >= 0
    std::string source;                                  // required
    std::optional<std::string> alias;                    // a built-in chart to take the grid from
    std::optional<std::vector<std::uint64_t>> neutrals;  // indices into patches
    std::optional<std::vector<std::uint64_t>> skin;      // indices into patches
    std::optional<std::vector<PatchFile>> patches;       // row by row from the top-left

    bool operator==(const ChartFile&) const = default;
};

// A whole chart text: one `ChartFile` in its object or array form.
json::JsonResult<ChartFile> parse_chart_file_json(std::string_view text);

// The text of the built-in chart with that id, or nothing.
using BuiltinChartText = std::function<std::optional<std::string_view>(std::string_view id)>;

// Built-in charts may alias one another this deep at most.
inline constexpr int kMaxChartAliasDepth = 8;

// Reads a chart text and applies the chart rules, in order: an alias takes rows, cols, patches,
// neutrals and skin from the resolved built-in chart (keeping this file's id, name and source;
// "chart aliases unknown chart {}"); otherwise patches must be present ("chart file has no
// patches"); the patch count must equal rows x cols ("chart {} has {} patches for a {}x{} grid");
// the neutral and skin lists keep, in order, only indices of patches that have a Lab value
// (absent lists become empty). A text that does not read gives
// "chart file does not parse: {reader's message}".
std::expected<ChartFile, std::string> resolve_chart_file(std::string_view text,
                                                         const BuiltinChartText& builtin);

const json::JsonRecordDesc& json_description(PatchFile*);
const json::JsonRecordDesc& json_description(ChartFile*);

}  // namespace tervix::engine
