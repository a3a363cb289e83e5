// tervix-dev ops: the operation table, one line per id in table order: the id, its band class,
// its working planes and whether the CPU engine implements it (with the family that binds it; a
// source node without a function is served from the source table). With --json the same as one
// JSON document.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "engine/dispatch.h"
#include "engine/op_table.h"
#include "json.h"

namespace tervix::dev {

int run_ops(std::span<char*> args) {
    bool json = false;
    for (const char* arg : args) {
        if (std::string_view(arg) != "--json") {
            std::fprintf(stderr, "tervix-dev ops: unknown argument '%s' (try --json)\n", arg);
            return 2;
        }
        json = true;
    }

    const auto table = engine::op_table();
    nlohmann::json rows = nlohmann::json::array();
    std::string text;
    for (const engine::OpFacts& row : table) {
        const engine::OpFamily* family = engine::find_op_family(row.id);
        const std::string_view band = engine::band_class_name(row.band_class);
        const bool from_sources = (row.traits & engine::kServedFromSources) != 0;
        if (json) {
            rows.push_back({{"id", row.id},
                            {"band_class", row.band_class},
                            {"band_class_name", band},
                            {"working_planes", row.planes},
                            {"implemented", family != nullptr},
                            {"family", family ? nlohmann::json(family->name) : nullptr},
                            {"served_from_sources", from_sources}});
            continue;
        }
        const std::string state = family         ? fmt::format("implemented ({})", family->name)
                                  : from_sources ? "served from the source table"
                                                 : "not implemented";
        text += fmt::format("{:<28} {:<16} {:>2}  {}\n", row.id, band, row.planes, state);
    }
    if (json) {
        const nlohmann::json out = {{"count", table.size()}, {"ops", std::move(rows)}};
        std::puts(out.dump(2).c_str());
    } else {
        std::fputs(text.c_str(), stdout);
    }
    return 0;
}

}  // namespace tervix::dev
