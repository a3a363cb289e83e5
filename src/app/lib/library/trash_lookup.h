// Trash manifest entry lookup: which entry of a ".trash" folder's manifest tells where a trashed
// file came from, and the listing of trashed photographs at their places of origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/frame/result_writers.h"
#include "app/lib/library/trash.h"
#include "catalog/records.h"

namespace tervix::app {

// The first entry from `from` on that `matches`, or none.
template <class Matches>
std::optional<std::size_t> match_trash_entry(std::span<const TrashEntry> entries, Matches matches,
                                             std::size_t from = 0) {
    for (std::size_t i = from; i < entries.size(); ++i)
        if (matches(entries[i])) return i;
    return std::nullopt;
}

// Walks the entries after the match `chosen` and keeps each further match whose trashed_at is
// greater than or equal to the current choice's: the greatest trashed_at, the last one on ties.
template <class Matches>
std::size_t latest_trash_entry(std::span<const TrashEntry> entries, Matches matches,
                               std::size_t chosen) {
    for (std::size_t i = chosen + 1; i < entries.size(); ++i)
        if (matches(entries[i]) && entries[i].trashed_at >= entries[chosen].trashed_at) chosen = i;
    return chosen;
}

// The newest entry that `matches` (the two steps above), or none. Every lookup of "the newest
// entry of a photograph" goes through here.
template <class Matches>
std::optional<std::size_t> newest_trash_entry(std::span<const TrashEntry> entries,
                                              Matches matches) {
    auto first = match_trash_entry(entries, matches);
    if (!first) return std::nullopt;
    return latest_trash_entry(entries, matches, *first);
}

// From the caller's first match `chosen` on, the newest entry that `matches` by the key
// (trashed_at, whether its file is one of `preferred`): a later match replaces the choice unless
// the choice's key is strictly greater, so among equal keys the later entry wins. Put Back passes
// the files whose pending mark it has just cleared, so an interrupted move is preferred among
// entries trashed at the same moment; an empty `preferred` leaves only the time.
template <class Matches>
std::size_t newest_trash_entry_preferring(std::span<const TrashEntry> entries, Matches matches,
                                          std::span<const std::string> preferred,
                                          std::size_t chosen) {
    auto is_preferred = [&](const TrashEntry& e) {
        for (const std::string& name : preferred)
            if (name == e.file) return true;
        return false;
    };
    bool chosen_preferred = is_preferred(entries[chosen]);
    for (std::size_t i = chosen + 1; i < entries.size(); ++i) {
        const TrashEntry& e = entries[i];
        if (!matches(e)) continue;
        const bool flag = is_preferred(e);
        const std::int64_t best_at = entries[chosen].trashed_at;
        if (best_at > e.trashed_at || (best_at == e.trashed_at && chosen_preferred && !flag))
            continue;
        chosen = i;
        chosen_preferred = flag;
    }
    return chosen;
}

// The entry whose file and image_id equal the given texts (byte for byte) with the greatest
// trashed_at, the later one in the manifest on ties; none when no entry matches.
std::optional<std::size_t> find_trash_entry(std::span<const TrashEntry> entries,
                                            std::string_view file, std::string_view image_id);

// Where a trashed photograph row's file came from, as the trash lookup answers it (invalid
// characters replaced).
std::string trashed_row_origin(const catalog::CatalogImage& row);

// The listing of trashed photographs: one record per row, in row order, each built by
// `scan_photo_file` from the row with its path replaced by the file's place of origin.
template <class ScanPhotoFile>
std::vector<ImageRow> trashed_row_listing(std::vector<catalog::CatalogImage> rows,
                                          ScanPhotoFile&& scan_photo_file) {
    std::vector<ImageRow> listing;
    listing.reserve(rows.size());
    for (catalog::CatalogImage& row : rows) {
        row.path = trashed_row_origin(row);
        listing.push_back(scan_photo_file(row));
    }
    return listing;
}

}  // namespace tervix::app
