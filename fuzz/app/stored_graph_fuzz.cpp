// Saved edit graphs as another photograph's Catalog node and the library's thumbnail read them:
// the bytes are written as the photograph's saved graph file and read back through the size cap
// and the JSON reader's bounds, then the "render" member is taken as a graph, and the thumbnail
// takes the document as its UI graph. Nothing fails outside the answers; a graph that reads has a
// stable hash and writes back as a graph that reads again; the thumbnail finds a graph only in a
// document the size-capped reading accepts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/graphstore/graph_store.h"
#include "app/lib/library/thumbnail_lookup.h"
#include "app/lib/preview/catalog_nodes.h"

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        auto made = std::filesystem::temp_directory_path() /
                    ("tervix-fuzz-stored-graph-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace app = tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(tervix::graphstore::graph_file_path(folder(), "photo"),
                          std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const auto read = app::read_stored_graph(folder(), "photo");
    bool unreadable = false;
    const auto thumbnail = app::thumbnail_stored_graph(folder(), "photo", unreadable);
    if (thumbnail && (!read || !*read)) std::abort();
    if (!read || !*read) return 0;
    if (**read != text) std::abort();
    const auto stored = app::stored_render_graph(**read);
    if (!stored) return 0;
    const auto again = app::stored_render_graph(**read);
    if (!again || again->hash != stored->hash) std::abort();
    const std::string wrapped = "{\"render\":" + app::ui_graph_json(stored->graph) + "}";
    if (!app::stored_render_graph(wrapped)) std::abort();
    return 0;
}
