/*
 * Bakes the colour effect of a graph branch into a .cube table by rendering a picture that holds
 * each lattice colour once. The branch is first collected by walking the wires upstream and
 * refused if a node depends on more than a pixel's own colour. The lattice then stands in for the
 * photographs, the engine renders the chosen node, and the resulting pixels are encoded and
 * written as text lines. The command asks for the file first, then takes the render gate for the
 * bake. A smaller command reads a table's title and size.
 */
#include "app/lib/preview/lut_bake.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/render_path_helpers.h"
#include "base/fs.h"
#include "base/json.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/ops/console.h"
#include "engine/ops/lut.h"
#include "engine/recolor.h"
#include "graph/node.h"

namespace tervix::app {
namespace {

// Types that work on neighbouring pixels.
constexpr std::string_view kNeighbourTypes[] = {
    "tervix.blur",      "tervix.detail",       "tervix.sharpen",
    "tervix.unsharp",   "tervix.denoise",      "tervix.clarity",
    "tervix.detail_eq", "tervix.high_pass",    "tervix.nlm_denoise",
    "tervix.crop_rotate", "tervix.grain",      "tervix.noise",
    "tervix.vignette",
    "tervix.hot_pixel", "tervix.lens_correct", "tervix.fx_shadow",
    "tervix.fx_glow",   "tervix.fx_bevel",     "tervix.fx_gradient_overlay",
    "tervix.paint",     "tervix.clone",        "tervix.skin_soften",
    "tervix.dof",       "tervix.sharpening",   "tervix.flare",
    "tervix.halation",
};
// A rendered table of another size than the lattice's.
constexpr std::string_view kGeometryText =
    "the branch changes the frame's geometry; a LUT carries color only";
// Types that read depth, surroundings or a mask.
constexpr std::string_view kSurroundingTypes[] = {"tervix.key_light", "tervix.fog"};
// Prefixes of recolour curve members that read depth, surroundings or a mask.
constexpr std::string_view kSurroundingCurvePrefixes[] = {"depth_", "around_", "mask_"};
constexpr std::string_view kLutSourceTypes[] = {"tervix.image_source", "tervix.group"};
constexpr std::string_view kLutCatalogType = "tervix.catalog";
constexpr double kDefaultSmoothing = 50.0;

// Matches whole type names only, so the entries of the tables above need their "tervix." prefix.
bool type_is_one_of(std::string_view type, std::span<const std::string_view> types) {
    return std::ranges::find(types, type) != types.end();
}

// The type without every leading "tervix.".
std::string_view short_type(std::string_view type) {
    while (type.starts_with("tervix.")) type.remove_prefix(7);
    return type;
}

// The message names the type by its short form: "tervix.blur" is reported as "blur".
std::string neighbour_text(std::string_view type) {
    return fmt::format(
        "the branch runs through {}, which works on neighboring pixels; a LUT carries color only",
        short_type(type));
}

std::string surrounding_text(std::string_view type) {
    return fmt::format(
        "the branch runs through {}, which reads the photograph's depth, surroundings or a mask; "
        "a LUT carries color only",
        short_type(type));
}

std::string smoothing_text(std::string_view type) {
    return fmt::format(
        "the branch runs through {}, whose Smoothing blends what neighboring pixels look like; a "
        "LUT cannot store that neighborhood dependence. Set Smoothing to 0 before baking",
        short_type(type));
}

// "smoothing" as a number (50 when it is none), limited to 0..100, above 0.
bool smoothing_on(const UiNode& node) {
    const auto* value = ui_param(node.params, "smoothing");
    const double smoothing = value != nullptr && value->if_number() != nullptr
                                 ? param_number(node.params, "smoothing").value_or(0.0)
                                 : kDefaultSmoothing;
    // A negative setting is clamped to 0 and so counts as off, while 30 gives 0.3 and counts as
    // on.
    return std::clamp(smoothing, 0.0, 100.0) / 100.0 > 0.0;
}

// A "curves" object with a depth, surroundings or mask member of two points or more.
bool curves_read_surroundings(const UiNode& node) {
    // Curves that do not parse, or are not an object, count as reading nothing; the node can still
    // be refused by the caller's later tests.
    const auto parsed = json::parse_json_value(param_text_value(node.params, "curves"));
    if (!parsed) return false;
    const auto* members = parsed->if_object();
    if (members == nullptr) return false;
    for (const auto& [name, value] : *members) {
        const bool reads = std::ranges::any_of(kSurroundingCurvePrefixes, [&](std::string_view p) {
            return std::string_view(name).starts_with(p);
        });
        const auto* points = value.if_array();
        // A listed prefix alone is not enough: a "depth_" member with a single point is passed
        // over, and the remaining members are still examined.
        if (reads && points != nullptr && points->size() >= 2) return true;
    }
    return false;
}

// Answers the first reason that applies, so the order matters. A gradient is refused unless its
// shape is "tone". A recolour node is tested for surroundings before Smoothing, because advice to
// set Smoothing to 0 would not help a node that also reads depth or a mask.
std::optional<std::string> node_refusal(const UiNode& node) {
    if (type_is_one_of(node.type, kNeighbourTypes)) return neighbour_text(node.type);
    if (node.type == "tervix.gradient" && param_text_value(node.params, "shape") != "tone")
        return neighbour_text(node.type);
    if (type_is_one_of(node.type, kSurroundingTypes)) return surrounding_text(node.type);
    if (node.type == "tervix.recolor") {
        if (curves_read_surroundings(node)) return surrounding_text(node.type);
        // Smoothing counts only when there is something to smooth: a recolour node without active
        // curves, surfaces or pairs passes whatever its Smoothing says.
        const bool active =
            engine::recolor_curves_active(param_text_value(node.params, "curves"),
                                          param_text_value(node.params, "surfaces")) ||
            engine::recolor_pairs_active(param_text_value(node.params, "pairs"));
        if (active && smoothing_on(node)) return smoothing_text(node.type);
    }
    if (node.type == "tervix.color_console" &&
        engine::console_bands_present(param_text_value(node.params, "bands")) &&
        smoothing_on(node)) {
        return smoothing_text(node.type);
    }
    return std::nullopt;
}

// The lattice: column g N + r of row b holds the decoded (r, g, b) / (N - 1). Each coordinate
// is the quotient itself: a rounded step times the index writes some entries one digit off.
engine::RgbaImage lattice_picture(std::uint64_t n) {
    // For n = 33 the picture is 1089 x 33. The entry r = 1, g = 2, b = 3 lies in column 2 * 33 + 1
    // = 67 of row 3, which is pixel 3 * 1089 + 67 = 3334. n must be at least 2, since `last` would
    // otherwise be 0 and the quotients 0 / 0.
    auto lattice = engine::RgbaImage::create(n * n, n);
    const float last = static_cast<float>(n - 1);
    for (std::uint64_t b = 0; b < n; ++b) {
        for (std::uint64_t g = 0; g < n; ++g) {
            for (std::uint64_t r = 0; r < n; ++r) {
                float* p = lattice.data.data() + ((b * n * n) + g * n + r) * 4;
                // The table's grid is evenly spaced in encoded values while the graph is fed
                // linear ones, so each coordinate is decoded here and the rendered result encoded
                // again when the text is written.
                p[0] = bake_decode(static_cast<float>(r) / last);
                p[1] = bake_decode(static_cast<float>(g) / last);
                p[2] = bake_decode(static_cast<float>(b) / last);
                p[3] = 1.0f;
            }
        }
    }
    return lattice;
}

// A value in fixed notation with six decimals, never "-0.000000" (encoded values are 0..1).
void append_value(std::string& text, float v) {
    // to_chars ignores the locale, so the decimal point is a dot everywhere, as the format needs.
    // A value in 0..1 takes eight characters, well within the buffer. Adding 0.0f turns a negative
    // zero into a positive one.
    char digits[64];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, v + 0.0f, std::chars_format::fixed, 6);
    text.append(digits, written.ptr);
}

}  // namespace

// The sRGB curve from encoded to linear, for example 0.5 to about 0.214, with the straight segment
// near black.
float bake_decode(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float bake_encode(float x) {
    // NaN is caught before std::max, which would return it unchanged, and the final clamp would
    // let it through too. Negative results become 0 and those above 1 become 1, since the table
    // holds only 0..1; 0.18 encodes to about 0.461.
    const float v = std::isnan(x) ? 0.0f : std::max(x, 0.0f);
    const float e = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return std::clamp(e, 0.0f, 1.0f);
}

// Breadth-first walk against the wires through every input port, masks included. `branch` is both
// the queue and the answer, with the chosen node first. `seen` keeps a shared ancestor from being
// listed twice and ends the walk on a loop: with A feeding B and C, and both feeding D, D gives D,
// B, C, A if B's wire comes first.
std::vector<std::string> bake_branch(const UiGraphWire& graph, std::string_view node_id) {
    std::vector<std::string> branch{std::string(node_id)};
    std::set<std::string, std::less<>> seen{std::string(node_id)};
    for (std::size_t next = 0; next < branch.size(); ++next) {
        // A copy, not a reference: push_back below can reallocate the vector and leave a reference
        // dangling.
        const std::string at = branch[next];
        for (const UiConnection& wire : graph.connections) {
            if (wire.to_node() != at || seen.contains(wire.from_node())) continue;
            seen.insert(wire.from_node());
            branch.push_back(wire.from_node());
        }
    }
    return branch;
}

std::optional<std::string> bake_refusal(const UiGraphWire& graph, std::string_view node_id) {
    const auto branch = bake_branch(graph, node_id);
    // The set holds views into the strings of `branch`, which must therefore stay alive and
    // unchanged until the end of the function.
    const std::set<std::string_view> in_branch(branch.begin(), branch.end());
    for (const UiNode& node : graph.nodes) {
        // Disabled nodes raise no objection themselves, but the walk still went through them, so
        // what lies above them is judged. Nodes are taken in the graph's order, which decides
        // whose reason is reported when several apply.
        if (!node.enabled || !in_branch.contains(node.id)) continue;
        if (auto refused = node_refusal(node)) return refused;
    }
    for (const UiConnection& wire : graph.connections) {
        if (wire.to_port() == "mask" && in_branch.contains(wire.to_node()))
            return std::string("the branch is masked; a LUT applies everywhere or not at all");
    }
    return std::nullopt;
}

std::expected<std::string, std::string> bake_lut_text(const UiGraphWire& graph,
                                                      std::string_view node_id,
                                                      std::uint64_t size) {
    if (size < kMinBakeLutSize || size > kMaxBakeLutSize)
        return std::unexpected(fmt::format("unreasonable LUT size {}", size));
    // Size and refusal are settled before the lattice is allocated or anything rendered. An id
    // that is not in the graph usually gets past the refusal, as no node carries it, and is caught
    // by the search below.
    if (auto refused = bake_refusal(graph, node_id)) return std::unexpected(std::move(*refused));
    const auto chosen =
        std::ranges::find_if(graph.nodes, [&](const UiNode& node) { return node.id == node_id; });
    if (chosen == graph.nodes.end()) return std::unexpected(std::string("no such node"));
    try {
        const auto lattice = std::make_shared<const engine::RgbaImage>(lattice_picture(size));
        auto engine_graph = build_engine_graph(graph, graph::engine_node_registry());
        if (!engine_graph) return std::unexpected(std::move(engine_graph.error()));
        SourceValueMap sources;
        for (const UiNode& node : graph.nodes) {
            // Every source and group node gets the same shared lattice, so branches that mix
            // several photographs combine equal colours at each pixel.
            if (type_is_one_of(node.type, kLutSourceTypes))
                sources[node.id] = engine::RegisteredSource{lattice, 1, false};
        }
        if (auto loaded = load_file_node_layers(nullptr, graph, sources); !loaded)
            return std::unexpected(std::move(loaded.error()));
        // Catalogue nodes get a placeholder instead of the lattice, so the sources map has an
        // entry for them too.
        for (const UiNode& node : graph.nodes) {
            if (node.type == kLutCatalogType) insert_placeholder_source(sources, node.id);
        }
        engine::Executor executor;
        auto rendered = engine::render_graph(executor, *engine_graph, node_id, sources);
        if (!rendered) return std::unexpected(rendered.error().message());
        // A node can also end in a mask value; it has no colours to store and is refused here.
        const auto* image = engine::as_image(rendered->value);
        if (image == nullptr || !*image)
            return std::unexpected(std::string("the branch ends in a mask, not an image"));
        const engine::RgbaImage& out = **image;
        // The loop below reads size cubed pixels by position, so the picture must still have the
        // lattice's shape: 1089 x 33 holds exactly the 35937 entries of a size 33 table. This also
        // catches geometry changes the type list did not foresee.
        if (out.width != size * size || out.height != size) {
            return std::unexpected(std::string(kGeometryText));
        }
        const std::uint64_t lines = size * size * size;
        // The text is accounted for before it is allocated. A line takes 27 bytes: three values of
        // eight characters, two spaces and the line end. At size 33 that is nearly 1 MB.
        auto held = engine::reserve_memory_scoped(lines * kBakeLineBytes, kBakeTextLabel);
        if (!held) return std::unexpected(held.error().message());
        std::string text;
        text.reserve(lines * kBakeLineBytes + 64);
        text += fmt::format("TITLE \"Tervix bake: {}\"\nLUT_3D_SIZE {}\n", short_type(chosen->type),
                            size);
        // A .cube file lists red fastest, then green, then blue, which is the row order of the
        // lattice, so pixel i is line i. At size 33, i = 34 is r = 1, g = 1, b = 0. Alpha is left
        // out.
        for (std::uint64_t i = 0; i < lines; ++i) {
            const float* p = out.data.data() + i * 4;
            append_value(text, bake_encode(p[0]));
            text += ' ';
            append_value(text, bake_encode(p[1]));
            text += ' ';
            append_value(text, bake_encode(p[2]));
            text += '\n';
        }
        return text;
    } catch (const engine::MemoryError& refusal) {
        // A memory refusal thrown in the steps above becomes an ordinary error text, like the
        // refusals that are returned.
        return std::unexpected(refusal.message());
    }
}

std::expected<LutInfo, std::string> lut_info_blocking(const std::filesystem::path& path) {
    auto text = read_text_file_bounded(path, engine::kMaxCubeFileBytes, "LUT");
    if (!text) return std::unexpected(std::move(text.error()));
    // The whole table is parsed, not just its header, so a file the reader rejects gives an error
    // instead of a title and size.
    auto table = engine::read_cube_3d(*text);
    if (!table) return std::unexpected(std::move(table.error()));
    return LutInfo{std::move(table->title), table->size};
}

std::string lut_info_json(const LutInfo& info) {
    return fmt::format("{{\"title\":{},\"size\":{}}}", json::json_string_literal(info.title),
                       info.size);
}

std::expected<std::string, std::string> bake_lut_blocking(const UiGraphWire& graph,
                                                          std::string_view node_id,
                                                          std::optional<std::uint64_t> size,
                                                          const std::filesystem::path& path) {
    // The text is complete before the file is touched, so a refused or failed bake leaves an
    // existing file alone.
    auto text = bake_lut_text(graph, node_id, size.value_or(kDefaultBakeLutSize));
    if (!text) return std::unexpected(std::move(text.error()));
    // The chosen file is replaced whole or left as it was; a failure answers the system's own
    // description of it.
    if (auto written = base::write_file_atomic(path, *text); !written)
        return std::unexpected(os_error_text(written.error().code));
    // Reached only after a successful write.
    base::remove_stale_temp_siblings(path, "tmp");
    return path.string();
}

CommandTask task_lut_info(CallMessage message) {
    auto path = LutInfoArgs::read<"path">(message);
    if (!path) return queued_error(std::move(path.error()));
    return pool_command(
        std::move(message),
        [path = std::move(*path)](const AppHooks&) { return lut_info_blocking(path); },
        &lut_info_json);
}

CommandTask task_bake_lut(CallMessage message) {
    // All arguments are read before the dialog opens, so a bad one is answered without asking the
    // user for a file first.
    auto graph = BakeLutArgs::read<"graph">(message);
    if (!graph) co_return std::unexpected(std::move(graph.error()));
    auto node_id = BakeLutArgs::read<"nodeId">(message);
    if (!node_id) co_return std::unexpected(std::move(node_id.error()));
    auto size = BakeLutArgs::read<"size">(message);
    if (!size) co_return std::unexpected(std::move(size.error()));
    // The dialog is answered on the pool before the gate is asked for, so an open dialog never
    // holds up a preview.
    auto asking = run_command_body([app = message.app]() -> CommandResult {
        if (!app->pick_path)
            return std::unexpected(std::string("the application handle is not available"));
        shell::DialogRequest request;
        request.kind = shell::DialogKind::SaveFile;
        request.default_path = std::string(kBakeDefaultName);
        request.filters.push_back(shell::DialogFilter{std::string(kBakeFilterName), {"cube"}});
        auto path = ask_for_path(*app, request);
        if (!path) return std::unexpected(std::move(path.error()));
        // A dismissed dialog is not an error: the command answers null and writes nothing.
        if (!*path) return CommandValue::null();
        return CommandValue::json(json::json_string_literal((*path)->string()));
    });
    CommandResult chosen = co_await std::move(asking);
    const std::string* answered = chosen ? std::get_if<std::string>(&chosen->body) : nullptr;
    // Ends here on a failure or a dismissed dialog and passes that answer on as it is. A chosen
    // path arrives as a quoted JSON string, so even a file called null cannot be mistaken for the
    // bare word.
    if (answered == nullptr || *answered == "null") co_return chosen;
    auto picked = json::parse_json_value(*answered);
    if (!picked || picked->if_string() == nullptr)
        co_return std::unexpected(std::string("the chosen file is not a local path"));
    std::filesystem::path path(*picked->if_string());
    // From here the coroutine owns the gate, through the render and the file write.
    auto waiting = lock_render_gate();
    RenderGate::Guard gate = co_await std::move(waiting);
    // The closure owns the graph, id and path, so nothing it uses depends on the message while it
    // runs on the pool.
    auto body = [graph = std::move(*graph), node_id = std::move(*node_id), size = *size,
                 path = std::move(path)]() -> CommandResult {
        auto written = bake_lut_blocking(graph, node_id, size, path);
        if (!written) return std::unexpected(std::move(written.error()));
        return CommandValue::json(json::json_string_literal(*written));
    };
    auto running = run_command_body(std::move(body));
    CommandResult outcome = co_await std::move(running);
    // The gate is released as soon as the bake is done, before the answer is handed back, so the
    // next render need not wait for that.
    gate.reset();
    co_return outcome;
}

}  // namespace tervix::app
