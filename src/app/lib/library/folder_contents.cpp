/*
 * Counts, hides, removes and recovers what the catalog holds for a folder, and lists the folders
 * with something hidden. Commands with arguments read them first and answer a queued error if one
 * is refused; otherwise they queue an operation on the open catalog together with the writer for
 * its answer. Hiding and flushing change both the image rows and the UI session, so each does its
 * changes inside one transaction and returns an error from any step to abandon them all.
 */
#include "app/lib/library/folder_contents.h"

#include <algorithm>
#include <utility>

#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/session_upkeep.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// The arguments "path" and the optional "only" (absent or null: the whole tree).
struct ScopeArgs {
    std::string path;
    // False covers the folder with everything below it.
    bool only = false;
};

// "path" is read first, so its error is the one reported when both arguments are bad.
ArgResult<ScopeArgs> scope_args(const CallMessage& message) {
    auto path = FolderScopeArgs::read<"path">(message);
    if (!path) return std::unexpected(std::move(path.error()));
    auto only = FolderScopeArgs::read<"only">(message);
    if (!only) return std::unexpected(std::move(only.error()));
    return ScopeArgs{std::move(*path), only->value_or(false)};
}

std::string write_folder_counts(const FolderCounts& counts) {
    return write_result(counts);
}

// A command of "path" and "only" whose counts come from `op(catalog, path, only)`.
template <class Op>
CommandTask scope_command(CallMessage message, Op op) {
    // Read before the message is moved into the queue call below. The arguments are owned values,
    // which lets the queued operation keep them after this function has returned.
    auto args = scope_args(message);
    if (!args) return queued_error(std::move(args.error()));
    return queued_catalog_command(
        std::move(message),
        [args = std::move(*args), op](catalog::Catalog& catalog) {
            // The path text becomes a temporary filesystem path that lives until `op` returns.
            return op(catalog, args.path, args.only);
        },
        &write_folder_counts);
}

// A command whose one argument "path" goes to `op(catalog, path)`.
template <class Op, class Write>
CommandTask path_catalog_command(CallMessage message, Op op, Write write) {
    // The message is still needed here, so it is moved on only after the read.
    auto path = PathArgs::read<"path">(message);
    if (!path) return queued_error(std::move(path.error()));
    return queued_catalog_command(
        std::move(message),
        [path = std::move(*path), op](catalog::Catalog& catalog) { return op(catalog, path); },
        write);
}

// A bare decimal number is already valid JSON, so no quoting or escaping is needed.
std::string write_u64(std::uint64_t value) {
    return std::to_string(value);
}

std::string write_i64(std::int64_t value) {
    return std::to_string(value);
}

}  // namespace

// Changes nothing. The result has the same three fields in the same order as the one from
// flush_catalog_folder, so a count taken beforehand can be set against what a flush with the same
// arguments reports.
catalog::CatalogResult<FolderCounts> folder_subtree_counts(catalog::Catalog& catalog,
                                                           const fs::path& path, bool only) {
    auto images = catalog.folder_image_count(path, only);
    if (!images) return std::unexpected(std::move(images.error()));
    auto trashed = catalog.folder_trashed_count(path, only);
    if (!trashed) return std::unexpected(std::move(trashed.error()));
    return FolderCounts{static_cast<std::uint64_t>(images->first), images->second, *trashed};
}

// Answers the number hide_folder reports, as text-error results rather than catalog errors,
// because the session step already fails with text.
std::expected<std::uint64_t, std::string> hide_catalog_folder(catalog::Catalog& catalog,
                                                              const fs::path& path) {
    using Answer = std::expected<std::uint64_t, std::string>;
    return in_catalog_transaction_text(catalog.connection(), [&](sqlite3*) -> Answer {
        auto hidden = catalog.hide_folder(path);
        if (!hidden) return std::unexpected(db_error_to_string(std::move(hidden.error())));
        // Runs after the rows are hidden but in the same transaction. Unlike a flush, it passes
        // false for the root records, and it does not ask for an exact match whatever the caller
        // sent, since hiding has no "only" argument.
        if (auto kept = forget_folder_in_ui_session(catalog, path, /*drop_root_records=*/false,
                                                    /*exact=*/false);
            !kept) {
            return std::unexpected(std::move(kept.error()));
        }
        // Reached only when both changes have succeeded and while the transaction is still open;
        // moving it past the return of this lambda would test a different state.
        kill_point(kKillHideBeforeCommit);
        return static_cast<std::uint64_t>(*hidden);
    });
}

std::expected<FolderCounts, std::string> flush_catalog_folder(catalog::Catalog& catalog,
                                                              const fs::path& path, bool only) {
    using Answer = std::expected<FolderCounts, std::string>;
    // Counted before anything goes, under the same lock hold as the removal.
    auto trashed = catalog.folder_trashed_count(path, only);
    // Fails before the transaction is opened, so there is nothing to roll back.
    if (!trashed) return std::unexpected(db_error_to_string(std::move(trashed.error())));
    return in_catalog_transaction_text(catalog.connection(), [&](sqlite3*) -> Answer {
        // The ids that do not follow from their paths are written before any row goes, so a
        // failure anywhere below rolls both back together.
        if (auto kept = remember_folder_image_ids(catalog, path, only); !kept) {
            return std::unexpected(db_error_to_string(std::move(kept.error())));
        }
        // Must follow the step above, which needs the rows that this call deletes.
        auto removed = catalog.remove_folder(path, only);
        if (!removed) return std::unexpected(db_error_to_string(std::move(removed.error())));
        // `exact` follows `only`, so the session is trimmed to the same scope as the rows.
        if (auto kept = forget_folder_in_ui_session(catalog, path, /*drop_root_records=*/true,
                                                    /*exact=*/only);
            !kept) {
            return std::unexpected(std::move(kept.error()));
        }
        kill_point(kKillFlushBeforeCommit);
        // The first two values come from the removal, the third from the earlier count: a removal
        // answering 12 and 0 with 3 counted in the trash gives {12, 0, 3}.
        return FolderCounts{static_cast<std::uint64_t>(removed->first), removed->second, *trashed};
    });
}

catalog::CatalogResult<std::vector<std::string>> hidden_folder_path_list(
    catalog::Catalog& catalog) {
    auto hidden = catalog.hidden_folders();
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    std::vector<std::string> out(std::make_move_iterator(hidden->begin()),
                                 std::make_move_iterator(hidden->end()));
    // "Zoo" comes before "apple" because Z is 0x5A and a is 0x61, and names starting with a
    // non-ASCII UTF-8 letter come after both.
    std::ranges::sort(out);  // std::string compares by unsigned bytes through char_traits
    return out;
}

// ---- the commands ----

CommandTask task_folder_subtree_counts(CallMessage message) {
    return scope_command(std::move(message), &folder_subtree_counts);
}

CommandTask task_flush_folder(CallMessage message) {
    // Takes the same arguments and writer as the counting command; only the operation differs.
    return scope_command(std::move(message), &flush_catalog_folder);
}

// The lambda turns the path text into a filesystem path, and the unsigned count it answers calls
// for write_u64.
CommandTask task_hide_folder(CallMessage message) {
    return path_catalog_command(
        std::move(message),
        [](catalog::Catalog& catalog, const std::string& path) {
            return hide_catalog_folder(catalog, path);
        },
        &write_u64);
}

CommandTask task_hidden_in_folder(CallMessage message) {
    return path_catalog_command(
        std::move(message),
        [](catalog::Catalog& catalog, const std::string& path) {
            return catalog.hidden_count_under_path(path);
        },
        &write_i64);
}

// The list is passed on in the order the catalog gives it; no sort is applied here, unlike the
// hidden folder paths.
CommandTask task_folders_with_hidden(CallMessage message) {
    return queued_catalog_command(
        std::move(message), [](catalog::Catalog& catalog) { return catalog.folders_with_hidden(); },
        &write_list<std::string>);
}

CommandTask task_hidden_folder_paths(CallMessage message) {
    return queued_catalog_command(
        std::move(message),
        [](catalog::Catalog& catalog) { return hidden_folder_path_list(catalog); },
        &write_list<std::string>);
}

// A single catalog call whose signed count is the answer. The UI session is not touched here, so
// entries forgotten by hiding are not put back by this command.
CommandTask task_recover_hidden(CallMessage message) {
    return path_catalog_command(
        std::move(message),
        [](catalog::Catalog& catalog, const std::string& path) {
            return catalog.unhide_folder_images(path);
        },
        &write_i64);
}

}  // namespace tervix::app
