// tervix-dev warp plan PARAMS.json W H
// tervix-dev warp invert PARAMS.json W H X Y
//
// PARAMS.json is the parameter object of a "tervix.grid_warp" or "tervix.shape_warp" node as an
// edit graph stores it (structured parameters as JSON text); one with a "shapes" member is read
// as a shape warp, any other as a grid warp. W and H are the frame's size in pixels.
//
// plan prints one JSON line: the field's normalised "regions", its pixel "bounds", the
// "fold_rects" in pixels, the number of marked "fold_cells", the coarse grid's "coarse_cols",
// "coarse_rows", "coarse_nodes" and "flagged_cells", and "build_ms" (plan and grid together).
//
// invert prints the "source" point in pixels of the output pixel (X, Y) (its centre, X + 0.5,
// Y + 0.5, is the "target"), the "solver" that found it (candidates first inside a marked fold
// cell, else refine) and the normalised "residual" |s + D(s) - t|.
//
// Exit status 1 when the file does not read, 2 on a bad command line.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/fs.h"
#include "engine/warp_field.h"
#include "engine/warp_plan.h"
#include "graph/param_map.h"
#include "json.h"

namespace tervix::dev {

namespace {

using Json = nlohmann::ordered_json;

// The longest parameter file read: a full mesh's text and room for the rest.
constexpr std::uint64_t kMaxParamsBytes = engine::kMaxWarpFieldTextBytes + (1u << 20);
// Frame sides and area accepted, so the coarse grid stays a few tens of megabytes.
constexpr std::uint64_t kMaxSide = 65535;
constexpr std::uint64_t kMaxArea = std::uint64_t{1} << 28;

int warp_usage() {
    std::fputs(
        "usage: tervix-dev warp plan PARAMS.json W H\n"
        "       tervix-dev warp invert PARAMS.json W H X Y\n",
        stderr);
    return 2;
}

bool read_side(std::string_view text, std::uint64_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && out >= 1 && out <= kMaxSide;
}

bool read_coordinate(const char* text, float& out) {
    char* end = nullptr;
    out = std::strtof(text, &end);
    return end && *end == '\0' && end != text && std::isfinite(out);
}

using Field = std::variant<engine::WarpMesh, engine::WarpShapes>;

std::optional<Field> read_field(const char* path, std::string& error) {
    const auto text = base::read_regular_file_limited(path, kMaxParamsBytes);
    if (!text) {
        error = text.error().text();
        return std::nullopt;
    }
    auto params = graph::parse_param_map(*text);
    if (!params) {
        error = std::string(path) + ": " + params.error().text();
        return std::nullopt;
    }
    const auto shapes = params->find("shapes");
    if (shapes == params->end()) return Field{engine::read_warp_mesh(*params)};
    const std::string* shapes_text = shapes->second.as_text();
    return Field{shapes_text ? engine::parse_warp_shapes(*shapes_text) : engine::WarpShapes{}};
}

Json rects_json(const std::vector<engine::WarpRect>& rects) {
    Json out = Json::array();
    for (const engine::WarpRect& r : rects) out.push_back({r.x0, r.y0, r.x1, r.y1});
    return out;
}

struct Prepared {
    engine::WarpSearchPlan plan;
    engine::CoarseInverseGrid grid;
    std::vector<engine::WarpRect> regions;
};

Prepared prepare(const Field& field, std::uint64_t w, std::uint64_t h) {
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    if (const auto* mesh = std::get_if<engine::WarpMesh>(&field)) {
        engine::WarpSearchPlan plan = engine::plan_mesh_search(*mesh, w, h);
        engine::CoarseInverseGrid grid = engine::coarse_map_mesh(*mesh, w, h, plan.fold);
        return {std::move(plan), std::move(grid), engine::mesh_regions()};
    }
    const engine::WarpShapes& shapes = std::get<engine::WarpShapes>(field);
    engine::WarpSearchPlan plan = engine::plan_shapes_search(shapes, w, h);
    engine::CoarseInverseGrid grid = engine::coarse_map_shapes(shapes, w, h, plan.fold);
    return {std::move(plan), std::move(grid), engine::shape_warp_regions(shapes, aspect)};
}

int run_plan(const Field& field, std::uint64_t w, std::uint64_t h) {
    const auto start = std::chrono::steady_clock::now();
    const Prepared p = prepare(field, w, h);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto flagged = static_cast<std::uint64_t>(
        std::count(p.grid.cell_flags.begin(), p.grid.cell_flags.end(), 1));
    const Json line{
        {"kind", std::holds_alternative<engine::WarpMesh>(field) ? "grid_warp" : "shape_warp"},
        {"width", w},
        {"height", h},
        {"regions", rects_json(p.regions)},
        {"bounds", rects_json(p.plan.bounds)},
        {"fold_rects", rects_json(p.plan.fold.rects)},
        {"fold_cells", engine::fold_cells_marked(p.plan.fold)},
        {"coarse_cols", p.grid.cols},
        {"coarse_rows", p.grid.rows},
        {"coarse_nodes", p.grid.nodes.size()},
        {"flagged_cells", flagged},
        {"build_ms", std::round(ms * 1000.0) / 1000.0}};
    std::puts(line.dump().c_str());
    return 0;
}

int run_invert(const Field& field, std::uint64_t w, std::uint64_t h, float x, float y) {
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    const float aspect = fw / fh;
    const engine::WarpSearchPlan plan =
        std::holds_alternative<engine::WarpMesh>(field)
            ? engine::plan_mesh_search(std::get<engine::WarpMesh>(field), w, h)
            : engine::plan_shapes_search(std::get<engine::WarpShapes>(field), w, h);
    const engine::WarpVec target_px{x + 0.5f, y + 0.5f};
    const engine::WarpVec t{target_px[0] / fw, target_px[1] / fh};
    const bool careful = engine::fold_map_cell(plan.fold, target_px[0], target_px[1]);
    engine::WarpVec s{};
    engine::WarpVec d{};
    if (const auto* mesh = std::get_if<engine::WarpMesh>(&field)) {
        s = careful ? engine::invert_mesh_candidates_first(*mesh, t, aspect)
                    : engine::invert_mesh_refine(*mesh, t, aspect);
        d = mesh->displacement(s[0], s[1]);
    } else {
        const engine::WarpShapes& shapes = std::get<engine::WarpShapes>(field);
        s = careful ? engine::invert_shapes_candidates_first(shapes, t, aspect)
                    : engine::invert_shapes_refine(shapes, t, aspect);
        d = engine::shape_warp_displacement(shapes, s[0], s[1], aspect);
    }
    const float residual = engine::residual_norm(s[0] + d[0] - t[0], s[1] + d[1] - t[1]);
    const Json line{{"target", {target_px[0], target_px[1]}},
                    {"source", {s[0] * fw, s[1] * fh}},
                    {"solver", careful ? "candidates_first" : "refine"},
                    {"residual", residual}};
    std::puts(line.dump().c_str());
    return 0;
}

}  // namespace

int run_warp(std::span<char*> args) {
    if (args.empty()) return warp_usage();
    const std::string_view verb = args[0];
    const bool plan = verb == "plan" && args.size() == 4;
    const bool invert = verb == "invert" && args.size() == 6;
    if (!plan && !invert) return warp_usage();
    std::uint64_t w = 0, h = 0;
    if (!read_side(args[2], w) || !read_side(args[3], h) || w * h > kMaxArea) {
        std::fprintf(stderr, "W and H must be whole numbers from 1 to %llu, W x H at most %llu\n",
                     static_cast<unsigned long long>(kMaxSide),
                     static_cast<unsigned long long>(kMaxArea));
        return 2;
    }
    float x = 0.0f, y = 0.0f;
    if (invert && (!read_coordinate(args[4], x) || !read_coordinate(args[5], y))) {
        std::fputs("X and Y must be finite numbers\n", stderr);
        return 2;
    }
    std::string error;
    const auto field = read_field(args[1], error);
    if (!field) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return plan ? run_plan(*field, w, h) : run_invert(*field, w, h, x, y);
}

}  // namespace tervix::dev
