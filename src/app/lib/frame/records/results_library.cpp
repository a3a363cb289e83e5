/*
 * Maps each library answer record to its JSON keys and turns a filled record into text. A
 * json_fields overload, chosen by a std::type_identity tag so that no record object is needed,
 * pairs key strings with member pointers. The write_result overloads hand their record to one
 * generic writer, so the layout of an answer is changed in its key table and not in its writer.
 * The list at the end pairs kind names with functions instantiated for one record type each. A new
 * record therefore touches its key table, its writer and that list.
 */
#include "app/lib/frame/records/results_library.h"

#include "app/lib/frame/records/record_io.h"
#include "app/lib/frame/records/record_kinds.h"

namespace tervix::app {

// ---- key tables, in writing order ----

constexpr auto json_fields(std::type_identity<TrashMoveResult>) {
    using R = TrashMoveResult;
    // The order in the tuple is the order of the keys. Two moved photographs, the second also
    // pending, give {"moved":2,"moved_ids":["a","b"],"failed":[],"index_pending":["b"]}. The count
    // is written as stored and not taken from the list, so whoever fills the record must keep the
    // two equal.
    return std::tuple{json::field("moved", &R::moved), json::field("moved_ids", &R::moved_ids),
                      json::field("failed", &R::failed),
                      json::field("index_pending", &R::index_pending)};
}

constexpr auto json_fields(std::type_identity<MissingTrashReport>) {
    using R = MissingTrashReport;
    // A reader pairs the two lists by position, ids[0] with paths[0], so sorting or filtering one
    // of them alone would break the pairs.
    return std::tuple{json::field("ids", &R::ids), json::field("paths", &R::paths),
                      json::field("skipped", &R::skipped),
                      json::field("skipped_volumes", &R::skipped_volumes)};
}

constexpr auto json_fields(std::type_identity<TrashUsage>) {
    return std::tuple{json::field("count", &TrashUsage::count),
                      json::field("bytes", &TrashUsage::bytes)};
}

constexpr auto json_fields(std::type_identity<StorageInfo>) {
    using R = StorageInfo;
    // The key strings are spelled out here and do not follow from the members. Renaming a member
    // leaves the answer unchanged, while editing a string changes what its readers must look for.
    return std::tuple{json::field("thumbnails", &R::thumbnails),
                      json::field("thumbnail_bytes", &R::thumbnail_bytes),
                      json::field("catalog_path", &R::catalog_path),
                      json::field("proxies", &R::proxies),
                      json::field("proxy_bytes", &R::proxy_bytes),
                      json::field("proxies_path", &R::proxies_path),
                      json::field("rasters", &R::rasters),
                      json::field("raster_bytes", &R::raster_bytes),
                      json::field("rasters_path", &R::rasters_path)};
}

constexpr auto json_fields(std::type_identity<ImportSummary>) {
    using R = ImportSummary;
    return std::tuple{json::field("folders_added", &R::folders_added),
                      json::field("images_added", &R::images_added),
                      json::field("collections_added", &R::collections_added),
                      json::field("images_skipped", &R::images_skipped)};
}

constexpr auto json_fields(std::type_identity<RelinkResult>) {
    using R = RelinkResult;
    return std::tuple{json::field("relinked", &R::relinked),
                      json::field("still_missing", &R::still_missing),
                      json::field("taken", &R::taken), json::field("ambiguous", &R::ambiguous)};
}

constexpr auto json_fields(std::type_identity<RenameFolderResult>) {
    return std::tuple{json::field("path", &RenameFolderResult::path),
                      json::field("problems", &RenameFolderResult::problems)};
}

constexpr auto json_fields(std::type_identity<FolderCounts>) {
    using R = FolderCounts;
    return std::tuple{json::field("folders", &R::folders), json::field("images", &R::images),
                      json::field("trashed", &R::trashed)};
}

constexpr auto json_fields(std::type_identity<BackupResult>) {
    using R = BackupResult;
    // The member pointers carry their own types, so the unsigned byte size and the signed counts
    // share one table without casts.
    return std::tuple{json::field("path", &R::path), json::field("bytes", &R::bytes),
                      json::field("images", &R::images), json::field("folders", &R::folders),
                      json::field("thumbnails_dropped", &R::thumbnails_dropped)};
}

constexpr auto json_fields(std::type_identity<UpgradePending>) {
    using R = UpgradePending;
    return std::tuple{json::field("path", &R::path), json::field("from", &R::from),
                      json::field("to", &R::to), json::field("app_version", &R::app_version)};
}

constexpr auto json_fields(std::type_identity<ImportFilesResult>) {
    // An entry of failed is a two-element array, so a rejected file appears as
    // ["a.json","unreadable"] and only the position tells the file from the reason.
    return std::tuple{json::field("imported", &ImportFilesResult::imported),
                      json::field("failed", &ImportFilesResult::failed)};
}

// ---- writers ----

std::string write_result(const TrashMoveResult& record) {
    // The record's type selects the key table. The tables have deduced return types and cannot be
    // used before their definition, so they stay above the writers.
    return json::write_json_text(record);
}
std::string write_result(const MissingTrashReport& record) {
    return json::write_json_text(record);
}
std::string write_result(const TrashUsage& record) {
    return json::write_json_text(record);
}
std::string write_result(const StorageInfo& record) {
    return json::write_json_text(record);
}
std::string write_result(const ImportSummary& record) {
    return json::write_json_text(record);
}
std::string write_result(const RelinkResult& record) {
    return json::write_json_text(record);
}
std::string write_result(const RenameFolderResult& record) {
    return json::write_json_text(record);
}
std::string write_result(const FolderCounts& record) {
    return json::write_json_text(record);
}
std::string write_result(const BackupResult& record) {
    return json::write_json_text(record);
}
std::string write_result(const UpgradePending& record) {
    return json::write_json_text(record);
}
std::string write_result(const ImportFilesResult& record) {
    return json::write_json_text(record);
}

namespace {

// The functions share one pointer type, so the compiler accepts a name paired with the wrong
// record; check both halves of a row when editing. A record type without a row still compiles, but
// its kind is then absent from the span handed out below.
constexpr RecordKind kLibraryKinds[] = {
    {"trash-move-result", &records::write_described<TrashMoveResult>},
    {"missing-trash-report", &records::write_described<MissingTrashReport>},
    {"trash-usage", &records::write_described<TrashUsage>},
    {"storage-info", &records::write_described<StorageInfo>},
    {"import-summary", &records::write_described<ImportSummary>},
    {"relink-result", &records::write_described<RelinkResult>},
    {"rename-folder-result", &records::write_described<RenameFolderResult>},
    {"folder-counts", &records::write_described<FolderCounts>},
    {"backup-result", &records::write_described<BackupResult>},
    {"upgrade-pending", &records::write_described<UpgradePending>},
    {"import-files-result", &records::write_described<ImportFilesResult>},
};

}  // namespace

std::span<const RecordKind> library_record_kinds() {
    // The span refers to the array without copying it, and stays valid for the whole run because
    // the array has static storage duration.
    return kLibraryKinds;
}

}  // namespace tervix::app
