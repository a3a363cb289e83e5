// The inventory of a bundle's edits: how many photographs, graphs, takes and presets it carries,
// and which outside files the edits depend on (photographs, file-source nodes, recipe members),
// who depends on each and what each file's size and SHA-256 are now. Creation writes it into the
// manifest; verification runs it again and compares. It reads only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/records/json_read.h"
#include "base/json.h"

namespace tervix::app::recovery {

// Asset path -> referrer tags ("catalog:<id>", a bundle path, "recipe:<path>"), byte order.
using ReferenceMap = std::map<std::string, std::set<std::string>>;
// Image id -> the photograph's current location.
using LocationMap = std::map<std::string, std::string>;
// Catalog path -> current location, for photographs found elsewhere (in their .trash).
using MoveMap = std::map<std::string, std::string>;

struct Inventory {
    std::int64_t catalog_schema = 0;
    std::uint64_t images = 0;
    std::uint64_t graphs = 0;
    std::uint64_t takes = 0;
    std::uint64_t presets = 0;
    std::vector<Asset> assets;  // by path
};

// Adds `tag` to the path's set; a path empty or only white space once trimmed is ignored.
void add_asset_reference(ReferenceMap& references, std::string_view path, std::string_view tag);

// Adds the files the "tervix.catalog" and "tervix.file" nodes of one saved document name, tagged
// with the document's bundle path. Never fails; iterative.
void collect_node_references(const json::JsonValue& document, std::string_view bundle_path,
                             const LocationMap& locations, const MoveMap& moves,
                             ReferenceMap& references);

// One asset's status: its kept copy in the bundle when a "vision/layercopies/" entry has it as
// source, else the outside file when the path is absolute, else
// "<path>: source path is not absolute or cannot be resolved".
Asset check_bundle_asset(std::string_view path, const std::set<std::string>& references,
                         std::span<const Entry> files, const std::filesystem::path& bundle);

// The counts and assets of the bundle's snapshot and listed graphs and presets; assets are
// checksummed on the process-wide pool.
std::expected<Inventory, std::string> inventory_bundle_edits(const std::filesystem::path& bundle,
                                                             std::span<const Entry> files);

}  // namespace tervix::app::recovery
