// The trash manifest's format: its JSON text written and read. Apart from the trash's file work
// in trash.cpp, so that nlohmann/json's instantiations compile in one small unit.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "app/lib/library/list_orders.h"
#include "app/trash.h"
#include "base/json.h"

namespace tervix::app {

using trash::Manifest;

// --- Manifest format ---------------------------------------------------------------------------

namespace trash {

// Writes the fixed kNote, whatever note the given manifest carries, then the entries in sorted
// order.
std::string serialize(const Manifest& manifest) {
    // Sorting works on a copy, so the caller's manifest keeps its own order.
    std::vector<TrashEntry> items = manifest.items;
    sort_trash_manifest(items);
    // ordered_json keeps keys in insertion order; the plain json type would sort them by name.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["note"] = std::string(kNote);
    doc["items"] = nlohmann::ordered_json::array();
    for (const TrashEntry& e : items) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["file"] = e.file;
        item["original"] = e.original;
        item["image_id"] = e.image_id;
        item["trashed_at"] = e.trashed_at;
        // Written only when true; parse accepts an item without the key.
        if (e.pending) item["pending"] = true;
        doc["items"].push_back(std::move(item));
    }
    // With the replace handler, a string holding invalid UTF-8 is written with U+FFFD in place of
    // the bad bytes; the default handler would throw instead.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Works in two passes: the parser builds the whole document while `watch` checks nesting and
// repeated keys, then the fields are checked one by one. The first problem found returns an error
// text, so the caller gets no partly filled manifest. Unknown keys are ignored.
std::expected<Manifest, std::string> parse(std::string_view bytes) {
    // Keys given twice inside an item are an error; the parser itself keeps the last one, so they
    // are caught while parsing.
    struct Frame {
        bool is_object;
        bool is_item;
        std::set<std::string> keys;
    };
    // Nesting is bounded as in every JSON entry of the program: the 128th level is refused.
    struct TooDeep {};
    // One frame for each container still open, outermost first; start events push and end events
    // pop, so the size tells how deep the parser stands.
    std::vector<Frame> frames;
    std::string top_key;
    std::string duplicate;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
            case E::object_start: {
                // The outermost container arrives with depth 0, so the 128th level arrives with
                // depth 127.
                if (depth >= json::kNestingBudget - 1) throw TooDeep{};
                // In {"items": [{"file": "a"}]} the inner object starts while two frames are open,
                // the root object and the array, and top_key is "items". An object nested inside
                // an item starts with three or more frames open, so its keys are not checked for
                // repeats.
                bool item = frames.size() == 2 && !frames[1].is_object && frames[0].is_object &&
                            top_key == "items";
                frames.push_back({true, item, {}});
                break;
            }
            case E::array_start:
                if (depth >= json::kNestingBudget - 1) throw TooDeep{};
                frames.push_back({false, false, {}});
                break;
            case E::object_end:
            case E::array_end:
                if (!frames.empty()) frames.pop_back();
                break;
            case E::key: {
                std::string key = parsed.get<std::string>();
                // Only keys of the root object land here, so keys deeper down leave top_key as it
                // was.
                if (frames.size() == 1) top_key = key;
                Frame& f = frames.back();
                // insert reports false for a key already in the set. Parsing goes on with the
                // first repeat remembered, so a later syntax or depth error is reported in its
                // place.
                if (f.is_item && !f.keys.insert(key).second && duplicate.empty()) duplicate = key;
                break;
            }
            case E::value:
                break;
        }
        // Returning false would make the parser drop the value from the document.
        return true;
    };
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(bytes.begin(), bytes.end(), watch);
    } catch (const nlohmann::json::exception& e) {
        // Empty input ends here too, as a parse error.
        return std::unexpected(std::string(e.what()));
    } catch (const TooDeep&) {
        return std::unexpected(std::string("recursion limit exceeded"));
    }
    if (!duplicate.empty())
        return std::unexpected(fmt::format("duplicate field `{}` in an item", duplicate));
    if (!doc.is_object()) return std::unexpected(std::string("the manifest is not a JSON object"));

    Manifest m;
    if (auto it = doc.find("note"); it != doc.end()) {
        if (!it->is_string()) return std::unexpected(std::string("`note` is not a string"));
        m.note = it->get<std::string>();
    }
    auto items = doc.find("items");
    // A manifest without `items` is valid and yields an empty list.
    if (items == doc.end()) return m;
    if (!items->is_array()) return std::unexpected(std::string("`items` is not an array"));
    for (size_t i = 0; i < items->size(); ++i) {
        const nlohmann::json& item = (*items)[i];
        if (!item.is_object()) return std::unexpected(fmt::format("items[{}] is not an object", i));
        TrashEntry e;
        struct TextField {
            const char* key;
            std::string* into;
        } texts[] = {{"file", &e.file}, {"original", &e.original}, {"image_id", &e.image_id}};
        for (const TextField& f : texts) {
            auto it = item.find(f.key);
            if (it == item.end())
                return std::unexpected(fmt::format("items[{}]: missing field `{}`", i, f.key));
            if (!it->is_string())
                return std::unexpected(fmt::format("items[{}]: `{}` is not a string", i, f.key));
            *f.into = it->get<std::string>();
        }
        auto at = item.find("trashed_at");
        if (at == item.end())
            return std::unexpected(fmt::format("items[{}]: missing field `trashed_at`", i));
        // This test has to come before the next one, because is_number_integer also accepts
        // unsigned values: 9223372036854775808 would pass it and no longer fit the int64_t read
        // below.
        if (at->is_number_unsigned() && at->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return std::unexpected(fmt::format("items[{}]: `trashed_at` is out of range", i));
        // A number written with a fraction or an exponent, such as 5.0, is stored as floating
        // point and refused here.
        if (!at->is_number_integer())
            return std::unexpected(fmt::format("items[{}]: `trashed_at` is not an integer", i));
        e.trashed_at = at->get<int64_t>();
        if (auto p = item.find("pending"); p != item.end()) {
            if (!p->is_boolean())
                return std::unexpected(fmt::format("items[{}]: `pending` is not a boolean", i));
            e.pending = p->get<bool>();
        }
        m.items.push_back(std::move(e));
    }
    return m;
}

}  // namespace trash

}  // namespace tervix::app
