// Batch mode's API methods over arbitrary params: every reader of a method's params (graph
// commands, parameter edits, ratings, export options, name templates) against one catalog with a
// photograph whose file is missing, so that nothing is decoded or written outside the run's own
// folder. The first byte picks the method; the rest is the params text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app/batch/dispatch.h"
#include "app/batch/export.h"
#include "base/json.h"

namespace {

using namespace tervix;

constexpr std::string_view kMethods[] = {
    "graph.command", "export.run",     "graph.get", "takes.list",          "graph.save",
    "app.state",     "catalog.images", "app.ping",  "catalog.collections", "other.method",
};

app::batch::BatchState& state() {
    static app::batch::BatchState* made = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("tervix-fuzz-batch-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        static const std::filesystem::path kept = dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(kept, ec);
        });
        auto catalog = catalog::Catalog::open(dir / "catalog.sqlite");
        if (!catalog) std::abort();
        (void)catalog->insert_image("a", dir / "missing.jpg", std::nullopt);
        (void)catalog->insert_image("b", dir / "gone.jpg", std::nullopt);
        return new app::batch::BatchState(dir / "graphs", dir, std::move(*catalog));
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view method = kMethods[data[0] % std::size(kMethods)];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto params = json::parse_json_value(text);
    if (!params) return 0;
    (void)app::batch::batch_dispatch(state(), std::string(method), *params);
    if (const auto* tmpl = params->find("template"); tmpl && tmpl->if_string()) {
        std::set<std::string> used;
        const app::batch::NameFields fields{*tmpl->if_string(), 3, 12, 5, "pick"};
        const std::string name = app::batch::unique_file_name(
            app::batch::expand_name_template(*tmpl->if_string(), fields), used);
        if (name.empty() || name.find('/') != std::string::npos) std::abort();
    }
    return 0;
}
