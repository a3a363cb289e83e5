// Orders of listed records: the comparisons that listings and file writers apply before they
// answer or store records. Every sort is stable (records that compare equal keep the order in which
// the listing produced them), and texts compare byte-wise on their UTF-8 form (the first
// differing byte decides, a prefix comes first) with no locale and no case folding unless an
// order says so.
//
// Orders whose listings are not built yet are here too, as templates over the listing's record,
// so that each listing has one order to call.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/lib/frame/result_writers.h"
#include "app/lib/library/trash.h"

namespace tervix::app {

// Stable sort by a key; keys compare with `<` (string views byte-wise, tuples member by member).
template <class T, class Key>
void stable_sort_by_key(std::vector<T>& records, Key key) {
    std::stable_sort(records.begin(), records.end(),
                     [&key](const T& a, const T& b) { return key(a) < key(b); });
}

// ---- listings of the library and of presets ----

// preset_list: category ascending, then name.
void sort_preset_entries(std::vector<PresetEntry>& entries);
// tone_profile_list: the name lower-cased by the full Unicode lowercase mapping (final sigma
// included), then the file name byte-wise.
void sort_tone_profiles(std::vector<ToneProfileEntry>& entries);
// open_folder's photograph rows and the rows of import_tethered_files: name ascending.
void sort_image_rows_by_name(std::vector<ImageRow>& rows);
// list_docs, at every level of its walk: the entries by file name.
void sort_entries_by_file_name(std::vector<std::filesystem::path>& entries);

// chart_defs and the chart list of chart_calibrate: name ascending (`.name`).
template <class ChartDef>
void sort_chart_defs(std::vector<ChartDef>& defs) {
    stable_sort_by_key(defs, [](const ChartDef& d) { return std::string_view(d.name); });
}
// recipe_list: category ascending, then file (`.category`, `.file`).
template <class RecipeEntry>
void sort_recipe_entries(std::vector<RecipeEntry>& entries) {
    stable_sort_by_key(entries, [](const RecipeEntry& e) {
        return std::tuple(std::string_view(e.category), std::string_view(e.file));
    });
}

// ---- trash and caches ----

// The trash manifest writer: trashed_at ascending (signed), then file.
void sort_trash_manifest(std::vector<TrashEntry>& entries);
// The gathering of trash entries across manifests: trashed_at descending (newest first).
void sort_trash_newest_first(std::vector<const TrashEntry*>& entries);
// The order in which cached model-denoise results (records with `.width` and `.height`) are tried
// for a render needing `need` pixels: those of at least `need` pixels first, smallest first; then
// the smaller ones, largest first; equal sizes keep their order.
template <class Candidate>
void order_denoise_candidates(std::vector<Candidate>& candidates, std::uint64_t need) {
    // Key: (0, pixels) for the large enough, (1, -pixels) for the others.
    stable_sort_by_key(candidates, [need](const Candidate& c) {
        const unsigned __int128 pixels = static_cast<unsigned __int128>(c.width) * c.height;
        const bool enough = pixels >= need;
        return std::pair(enough ? 0 : 1, enough ? pixels : ~pixels);
    });
}

// Folder tethering: new files by path, component by component (names byte-wise).
void sort_tether_files(std::vector<std::filesystem::path>& files);
// write_yaml_text's key order: order_yaml_keys (app/lib/frame/yaml_write.h).
// A resolved server address: IPv4 (the first 4 bytes) or IPv6 (all 16), its port, and the
// IPv6 scope (interface) id.
struct ServerAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;
    std::uint32_t scope_id = 0;

    bool operator==(const ServerAddress&) const = default;
};
// The assistant's server addresses: duplicates removed (first kept); IPv4 first, then IPv6
// outside fe80::/10, then IPv6 link-local; resolution order kept within each group.
std::vector<ServerAddress> order_server_addresses(std::vector<ServerAddress> addresses);

// ---- float samples ----

}  // namespace tervix::app
