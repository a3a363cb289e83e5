// tervix-dev graph normalize|build FILE: a UI graph file (the record the pages send, object or
// array form) read as a command reads its graph argument, then printed normalised, or built into
// the engine graph (types, parameters and mapped wires). A failure prints its text and exits 1.
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_arg.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "graph/node.h"
#include "graph_file.h"

namespace {

std::string param_json_text(const tervix::graph::ParamValue& value) {
    if (const bool* b = value.as_bool()) return *b ? "true" : "false";
    if (const double* n = value.as_number()) return tervix::json::format_json_float(*n);
    return tervix::json::json_string_literal(*value.as_text());
}

// The engine graph as JSON: name, nodes in id order, wires in connection order.
std::string engine_graph_json(const tervix::graph::Graph& graph) {
    using tervix::json::append_json_string;
    std::string out = "{\"name\":";
    append_json_string(out, graph.name());
    out += ",\"nodes\":[";
    bool first = true;
    for (const auto& [id, node] : graph.nodes()) {
        out += first ? "{\"id\":" : ",{\"id\":";
        first = false;
        append_json_string(out, id);
        out += ",\"type\":";
        append_json_string(out, node.type_id);
        out += node.enabled ? ",\"enabled\":true,\"params\":{" : ",\"enabled\":false,\"params\":{";
        bool first_param = true;
        for (const auto& [name, value] : node.params) {
            if (!first_param) out += ',';
            first_param = false;
            append_json_string(out, name);
            out += ':' + param_json_text(value);
        }
        out += "}}";
    }
    out += "],\"wires\":[";
    for (std::size_t i = 0; i < graph.wires().size(); ++i) {
        const auto& wire = graph.wires()[i];
        out += i ? ",{\"from\":[" : "{\"from\":[";
        append_json_string(out, wire.from_node);
        out += ',';
        append_json_string(out, wire.from_port);
        out += "],\"to\":[";
        append_json_string(out, wire.to_node);
        out += ',';
        append_json_string(out, wire.to_port);
        out += "]}";
    }
    return out + "]}";
}

int graph_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

}  // namespace

namespace tervix::dev {

std::expected<app::UiGraphWire, std::string> read_normalized_graph_file(
    const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxGraphFileBytes)
        return std::unexpected(path.string() + ": larger than " +
                               std::to_string(kMaxGraphFileBytes) + " bytes");
    const auto text = base::read_file(path);
    if (!text) return std::unexpected(text.error().text());
    auto graph = app::read_ui_graph(*text);
    if (!graph) return std::unexpected(graph.error().text());
    return app::normalize_ui_graph(std::move(*graph));
}

// Returns 0, 1 for a graph that does not read or build, 2 for a usage error.
int run_graph(std::span<char*> args) {
    if (args.size() != 2 ||
        (std::string_view(args[0]) != "normalize" && std::string_view(args[0]) != "build")) {
        std::fputs("usage: tervix-dev graph normalize|build FILE\n", stderr);
        return 2;
    }
    const auto read = read_normalized_graph_file(args[1]);
    if (!read) return graph_fail(read.error());
    const app::UiGraphWire& normal = *read;
    if (std::string_view(args[0]) == "normalize") {
        std::printf("%s\n", app::ui_graph_json(normal).c_str());
        return 0;
    }
    auto built = app::build_engine_graph(normal, graph::engine_node_registry());
    if (!built) return graph_fail(built.error());
    std::printf("%s\n", engine_graph_json(*built).c_str());
    return 0;
}

}  // namespace tervix::dev
