// tervix-dev fullmatte name ID: the files of a matte id (hexadecimal) in "smartinputs": its
// full-resolution raster's name and its recipe's.
// tervix-dev fullmatte strokes TEXT [W H]: a selection's "strokes" text as the full-resolution
// matte reads it (the usable strokes and their points), with W x H the pixels the strokes cover.
// tervix-dev fullmatte chain VISION ID: a baked matte's recipe chain and the bands it groups into.
// Prints one JSON line; a failure's text on stderr with exit status 1; a bad command line exits 2.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/fullmatte/chain.h"
#include "app/fullmatte/strokes.h"
#include "app/lib/frame/names.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/full_matte_files.h"
#include "json.h"

namespace tervix::dev {
namespace {

int fullmatte_usage() {
    std::fputs(
        "usage: tervix-dev fullmatte name ID\n"
        "       tervix-dev fullmatte strokes TEXT [W H]\n"
        "       tervix-dev fullmatte chain VISION ID\n",
        stderr);
    return 2;
}

int fullmatte_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

std::optional<std::uint32_t> fullmatte_side(std::string_view text) {
    std::uint32_t value = 0;
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

int run_name(std::span<char*> args) {
    if (args.size() != 1) return fullmatte_usage();
    const auto id = app::hex_matte_id(args[0]);
    if (!id) return fullmatte_fail(std::string("not a matte id: ") + args[0]);
    const nlohmann::json out = {{"id", app::hex16(*id)},
                                {"raster", app::hex16(app::full_matte_raster_hash(*id))},
                                {"recipe", app::matte_recipe_path("", *id).filename().string()}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

int run_fullmatte_strokes(std::span<char*> args) {
    if (args.size() != 1 && args.size() != 3) return fullmatte_usage();
    auto strokes = app::parse_band_strokes(args[0]);
    if (!strokes) return fullmatte_fail(strokes.error());
    std::size_t points = 0;
    for (const app::BandStroke& s : *strokes) points += s.points.size();
    nlohmann::json out = {{"strokes", strokes->size()}, {"points", points}};
    if (args.size() == 3) {
        const auto w = fullmatte_side(args[1]);
        const auto h = fullmatte_side(args[2]);
        if (!w || !h) return fullmatte_usage();
        const auto plane = app::rasterize_band_strokes(*strokes, *w, *h);
        out["covered"] = std::count(plane.begin(), plane.end(), 1.0f);
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

int run_fullmatte_chain(std::span<char*> args) {
    if (args.size() != 2) return fullmatte_usage();
    const auto id = app::hex_matte_id(args[1]);
    if (!id) return fullmatte_fail(std::string("not a matte id: ") + args[1]);
    const auto chain = app::read_matte_recipe_chain(args[0], *id);
    if (!chain) return fullmatte_fail("no chain");
    auto bands = app::group_matte_bands(chain->steps);
    if (!bands) return fullmatte_fail(bands.error());
    nlohmann::json steps = nlohmann::json::array();
    for (const app::MatteStep& step : chain->steps) steps.push_back(app::hex16(step.id));
    nlohmann::json grouped = nlohmann::json::array();
    for (const app::MatteBand& band : *bands) {
        nlohmann::json ids = nlohmann::json::array();
        for (const std::uint64_t step : band.step_ids) ids.push_back(app::hex16(step));
        grouped.push_back({{"steps", ids},
                           {"strokes", band.strokes.size()},
                           {"reach", band.reach},
                           {"contrast", band.contrast},
                           {"from_regions", band.from_regions},
                           {"no_strokes", band.no_strokes}});
    }
    const nlohmann::json out = {
        {"base", app::hex16(chain->base_id)}, {"steps", steps}, {"bands", grouped}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

}  // namespace

int run_fullmatte(std::span<char*> args) {
    if (args.empty()) return fullmatte_usage();
    const std::string_view what = args[0];
    if (what == "name") return run_name(args.subspan(1));
    if (what == "strokes") return run_fullmatte_strokes(args.subspan(1));
    if (what == "chain") return run_fullmatte_chain(args.subspan(1));
    return fullmatte_usage();
}

}  // namespace tervix::dev
