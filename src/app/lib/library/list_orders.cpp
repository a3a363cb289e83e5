/*
 * Puts listed records into a fixed order, in place, with stable sorts. Keys that are cheap views
 * into a record are rebuilt for each comparison through stable_sort_by_key; keys that need a
 * conversion or a new string are computed once per record by the helper below. Server addresses
 * differ: they are taken by value, stripped of duplicates and returned as a new vector.
 */
#include "app/lib/library/list_orders.h"

#include <bit>
#include <numeric>

#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace {

// Sorts `records` stably by keys computed once per record (for keys that cost a conversion).
template <class T, class MakeKey>
void stable_sort_by_computed_key(std::vector<T>& records, MakeKey make_key) {
    using Key = decltype(make_key(records.front()));
    if (records.size() < 2) return;
    std::vector<std::pair<Key, std::size_t>> keyed;
    keyed.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) keyed.emplace_back(make_key(records[i]), i);
    // Only the key is compared, never the index, so equal keys keep their order through the stable
    // sort. Keys b, a, b become (a,1), (b,0), (b,2).
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(records.size());
    // Each index occurs once, so no record is moved from twice.
    for (auto& [key, index] : keyed) sorted.push_back(std::move(records[index]));
    records = std::move(sorted);
}

// A path text ordered component by component.
struct PathOrderKey {
    std::string text;
    bool operator<(const PathOrderKey& other) const { return catalog::path_less(text, other.text); }
};

// The three address groups, in their order.
int address_group(const ServerAddress& address) {
    if (!address.v6) return 0;
    const auto& bytes = address.bytes;
    const bool link_local = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;  // fe80::/10
    return link_local ? 2 : 1;
}

}  // namespace

void sort_preset_entries(std::vector<PresetEntry>& entries) {
    stable_sort_by_key(entries, [](const PresetEntry& e) {
        return std::tuple(std::string_view(e.category), std::string_view(e.name));
    });
}

void sort_tone_profiles(std::vector<ToneProfileEntry>& entries) {
    stable_sort_by_computed_key(entries, [](const ToneProfileEntry& e) {
        return std::pair(base::unicode_lower_full(e.name), e.file);
    });
}

void sort_image_rows_by_name(std::vector<ImageRow>& rows) {
    stable_sort_by_key(rows, [](const ImageRow& r) { return std::string_view(r.name); });
}

void sort_entries_by_file_name(std::vector<std::filesystem::path>& entries) {
    // The names' own bytes: valid UTF-8 orders as its text does, and two distinct names that are
    // not valid UTF-8 never compare equal.
    stable_sort_by_computed_key(entries, [](const std::filesystem::path& p) {
        // The automatic return type copies the string; a reference would dangle, since filename()
        // returns a temporary.
        return p.filename().native();
    });
}

void sort_trash_manifest(std::vector<TrashEntry>& entries) {
    stable_sort_by_key(entries, [](const TrashEntry& e) {
        return std::tuple(e.trashed_at, std::string_view(e.file));
    });
}

void sort_trash_newest_first(std::vector<const TrashEntry*>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const TrashEntry* a, const TrashEntry* b) {
        return a->trashed_at > b->trashed_at;
    });
}

// By components, a/b comes before a-b/x; plain bytes would reverse them, as '-' sorts below '/'.
void sort_tether_files(std::vector<std::filesystem::path>& files) {
    stable_sort_by_computed_key(
        files, [](const std::filesystem::path& f) { return PathOrderKey{catalog::path_text(f)}; });
}

std::vector<ServerAddress> order_server_addresses(std::vector<ServerAddress> addresses) {
    std::vector<ServerAddress> unique;
    unique.reserve(addresses.size());
    // Equality covers port and scope too, so one address with two ports stays twice.
    for (const auto& a : addresses)
        if (std::find(unique.begin(), unique.end(), a) == unique.end()) unique.push_back(a);
    stable_sort_by_key(unique, [](const ServerAddress& a) { return address_group(a); });
    return unique;
}

}  // namespace tervix::app
