// The trash manifest's format: its JSON text written (read by the strict record reader of
// records/json_read). Apart from the trash's file work in trash.cpp, so that nlohmann/json's
// instantiations compile in one small unit.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/lib/library/list_orders.h"
#include "app/lib/library/trash.h"

namespace tervix::app {

// --- Manifest format ---------------------------------------------------------------------------

namespace trash {

std::string serialize(const trash::Manifest& manifest) {
    std::vector<TrashEntry> items = manifest.items;
    sort_trash_manifest(items);
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["note"] = std::string(kNote);
    doc["items"] = nlohmann::ordered_json::array();
    for (const TrashEntry& e : items) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["file"] = e.file;
        item["original"] = e.original;
        item["image_id"] = e.image_id;
        item["trashed_at"] = e.trashed_at;
        if (e.pending) item["pending"] = true;
        doc["items"].push_back(std::move(item));
    }
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<trash::Manifest, std::string> parse(std::string_view bytes) {
    return parse_trash_manifest(bytes);
}

}  // namespace trash

}  // namespace tervix::app
