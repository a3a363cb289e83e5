/*
 * Rebuilds, from a bundle's own files, the list of files its edits depend on and the counts of
 * what it carries. inventory_bundle_edits first verifies the catalog snapshot and derives the
 * location and move maps from it, because the node scan and the recipe expansion both look paths
 * up there. Saved graphs and presets, then recipes, add to one shared ReferenceMap, and checksums
 * start only once that map is final. A broken snapshot, edit document or malformed recipe ends the
 * inventory, while an asset that cannot be checksummed carries its error in its own record.
 */
#include "app/recovery/inventory.h"

#include <fmt/core.h>

#include "app/lib/catalog/bundle_files.h"
#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/library/trash.h"
#include "app/lib/presets/preset_files.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/vision/bundle_scans.h"
#include "base/json_walk.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "engine/parallel.h"

namespace tervix::app::recovery {

namespace fs = std::filesystem;

namespace {

// A recipe larger than this is not read; its members are then not inventoried.
constexpr std::uint64_t kMaxRecipeBytes = 16u << 20;

// The text at params group `group`, member `key`: present (found) and its text when it is one.
struct ParamText {
    // True with a null text means the member exists but is not a text. The pointer refers into the
    // parsed document, so it is usable only while that document lives.
    bool present = false;
    const std::string* text = nullptr;
};

// A missing group and a missing key give the same empty answer, so callers need not test for the
// group first.
ParamText param_text(const json::JsonValue& node, std::string_view group, std::string_view key) {
    const json::JsonValue* params = node.find(group);
    const json::JsonValue* value = params != nullptr ? params->find(key) : nullptr;
    if (value == nullptr) return {};
    return {true, value->if_string()};
}

// "/textParams/<key>", or "/params/<key>" when the first is absent.
const std::string* node_param(const json::JsonValue& node, std::string_view key) {
    const ParamText text = param_text(node, "textParams", key);
    // Presence decides, not type: with textParams.image = 5 and params.image = "a" the answer is
    // null, not "a".
    if (text.present) return text.text;
    return param_text(node, "params", key).text;
}

// Objects without a text "type", or with another type, are passed over, so the walk can hand in
// whatever object it meets. Catalog nodes name an image id and go through locations; file nodes
// name a path and go through moves.
void add_node_reference(const json::JsonValue& node, std::string_view bundle_path,
                        const LocationMap& locations, const MoveMap& moves,
                        ReferenceMap& references) {
    const json::JsonValue* type_value = node.find("type");
    const std::string* type = type_value != nullptr ? type_value->if_string() : nullptr;
    if (type == nullptr) return;
    if (*type == "tervix.catalog") {
        const std::string* image = node_param(node, "image");
        if (image == nullptr || image->empty()) return;
        // An id the snapshot does not know is still recorded, under a name that is not an absolute
        // path. check_bundle_asset then reports it as an error unless a kept copy has that source,
        // so the dangling reference stays visible.
        auto found = locations.find(*image);
        add_asset_reference(
            references,
            found != locations.end() ? found->second : fmt::format("unresolved-catalog:{}", *image),
            bundle_path);
    } else if (*type == "tervix.file") {
        const std::string* path = node_param(node, "path");
        if (path == nullptr) return;
        // A file node naming a photograph now in .trash is filed under its current location, so it
        // shares one asset with that photograph's catalog tag.
        auto moved = moves.find(*path);
        add_asset_reference(references, moved != moves.end() ? moved->second : *path, bundle_path);
    }
}

// The comparison is case-sensitive and `ext` includes the dot; a file named just ".pano" has no
// extension by std::filesystem rules.
bool has_extension(std::string_view path, std::string_view ext) {
    return fs::path(std::string(path)).extension() == ext;
}

// The member texts of a recipe's bytes: JSON with a "members" array of texts, or, for a document
// that is not JSON, the line form the program writes its stack documents and panorama recipes in
// (read by their own readers). Fails with "<reason>: <recipe>".
std::expected<std::vector<std::string>, std::string> recipe_members(const std::string& recipe,
                                                                    const std::string& bytes) {
    // JSON is tried first whatever the extension. Only when parsing fails does the extension
    // choose a line reader: ".stack" gets the stack reader, everything else the panorama reader.
    auto value = json::parse_json_value(bytes);
    if (!value) {
        if (has_extension(recipe, ".stack")) {
            auto stack = stack_manifest_from_text(bytes);
            if (!stack) return std::unexpected(fmt::format("{}: {}", stack.error(), recipe));
            return std::move(stack->members);
        }
        auto pano = read_pano_manifest(bytes);
        if (!pano) return std::unexpected(fmt::format("{}: {}", pano.error(), recipe));
        return std::move(pano->members);
    }
    // A document that parses as JSON never falls back to the line form, so a missing or non-array
    // "members" is an error here.
    const json::JsonValue* members = value->find("members");
    if (members == nullptr || members->if_array() == nullptr) {
        return std::unexpected(fmt::format("recipe has no members: {}", recipe));
    }
    std::vector<std::string> texts;
    for (const json::JsonValue& member : *members->if_array()) {
        const std::string* text = member.if_string();
        if (text == nullptr) return std::unexpected(fmt::format("invalid member path: {}", recipe));
        texts.push_back(*text);
    }
    return texts;
}

// Adds the members of every "pano" and "stack" recipe among the references, recipes found
// meanwhile included; each key is visited once, smallest first.
std::expected<void, std::string> expand_recipes(ReferenceMap& references, const MoveMap& moves) {
    std::set<std::string> visited;
    for (;;) {
        // The search restarts from the beginning each round because adding members can insert a
        // key that sorts before the current one. Reading "/b/x.pano" may add "/a/y.stack", which a
        // single forward pass would miss.
        auto next = std::ranges::find_if(
            references, [&](const auto& item) { return !visited.contains(item.first); });
        if (next == references.end()) return {};
        const std::string recipe = next->first;
        visited.insert(recipe);
        if (!has_extension(recipe, ".pano") && !has_extension(recipe, ".stack")) continue;
        // An unreadable recipe is skipped without failing the inventory. It remains among the
        // references, so check_bundle_asset still gives it a status of its own.
        auto bytes = read_bundle_file(fs::path(recipe), kMaxRecipeBytes);
        if (!bytes) continue;
        auto members = recipe_members(recipe, *bytes);
        if (!members) return std::unexpected(std::move(members.error()));
        // Relative members belong to the folder the recipe was made in, so a recipe in .trash
        // resolves them one level up: "b.jpg" in "/p/.trash/a.pano" becomes "/p/b.jpg". A recipe
        // path without a folder uses ".".
        fs::path folder = fs::path(recipe).parent_path();
        if (folder.empty()) folder = ".";
        if (folder.filename() == ".trash") folder = folder.parent_path();
        for (const std::string& member : *members) {
            // The move map is keyed by catalog path, so the member is looked up exactly as
            // written. Otherwise it is joined to the folder, where an absolute member replaces the
            // folder altogether.
            auto moved = moves.find(member);
            const std::string resolved =
                moved != moves.end() ? moved->second : catalog::path_text(folder / member);
            add_asset_reference(references, resolved, fmt::format("recipe:{}", recipe));
        }
    }
}

}  // namespace

// Trimming only decides whether the path is blank; the key keeps its original spacing, since it
// must still name the file. Repeating a tag for the same path changes nothing.
void add_asset_reference(ReferenceMap& references, std::string_view path, std::string_view tag) {
    if (base::trim_white_space(path).empty()) return;
    references[std::string(path)].insert(std::string(tag));
}

void collect_node_references(const json::JsonValue& document, std::string_view bundle_path,
                             const LocationMap& locations, const MoveMap& moves,
                             ReferenceMap& references) {
    json::for_each_object(document, [&](const json::JsonValue& object) {
        add_node_reference(object, bundle_path, locations, moves, references);
    });
}

Asset check_bundle_asset(std::string_view path, const std::set<std::string>& references,
                         std::span<const Entry> files, const fs::path& bundle) {
    Asset asset;
    asset.path = std::string(path);
    asset.references.assign(references.begin(), references.end());
    // The status starts as the failure text, which stands when neither branch below applies.
    std::expected<FileChecksum, std::string> status =
        std::unexpected(fmt::format("{}: source path is not absolute or cannot be resolved", path));
    // A kept copy wins over the outside file, and its failure is final: the outside file is not
    // tried instead. The match needs entry.source to equal the asset path exactly.
    auto kept = std::ranges::find_if(files, [&](const Entry& entry) {
        return entry.path.starts_with(kLayerCopiesPrefix) && entry.source == path;
    });
    if (kept != files.end()) {
        auto resolved = check_bundle_path(bundle, kept->path);
        status = resolved ? checksum_bundle_file(*resolved)
                          : std::expected<FileChecksum, std::string>(
                                std::unexpected(std::move(resolved.error())));
    } else if (fs::path(std::string(path)).is_absolute()) {
        status = checksum_bundle_file(fs::path(std::string(path)));
    }
    if (status) {
        asset.bytes = status->bytes;
        asset.sha256 = std::move(status->sha256);
    } else {
        asset.error = std::move(status.error());
    }
    return asset;
}

std::expected<Inventory, std::string> inventory_bundle_edits(const fs::path& bundle,
                                                             std::span<const Entry> files) {
    auto snapshot = check_bundle_path(bundle, "catalog.sqlite");
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto verified = catalog::verify_catalog_file(*snapshot);
    if (!verified) return std::unexpected(db_error_to_string(std::move(verified.error())));

    Inventory result;
    result.catalog_schema = verified->schema_version;
    LocationMap locations;
    MoveMap moves;
    for (const catalog::VerifiedImage& image : verified->images) {
        std::string location = image.path;
        if (image.trashed) {
            location =
                catalog::path_text(locate_trashed_file(fs::path(image.path), image.id).second);
        }
        // The move is recorded only when the location differs, so a failed lookup in moves means
        // the path stands as written. This has to precede the next line, which moves the text out
        // of `location`.
        if (location != image.path) moves[image.path] = location;
        locations[image.id] = std::move(location);
    }
    ReferenceMap references;
    // Each catalog photograph becomes an asset even when no graph or preset mentions it.
    for (const auto& [id, location] : locations) {
        add_asset_reference(references, location, fmt::format("catalog:{}", id));
    }
    for (const Entry& entry : files) {
        const std::string& path = entry.path;
        // Seven is the length of "graphs/", the shorter prefix, so a shorter path can match
        // neither.
        if (path.size() < 7) continue;
        const bool graph = path.starts_with("graphs/");
        const bool preset = path.starts_with("presets/");
        if (!graph && !preset) continue;
        // Files under the two folders that are neither counted graphs nor live presets, such as a
        // preset in .trash, are still searched for references but not counted, and text that does
        // not parse is tolerated. Thirteen is the length of ".tervixpreset".
        const bool counted_graph = graph && path.ends_with(".json");
        const bool live_preset = preset && path.size() >= 13 && path.ends_with(".tervixpreset") &&
                                 path.find("/.trash/") == std::string::npos;
        auto resolved = check_bundle_path(bundle, path);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        auto bytes = read_bundle_file(*resolved, kMaxEditDocumentBytes);
        // A saved edit that cannot be read fails the inventory with the reason alone.
        if (!bytes) return std::unexpected(error_reason(std::move(bytes.error()), *resolved));
        auto parsed = json::parse_json_value(*bytes);
        std::optional<json::JsonValue> value;
        std::string parse_error;
        if (parsed) {
            value = std::move(*parsed);
        } else {
            parse_error = parsed.error().text();
            // Only live presets get a second attempt as YAML. If that fails too, its error
            // replaces the JSON one in the returned message.
            if (live_preset) {
                if (!base::is_valid_utf8(*bytes))
                    return std::unexpected(std::string("invalid UTF-8"));
                auto text = yaml_text_to_json(*bytes);
                if (text) {
                    value = std::move(*text);
                } else {
                    parse_error = text.error();
                }
            }
        }
        if (!value) {
            if (counted_graph || live_preset) {
                return std::unexpected(fmt::format("{}: {}", path, parse_error));
            }
            continue;
        }
        // References are gathered before the reset test below, so a reset graph adds none to the
        // counts yet still keeps its files in the asset list.
        collect_node_references(*value, path, locations, moves, references);
        if (counted_graph) {
            const json::JsonValue* reset = value->find("tervixReset");
            if (reset != nullptr && reset->if_bool() != nullptr && *reset->if_bool()) continue;
            const json::JsonValue* nodes = value->find("nodes");
            const json::JsonValue* wires = value->find("wires");
            if (nodes == nullptr || nodes->if_array() == nullptr || wires == nullptr ||
                wires->if_array() == nullptr) {
                return std::unexpected(fmt::format("{}: invalid graph", path));
            }
            result.graphs += 1;
            const json::JsonValue* versions = value->find("versions");
            // A graph without a "versions" array, or with an empty one, counts as one take. Two
            // graphs with zero and three versions therefore give four takes.
            const std::size_t count = versions != nullptr && versions->if_array() != nullptr
                                          ? versions->if_array()->size()
                                          : 0;
            result.takes += count == 0 ? 1 : count;
        }
        if (live_preset) result.presets += 1;
    }
    // Recipes are expanded after the last document because nodes as well as the catalog can name
    // them.
    if (auto expanded = expand_recipes(references, moves); !expanded) {
        return std::unexpected(std::move(expanded.error()));
    }
    result.images = locations.size();
    // The map has no access by index, so pointers to its items provide one; they stay valid
    // because the map no longer changes. The result is sized beforehand and each row writes only
    // its own slot, which needs no lock and keeps the assets in path order.
    std::vector<const std::pair<const std::string, std::set<std::string>>*> items;
    items.reserve(references.size());
    for (const auto& item : references) items.push_back(&item);
    result.assets.resize(items.size());
    engine::parallel_for_each_row(items.size(), [&](std::uint64_t i) {
        result.assets[i] = check_bundle_asset(items[i]->first, items[i]->second, files, bundle);
    });
    return result;
}

}  // namespace tervix::app::recovery
