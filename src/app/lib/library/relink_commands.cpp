/*
 * Each command has two layers: a task function reads the call's arguments and wraps a body
 * function, and the body does the blocking work on the catalog and the disk. The folder search and
 * the missing-photograph reports gather rows in a short catalog hold and walk folders outside it,
 * so a slow drive does not block others. Both relink bodies collect changed entries in a
 * RelinkedEntries, pass their paths to store_folder_listing, and then turn the counts into the
 * reply. One token ties the folder relink's progress, its cancellation and its end together.
 */
#include "app/lib/library/relink_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>

#include "app/graphstore/graph_store.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/frame/progress.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/folder_sync.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/missing_photos.h"
#include "app/lib/library/relink.h"
#include "app/lib/library/trash.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "catalog/path_text.h"
#include "engine/memory.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// The text with its ASCII letters in upper case, every other byte as it is.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The range test leaves the bytes of multi-byte UTF-8 characters alone, since none of them
        // falls between 'a' and 'z': "jpég" becomes "JPéG".
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A reset marker is a few dozen bytes; a document this large is a real graph.
constexpr std::uintmax_t kResetMarkerMaxBytes = 4096;

std::string lossy_path_shown(const fs::path& path) {
    return base::utf8_lossy(catalog::path_text(path));
}

// The document holds {"tervixReset": true, ...}: the edits were reset.
bool is_reset_marker(const fs::path& document) {
    // Each failure below answers false, so a document that cannot be sized, read or parsed counts
    // as saved edits and protects its photograph. The size is asked first, so a large graph is not
    // read just to learn that it is no marker: 4096 bytes are still read, 4097 are not.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(document, ec);
    if (ec || size > kResetMarkerMaxBytes) return false;
    auto bytes = base::read_file(document);
    if (!bytes) return false;
    auto value = json::parse_json_value(*bytes);
    if (!value) return false;
    const json::JsonValue* reset = value->find("tervixReset");
    // A missing key, a value that is not a boolean and a plain false all mean that this is no
    // marker.
    return reset && reset->if_bool() && *reset->if_bool();
}

ImagePathPairs pairs_of(const RelinkedEntries& relinked) {
    ImagePathPairs pairs;
    pairs.reserve(relinked.size());
    for (const auto& [id, entry] : relinked) pairs.emplace_back(id, entry.path);
    return pairs;
}

// The counts are passed by position, so their order here must match the order in which
// RelinkResult takes them.
RelinkResult relink_result_of(const RelinkCounts& counts) {
    return RelinkResult{counts.relinked, counts.still_missing, counts.taken, counts.ambiguous};
}

// The returned check keeps a reference to the hooks, so it must not outlive them. The relink
// bodies use it only within their own call.
SavedWorkCheck saved_work_of(const AppHooks& app) {
    return [&app](std::string_view id) { return has_saved_edits(app, id); };
}

// Ends the operation when the body leaves, whichever way.
struct EndsOperation {
    // A reference, not a copy: the string must outlive this guard.
    const std::string& token;
    ~EndsOperation() { end_operation(token); }
};

// The picked entry as a path text, none when cancelled.
std::expected<std::optional<std::string>, std::string> ask(const AppHooks& app,
                                                           const shell::DialogRequest& request) {
    auto path = ask_for_path(app, request);
    if (!path) return std::unexpected(std::move(path.error()));
    // A cancelled dialog is a success without a path, not an error, and reaches the caller as
    // null.
    if (!*path) return std::optional<std::string>();
    return std::optional<std::string>(lossy_path_shown(**path));
}

}  // namespace

bool has_saved_edits(const AppHooks& app, std::string_view image_id) {
    // Without a file key for the id, or without a graphs folder, there is no document to look for
    // and the answer is no.
    if (!graphstore::graph_file_key(image_id)) return false;
    auto folder = graphs_dir(app);
    if (!folder) return false;
    const fs::path document = graphstore::graph_file_path(*folder, image_id);
    struct stat st {};
    // An existing document decides alone: if it is a reset marker the answer is no, and copies
    // kept aside are not consulted.
    if (::stat(document.c_str(), &st) == 0) return !is_reset_marker(document);
    // No document: damaged edits kept aside still belong to the photograph.
    return !graphstore::list_broken_copies(document).empty();
}

std::expected<RelinkResult, std::string> relink_image_body(const AppHooks& app,
                                                           std::uint64_t queued,
                                                           const std::string& image_id,
                                                           const std::string& new_path) {
    RelinkedEntries relinked;
    const SavedWorkCheck saved_work = saved_work_of(app);
    // The saved-work check goes into the hold with the relink, so it can be asked about an entry
    // before that entry is replaced.
    auto counts = with_catalog_queued(app, queued, [&](catalog::Catalog& catalog) {
        return relink_one_image(catalog, relinked, image_id, fs::path(new_path), saved_work);
    });
    if (!counts) return std::unexpected(std::move(counts.error()));
    // This can cover more than the one photograph, because lost folder-mates follow it. It runs
    // after the catalog call has returned, and a failure here is reported instead of the counts.
    if (auto stored = store_folder_listing(app, queued, pairs_of(relinked)); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    return relink_result_of(*counts);
}

std::expected<RelinkResult, std::string> relink_folder_body(const AppHooks& app,
                                                            std::uint64_t queued,
                                                            const std::vector<std::string>& ids,
                                                            const std::string& root,
                                                            const std::string& token) {
    // Declared first and so destroyed last: on an early return the token stays registered until
    // the reader thread has been joined and the reserved memory given back.
    const EndsOperation ends{token};
    if (!stat_is_directory(fs::path(root))) {
        return std::unexpected(fmt::format("{} is not a folder", root));
    }
    const std::uint64_t total = ids.size();
    emit_progress(app, kRelinkOperation, token, 0, total, "Looking through the folder");
    // The rows are read in one short hold while the tree is walked, and their files looked at
    // outside it; the writes take the lock again, each only while its row is where it was read.
    std::optional<std::expected<std::vector<RelinkCheck>, std::string>> checks;
    // Runs either on the reader thread or on this one, never on both, so checks needs no lock of
    // its own. It refers to locals of this function, which must stay alive until it has finished.
    auto read_rows = [&] {
        checks = with_catalog_queued(
            app, queued, [&](catalog::Catalog& catalog) { return read_relink_rows(catalog, ids); });
        // Done after with_catalog_queued has returned, so looking for the files does not hold the
        // catalog.
        if (*checks) mark_missing_rows(**checks);
    };
    // Declared after checks and read_rows, so the early returns below destroy it first. Its
    // destructor waits for the thread, which would otherwise write into locals that are gone. The
    // reader takes no stop token, so that wait lasts until the rows are read.
    std::jthread reader;
    try {
        reader = std::jthread(read_rows);
    } catch (const std::system_error&) {
        // No thread to be had: the rows are read after the walk.
    }
    // The walk, outside the lock; its memory taken from the budget as it grows.
    std::vector<std::shared_ptr<engine::MemoryScope>> reserved;
    const std::shared_ptr<engine::MemoryBudget> budget = engine::current_memory_budget();
    auto index = build_file_index_reserved(
        fs::path(root), [&] { return is_operation_canceled(token); },
        [&](std::uint64_t bytes) -> std::expected<void, std::string> {
            auto scope = budget->open_scope(bytes, kRelinkIndexLabel);
            if (!scope) return std::unexpected(scope.error().message());
            // The scopes are kept in a vector declared before the index, so they outlive it: the
            // budget gets its bytes back only after the index itself is freed.
            reserved.push_back(std::move(*scope));
            return {};
        });
    if (!index) return std::unexpected(std::move(index.error()));
    // The walk has three outcomes: an error, an empty value when it was cancelled, and the index.
    // Nothing has been written to the catalog at this point.
    if (!*index) return std::unexpected(std::string("canceled before any photograph was checked"));

    if (reader.joinable()) {
        // The join also makes the thread's write to checks visible here, so checks must not be
        // read before it.
        reader.join();
    } else {
        // Reached only when the thread could not be started, which leaves reader not joinable.
        read_rows();
    }
    // Both branches above have filled the optional, so this tests the expected inside it, not
    // whether it was set.
    if (!*checks) return std::unexpected(std::move(checks->error()));
    // The files are looked at while the writes go on, each share of rows before its writes.
    RelinkChecks checked(std::move(**checks), **index);

    RelinkedEntries relinked;
    const SavedWorkCheck saved_work = saved_work_of(app);
    // A second hold, separate from the one that read the rows. The catalog may have changed in
    // between, which is why a row is written only while it is still where it was read.
    auto counts = with_catalog_queued(app, queued, [&](catalog::Catalog& catalog) {
        return relink_missing_in_folder(
            catalog, relinked, ids, **index, [&] { return is_operation_canceled(token); },
            [&](std::size_t done, std::size_t all) {
                // The two kill points follow the progress count, so the first needs at least one
                // checked photograph and the second at least two.
                if (done == 1) kill_point(kKillRelinkAfterFirst);
                if (done == 2) kill_point(kKillRelinkAfterSecond);
                // A test's cancel meets a relink with more to check, on any machine.
                if (done == 1 && done < all) hold_point(kKillRelinkAfterFirst, token);
                // With 3 of 40 photographs checked the text reads "Checking files: 3 of 40".
                emit_progress(app, kRelinkOperation, token, done, all,
                              fmt::format("Checking files: {} of {}", done, all));
            },
            saved_work, &checked);
    });
    // Relinks written before a cancel stand, and so their places go to the session too.
    if (!relinked.empty()) {
        // This comes before the test of counts on purpose. If 5 photographs were relinked and the
        // search then failed, their 5 new places are stored first and the error is returned
        // afterwards; the other order would leave the session with the old places.
        if (auto stored = store_folder_listing(app, queued, pairs_of(relinked)); !stored) {
            return std::unexpected(std::move(stored.error()));
        }
    }
    if (!counts) return std::unexpected(std::move(counts.error()));
    return relink_result_of(*counts);
}

std::expected<std::optional<std::string>, std::string> pick_relink_target_body(
    const AppHooks& app, const std::string& image_id, const std::string& window) {
    // The row is fetched in a call of its own, so the catalog is not held while the user looks at
    // the dialog. An error here means that no dialog opens.
    auto row =
        with_catalog(app, [&](catalog::Catalog& catalog) { return catalog.image_by_id(image_id); });
    if (!row) return std::unexpected(std::move(row.error()));
    shell::DialogRequest request;
    request.kind = shell::DialogKind::OpenFile;
    request.title = fmt::format("Find {}", row->file_name);
    if (!row->extension.empty()) {
        // For a row with the extension "nef" the filter is labelled "NEF" and matches "nef". A row
        // without an extension gets no filter.
        request.filters.push_back({ascii_upper(row->extension), {row->extension}});
    }
    const fs::path parent = fs::path(row->path).parent_path();
    // The dialog starts in the photograph's old folder only if that folder still exists; otherwise
    // no starting place is set.
    if (!parent.empty() && stat_is_directory(parent)) request.default_path = parent.string();
    if (!window.empty()) request.window_label = window;
    return ask(app, request);
}

std::expected<std::optional<std::string>, std::string> pick_relink_folder_body(
    const AppHooks& app, const std::string& window) {
    shell::DialogRequest request;
    request.kind = shell::DialogKind::OpenFolder;
    request.title = "Find the folder the photographs moved to";
    // An empty window name leaves the request without a label.
    if (!window.empty()) request.window_label = window;
    return ask(app, request);
}

std::expected<std::vector<ImageRow>, std::string> missing_images_body(const AppHooks& app,
                                                                      std::uint64_t queued) {
    auto rows = with_catalog_queued(app, queued, [](catalog::Catalog& catalog) {
        return catalog.list_images(catalog::ImageFilter{});
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
    // The disk is asked after the lock is released: a sleeping drive does not hold the catalog.
    std::vector<ImageRow> missing;
    // The list holds pointers into rows, so rows must stay alive and unchanged until the loop
    // ends.
    for (const catalog::CatalogImage* row : missing_in_present_folders(*rows)) {
        missing.push_back(scan_photo_file(*row));
    }
    return missing;
}

std::expected<std::vector<std::string>, std::string> forget_missing_photos_body(
    const AppHooks& app, std::uint64_t queued, const std::vector<std::string>& ids) {
    // The whole of forget_missing_images runs inside the hold, and its list or its error is
    // returned as it is.
    return with_catalog_queued(app, queued, [&](catalog::Catalog& catalog) {
        return forget_missing_images(catalog, ids);
    });
}

// Works in stages: photographs are grouped by folder under the lock, then offline volumes are
// dropped, the files looked for and the trash consulted, all outside it.
std::expected<std::vector<MissingFolderRow>, std::string> folders_missing_body(
    const AppHooks& app, std::uint64_t queued, const std::vector<std::string>& paths) {
    using Groups = std::vector<FolderPhotos>;
    auto groups = with_catalog_queued(
        app, queued, [&](catalog::Catalog& catalog) -> catalog::CatalogResult<Groups> {
            Groups found;
            for (const std::string& path : paths) {
                auto folder = catalog.folder_id_by_path(fs::path(path));
                if (!folder) return std::unexpected(std::move(folder.error()));
                // A path the catalog does not know is skipped and gets no row in the reply; only a
                // failing query ends the whole call.
                if (!*folder) continue;
                catalog::ImageFilter filter;
                filter.folder_id = **folder;
                auto rows = catalog.list_images(filter);
                if (!rows) return std::unexpected(std::move(rows.error()));
                FolderPhotos group{path, {}};
                group.photos.reserve(rows->size());
                for (catalog::CatalogImage& row : *rows) {
                    // The strings are moved out, which leaves the row's id and path unspecified;
                    // rows is local and these fields are not read again.
                    group.photos.emplace_back(std::move(row.id), std::move(row.path));
                }
                found.push_back(std::move(group));
            }
            return found;
        });
    if (!groups) return std::unexpected(std::move(groups.error()));
    // Outside the lock. A folder on a detached drive reports nothing; a photograph whose file sits
    // in the trash beside it is not missing.
    MissingRule rule;
    // Offline folders go before the search for missing files, so their photographs are not looked
    // for at all.
    std::erase_if(*groups, [&](const FolderPhotos& group) {
        return rule.volume_offline(fs::path(group.folder));
    });
    std::unordered_map<std::string, std::string> path_by_id;
    for (const FolderPhotos& group : *groups) {
        // Copied before groups is moved away below, because the report names photographs by id and
        // the trash lookup needs their paths. If an id occurs twice, for instance because a folder
        // was passed twice, the first path is kept.
        for (const auto& [id, path] : group.photos) path_by_id.emplace(id, path);
    }
    MissingPhotos report = missing_photos_in_folders(std::move(*groups));
    std::vector<MissingFolderRow> rows;
    for (FolderMissing& folder : report.missing) {
        std::erase_if(folder.ids, [&](const std::string& id) {
            return !locate_trashed_file(fs::path(path_by_id[id]), id).first;
        });
        // A folder with no ids left is omitted, so each row in the reply names at least one
        // photograph.
        if (!folder.ids.empty()) rows.push_back({std::move(folder.folder), std::move(folder.ids)});
    }
    return rows;
}

// ---- the commands ----

namespace {

std::string write_relink_result(RelinkResult result) {
    return write_result(result);
}

std::string write_optional_path(const std::optional<std::string>& path) {
    // The bare word null is the JSON reply for a cancelled dialog; a path is written as a JSON
    // string.
    return path ? write_string_reply(*path) : std::string("null");
}

}  // namespace

CommandTask task_relink_image(CallMessage message) {
    auto id = RelinkImageArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto path = RelinkImageArgs::read<"newPath">(message);
    if (!path) return queued_error(std::move(path.error()));
    // The arguments were read before the message is moved away here. The lambda owns its strings,
    // because it can run after this function has returned.
    return queued_command(
        std::move(message),
        [id = std::move(*id), path = std::move(*path)](const AppHooks& app, std::uint64_t queued) {
            return relink_image_body(app, queued, id, path);
        },
        &write_relink_result);
}

CommandTask task_relink_folder(CallMessage message) {
    auto ids = RelinkFolderArgs::read<"imageIds">(message);
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    auto root = RelinkFolderArgs::read<"root">(message);
    if (!root) co_return std::unexpected(std::move(root.error()));
    // Begun only after both arguments were read, so a malformed call leaves no operation behind.
    // The lambda takes its own copy of the token, which the body then refers to.
    const std::string token = begin_operation(kRelinkOperation);
    auto running = queued_command(
        std::move(message),
        [ids = std::move(*ids), root = std::move(*root), token](const AppHooks& app,
                                                                std::uint64_t queued) {
            return relink_folder_body(app, queued, ids, root, token);
        },
        &write_relink_result);
    CommandResult result = co_await std::move(running);
    // The body ends the token itself when it runs; this call covers a result that came back
    // without the body having run. So end_operation has to accept a token that is already ended.
    end_operation(token);
    co_return result;
}

CommandTask task_pick_relink_target(CallMessage message) {
    auto id = PickRelinkTargetArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    // Copied out first, because the message is moved into the command below.
    std::string window = message.window_label;
    return pool_command(
        std::move(message),
        [id = std::move(*id), window = std::move(window)](const AppHooks& app) {
            return pick_relink_target_body(app, id, window);
        },
        &write_optional_path);
}

CommandTask task_pick_relink_folder(CallMessage message) {
    std::string window = message.window_label;
    // The pickers go through pool_command and their bodies take no queued generation, unlike the
    // other commands here.
    return pool_command(
        std::move(message),
        [window = std::move(window)](const AppHooks& app) {
            return pick_relink_folder_body(app, window);
        },
        &write_optional_path);
}

CommandTask task_missing_images(CallMessage message) {
    return queued_command(std::move(message), &missing_images_body, &write_list<ImageRow>);
}

CommandTask task_forget_missing_photos(CallMessage message) {
    // The argument reader, the body and the reply writer are passed as functions, so the body's
    // parameters must keep the order app, queued, list.
    return string_list_command(std::move(message), &ImageIdsArgs::read<"imageIds">,
                               &forget_missing_photos_body, &write_list<std::string>);
}

CommandTask task_folders_missing(CallMessage message) {
    return string_list_command(std::move(message), &PathsArgs::read<"paths">, &folders_missing_body,
                               &write_list<MissingFolderRow>);
}

}  // namespace tervix::app
