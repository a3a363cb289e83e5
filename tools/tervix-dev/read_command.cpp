// tervix-dev read KIND FILE: reads FILE with the back end's reader of KIND and prints the record
// as compact JSON, or the refusal text (exit 1). `read kinds` lists the kinds. Every reader the
// back end applies to outside records has one row here, so any file can be checked from a shell.
#include <algorithm>
#include <cstdio>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "app/lib/frame/text_files.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/presets/chart_commands.h"
#include "app/lib/presets/chart_files.h"
#include "app/lib/readers/caption.h"
#include "app/lib/readers/list_args.h"
#include "app/lib/readers/manifest_frames.h"
#include "app/lib/readers/matte_inputs.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/readers/struct_args.h"
#include "app/lib/readers/tone_curve.h"
#include "app/lib/vision/flare_commands.h"
#include "app/shell/window_state.h"
#include "base/json.h"
#include "base/json_write.h"
#include "engine/charts.h"
#include "engine/params/charts.h"
#include "engine/params/dng_warp.h"
#include "engine/params/flare.h"
#include "engine/tone_curve.h"

namespace tervix::app {

// How the read tool writes the other selection inputs: every field under its own key.
constexpr auto json_fields(std::type_identity<StrokeSummary>) {
    return std::tuple{json::field("mode", &StrokeSummary::mode),
                      json::field("points", &StrokeSummary::points)};
}
constexpr auto json_fields(std::type_identity<SmartPrompt>) {
    return std::tuple{json::field("x", &SmartPrompt::x), json::field("y", &SmartPrompt::y),
                      json::field("positive", &SmartPrompt::positive)};
}

}  // namespace tervix::app

namespace tervix::dev {

namespace {

using ReadResult = std::expected<std::string, std::string>;

// Files larger than this are refused before they are read.
constexpr std::uint64_t kReadFileMaxBytes = 64ull << 20;

// Reads a whole JSON text with `read` (a function of a reader answering a json::JsonResult),
// nothing but white space after the value, and writes the record with `write`.
template <class Read, class Write>
ReadResult read_whole(std::string_view text, Read read, Write write) {
    json::JsonReader reader(text);
    auto value = read(reader);
    if (!value) return std::unexpected(value.error().text());
    if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error().text());
    return write(*value);
}

// A manifest whose frames are also judged, as the documents' callers judge them.
template <class Manifest>
ReadResult manifest_answer(std::expected<Manifest, std::string> manifest, std::string_view kind,
                           std::string (*write)(const Manifest&)) {
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (auto ok = app::check_frame_names(manifest->members); !ok)
        return std::unexpected("bad " + std::string(kind) + ": " + ok.error());
    return write(*manifest);
}

ReadResult read_ui_graph_kind(std::string_view text) {
    auto graph = app::read_ui_graph(text);
    if (!graph) return std::unexpected(graph.error().text());
    return app::ui_graph_json(*graph);
}

ReadResult read_stack_kind(std::string_view text) {
    return manifest_answer(app::stack_manifest_from_text(text), "stack manifest",
                           &app::stack_manifest_json);
}

ReadResult read_pano_kind(std::string_view text) {
    return manifest_answer(app::read_pano_manifest(text), "panorama manifest",
                           &app::pano_manifest_json);
}

ReadResult read_tone_curve_kind(std::string_view text) {
    auto value = json::parse_json_value(text);
    if (!value) return std::unexpected(value.error().text());
    auto curve = app::tone_curve_from_json(*value);
    if (!curve) return std::unexpected(curve.error().text());
    return engine::tone_curve_to_json(*curve);
}

ReadResult read_chart_kind(std::string_view text) {
    auto file = engine::resolve_chart_file(text, app::engine_builtin_chart_texts());
    if (!file) return std::unexpected(std::move(file.error()));
    return app::write_chart(engine::Chart::from_file(engine::chart_spec_of(std::move(*file))));
}

ReadResult read_zone_spots_kind(std::string_view text) {
    return read_whole(text, app::read_zone_spots, [](const std::vector<app::ZoneSpot>& spots) {
        std::string out = "[";
        for (const app::ZoneSpot& s : spots) {
            if (out.size() > 1) out += ',';
            out += "{\"x\":";
            json::append_json_float(out, s.x);
            out += ",\"y\":";
            json::append_json_float(out, s.y);
            out += ",\"target\":";
            json::append_json_float(out, s.target);
            out += '}';
        }
        return out + "]";
    });
}

ReadResult read_caption_tasks_kind(std::string_view text) {
    return read_whole(text, app::read_florence_tasks,
                      [](const std::vector<app::FlorenceTask>& tasks) {
                          std::string out = "[";
                          for (const app::FlorenceTask& t : tasks) {
                              if (out.size() > 1) out += ',';
                              out += app::florence_task_json(t);
                          }
                          return out + "]";
                      });
}

ReadResult read_index_list_kind(std::string_view text) {
    return read_whole(text, app::read_index_list, [](const std::vector<std::uint64_t>& indices) {
        return json::write_json_text(indices);
    });
}

// A point pair as its JSON list.
std::string point_json(const app::PointPair& p) {
    std::string out = "[";
    json::append_json_float(out, p[0]);
    out += ',';
    json::append_json_float(out, p[1]);
    return out + "]";
}

ReadResult read_chart_quad_kind(std::string_view text) {
    auto value = json::parse_json_value(text);
    if (!value) return std::unexpected(value.error().text());
    auto quad = app::read_chart_quad(*value);
    if (!quad) return std::unexpected(quad.error().text());
    std::string out = "[";
    for (const app::PointPair& corner : *quad) {
        if (out.size() > 1) out += ',';
        out += point_json(corner);
    }
    return out + "]";
}

// The nudges in key order, so that the answer does not depend on the map's order.
ReadResult read_nudged_kind(std::string_view text) {
    auto value = json::parse_json_value(text);
    if (!value) return std::unexpected(value.error().text());
    auto nudges = app::read_patch_nudges(*value);
    if (!nudges) return std::unexpected(nudges.error().text());
    std::vector<std::pair<std::string, app::PointPair>> sorted(nudges->begin(), nudges->end());
    std::ranges::sort(sorted);
    std::string out = "{";
    for (const auto& [key, point] : sorted) {
        if (out.size() > 1) out += ',';
        out += json::json_string_literal(key) + ":" + point_json(point);
    }
    return out + "}";
}

// A reader of a whole text whose record or list is written by its field tables.
template <auto Read>
ReadResult read_written(std::string_view text) {
    auto read = Read(text);
    if (!read) return std::unexpected(read.error().text());
    return json::write_json_text(*read);
}

// The two parameter texts the engine reads back from nodes, written as the back end writes them.
ReadResult read_dng_warp_kind(std::string_view text) {
    auto warp = engine::parse_dng_warp_json(text);
    if (!warp) return std::unexpected(warp.error().text());
    return engine::dng_warp_json(*warp);
}

ReadResult read_bright_spots_kind(std::string_view text) {
    auto spots = engine::parse_bright_spots_json(text);
    if (!spots) return std::unexpected(spots.error().text());
    return app::bright_spots_json(*spots);
}

// The desktop shell's window states, in the layout the shell writes them.
ReadResult read_window_state_kind(std::string_view text) {
    auto states = shell::parse_window_states(text);
    if (!states) return std::unexpected(std::move(states.error()));
    return shell::window_states_json(*states);
}

struct ReadKind {
    std::string_view name;
    ReadResult (*read)(std::string_view text);
};

constexpr ReadKind kReadKinds[] = {
    {"ui-graph", read_ui_graph_kind},
    {"stack-manifest", read_stack_kind},
    {"pano-manifest", read_pano_kind},
    {"tone-curve", read_tone_curve_kind},
    {"chart", read_chart_kind},
    {"zone-spots", read_zone_spots_kind},
    {"caption-tasks", read_caption_tasks_kind},
    {"index-list", read_index_list_kind},
    {"chart-quad", read_chart_quad_kind},
    {"nudged", read_nudged_kind},
    {"matte-step", read_written<&app::read_matte_step>},
    {"band-strokes", read_written<&app::read_band_strokes>},
    {"stroke-summaries", read_written<&app::read_stroke_summaries>},
    {"smart-prompts", read_written<&app::read_smart_prompts>},
    {"prompt-boxes", read_written<&app::read_prompt_boxes>},
    {"dng-warp", read_dng_warp_kind},
    {"bright-spots", read_bright_spots_kind},
    {"window-state", read_window_state_kind},
};

int read_usage() {
    std::fputs("usage: tervix-dev read KIND FILE | read kinds\n", stderr);
    return 2;
}

}  // namespace

int run_read(std::span<char*> args) {
    if (args.size() == 1 && std::string_view(args[0]) == "kinds") {
        for (const ReadKind& kind : kReadKinds)
            std::printf("%.*s\n", static_cast<int>(kind.name.size()), kind.name.data());
        return 0;
    }
    if (args.size() != 2) return read_usage();
    const std::string_view name = args[0];
    const ReadKind* kind = nullptr;
    for (const ReadKind& k : kReadKinds)
        if (k.name == name) kind = &k;
    if (kind == nullptr) {
        std::fprintf(stderr, "unknown kind %s (tervix-dev read kinds lists them)\n", args[0]);
        return 2;
    }
    auto text = app::read_text_file_bounded(args[1], kReadFileMaxBytes, "record");
    if (!text) {
        std::fprintf(stderr, "%s: %s\n", args[1], text.error().c_str());
        return 1;
    }
    auto answer = kind->read(*text);
    if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().c_str());
        return 1;
    }
    std::fwrite(answer->data(), 1, answer->size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}  // namespace tervix::dev
