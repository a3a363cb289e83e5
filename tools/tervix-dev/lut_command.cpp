// tervix-dev lut: the LUT bake of a branch of a graph file, written as .cube text on standard
// output, and the description of a .cube file as the lut_info command answers it.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/preview/lut_bake.h"
#include "graph_file.h"

namespace tervix::dev {
namespace {

int lut_usage() {
    std::fputs("usage: tervix-dev lut bake GRAPH.json NODE [SIZE] | lut info FILE\n", stderr);
    return 2;
}

int lut_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

}  // namespace

int run_lut(std::span<char*> args) {
    if (args.size() == 2 && std::string_view(args[0]) == "info") {
        auto info = app::lut_info_blocking(args[1]);
        if (!info) return lut_fail(info.error());
        std::puts(app::lut_info_json(*info).c_str());
        return 0;
    }
    if ((args.size() != 3 && args.size() != 4) || std::string_view(args[0]) != "bake")
        return lut_usage();
    std::uint64_t size = app::kDefaultBakeLutSize;
    if (args.size() == 4) {
        const std::string_view text = args[3];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (error != std::errc() || end != text.data() + text.size()) return lut_usage();
    }
    auto graph = read_normalized_graph_file(args[1]);
    if (!graph) return lut_fail(graph.error());
    auto text = app::bake_lut_text(*graph, args[2], size);
    if (!text) return lut_fail(text.error());
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
}

}  // namespace tervix::dev
