// Saved-edit documents from disk: every byte string is classified without failing, a valid
// document keeps its revision and validity through the store's compact sorted form, and every
// status built from it writes as one JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/graphstore/graph_store.h"
#include "base/json.h"
#include "base/json_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace gs = tervix::graphstore;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid = gs::graph_has_versions(text);
    const std::uint64_t revision = gs::graph_revision(text);
    (void)gs::graph_file_path("graphs", text);
    (void)gs::write_graph_store_status(
        gs::GraphBlocked{std::string(text), "e", std::nullopt, valid});
    auto parsed = tervix::json::parse_json_value(text);
    if (!parsed) return 0;
    (void)gs::take_line_width(*parsed);
    const std::string compact = tervix::json::to_json_text(*parsed);
    if (gs::graph_has_versions(compact) != valid) std::abort();
    if (gs::graph_revision(compact) != revision) std::abort();
    if (!tervix::json::parse_json_value(gs::write_graph_store_status(gs::GraphReady{compact})))
        std::abort();
    return 0;
}
