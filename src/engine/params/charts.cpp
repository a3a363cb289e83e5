// Colour-chart file records.
#include "engine/params/charts.h"

#include <fmt/format.h>

#include "base/json_record.h"

namespace tervix::engine {

// The pointer is never read; its type only selects the overload.
const json::JsonRecordDesc& json_description(PatchFile*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&PatchFile::name>("name", json::FieldNeed::Required),
        json::json_field<&PatchFile::lab>("lab"),
    };
    static constexpr json::JsonRecordDesc desc{"struct PatchFile", fields, 1};
    return desc;
}

// The fields stand in the order ChartFile declares them, which the array form follows, so a new
// field needs the same place in both.
const json::JsonRecordDesc& json_description(ChartFile*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&ChartFile::id>("id", json::FieldNeed::Required),
        json::json_field<&ChartFile::name>("name", json::FieldNeed::Required),
        json::json_field<&ChartFile::rows>("rows", json::FieldNeed::Required),
        json::json_field<&ChartFile::cols>("cols", json::FieldNeed::Required),
        json::json_field<&ChartFile::source>("source", json::FieldNeed::Required),
        json::json_field<&ChartFile::alias>("alias"),
        json::json_field<&ChartFile::neutrals>("neutrals"),
        json::json_field<&ChartFile::skin>("skin"),
        json::json_field<&ChartFile::patches>("patches"),
    };
    static constexpr json::JsonRecordDesc desc{"struct ChartFile", fields, 5};
    return desc;
}

json::JsonResult<ChartFile> parse_chart_file_json(std::string_view text) {
    return json::parse_json_as<ChartFile>(text);
}

namespace {

// Order and duplicates are kept. With four patches of which patch 2 has no Lab value, {0, 7, 2}
// becomes {0}.
std::vector<std::uint64_t> usable_indices(const std::optional<std::vector<std::uint64_t>>& list,
                                          const std::vector<PatchFile>& patches) {
    std::vector<std::uint64_t> out;
    if (!list) return out;
    for (std::uint64_t i : *list) {
        if (i < patches.size() && patches[i].lab.has_value()) out.push_back(i);
    }
    return out;
}

// Calls itself once per alias followed, with depth counting those already taken, so a base chart
// has passed all the rules before its grid is used.
std::expected<ChartFile, std::string> resolve(std::string_view text,
                                              const BuiltinChartText& builtin, int depth) {
    auto parsed = parse_chart_file_json(text);
    if (!parsed) return std::unexpected("chart file does not parse: " + parsed.error().text());
    ChartFile chart = std::move(*parsed);

    if (chart.alias) {
        std::optional<std::string_view> base_text;
        // The depth test also ends a cycle of aliases: depths 0 to 7 may look up a base, depth 8
        // may not and fails with the unknown-chart message. An empty builtin ends the same way.
        if (builtin && depth < kMaxChartAliasDepth) base_text = builtin(*chart.alias);
        if (!base_text) return std::unexpected("chart aliases unknown chart " + *chart.alias);
        auto base = resolve(*base_text, builtin, depth + 1);
        if (!base) return base;
        // Whatever grid, patches or lists the aliasing file gave itself are overwritten here. A
        // resolved base holds patches, so the dereference below is valid on this path too.
        chart.rows = base->rows;
        chart.cols = base->cols;
        chart.patches = std::move(base->patches);
        chart.neutrals = std::move(base->neutrals);
        chart.skin = std::move(base->skin);
    } else if (!chart.patches) {
        return std::unexpected(std::string("chart file has no patches"));
    }

    const std::vector<PatchFile>& patches = *chart.patches;
    std::uint64_t cells = 0;
    // Without the overflow check, 2^32 rows by 2^32 columns would wrap to 0 cells and match an
    // empty patch list.
    const bool overflow = __builtin_mul_overflow(chart.rows, chart.cols, &cells);
    if (overflow || cells != patches.size()) {
        return std::unexpected(fmt::format("chart {} has {} patches for a {}x{} grid", chart.id,
                                           patches.size(), chart.rows, chart.cols));
    }
    // From here both lists hold a value, if only an empty one. Lists taken from a base were
    // filtered against the same patches, so a second pass leaves them unchanged.
    chart.neutrals = usable_indices(chart.neutrals, patches);
    chart.skin = usable_indices(chart.skin, patches);
    return chart;
}

}  // namespace

std::expected<ChartFile, std::string> resolve_chart_file(std::string_view text,
                                                         const BuiltinChartText& builtin) {
    return resolve(text, builtin, 0);
}

}  // namespace tervix::engine
