// The Library group: folders, collections, keywords, ratings and graphs. Built so far: opening
// and listing folders (open_folder, list_subfolders, list_folders, edited_folders,
// catalog_summary, reveal_folder, reveal_file), the photograph listings (catalog_images,
// catalog_folder_images, keyword_images) and the stored session (save_ui_session,
// load_ui_session, folder_session, last_session_folder) here; saved edits
// (graph_store_commands.cpp), ratings and keywords (rating_commands.cpp), thumbnails
// (thumbnail_commands.cpp), metadata (metadata_commands.cpp), folder contents, counts and hiding
// (folder_contents.cpp) and collections (collections.cpp) in their own files; the rest answer
// "<name> is not built yet" until their rows get a task.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/command_groups.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/library/collections.h"
#include "app/lib/library/folder_contents.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/open_folder.h"
#include "app/lib/library/session_listing.h"

namespace tervix::app {
namespace {

// The first argument of every row in kLibraryRows, so all commands of the table carry one group,
// also those whose tasks live in other files.
constexpr CommandGroup kLibraryGroup = CommandGroup::Library;

// A command without catalog state whose one argument "path" (a string) goes to
// `run(app, path)` on the blocking pool.
template <class Run, class Write>
CommandTask path_command(CallMessage message, Run run, Write write) {
    // The argument list is fixed here, so a command that goes through this helper needs
    // PathArgs::specs in its table row. A path the reader refuses ends the coroutine with the
    // reader's error, before anything is handed to the pool.
    auto path = PathArgs::read<"path">(message);
    if (!path) co_return std::unexpected(path.error());
    // The body owns what it works with: its own copy of message.app, the moved path, and copies of
    // run and write. It runs on the pool, so captures by reference would tie it to the lifetime of
    // this coroutine's frame.
    auto body = [app = message.app, path = std::move(*path), run, write] {
        return answer_with(run(*app, path), write);
    };
    // The returned object is kept in a named local, so it lives in the coroutine frame while the
    // co_await below is suspended.
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// ---- listings and the stored session ----

// "folderId", and the optional "offset" and "limit" of a page and "minRating" and "flag" of the
// listing; each absent or null asks for no such condition. "columns" true asks for the answer as
// columns (write_catalog_image_columns) instead of one record a photograph.
using CatalogImagesArgList = ArgList<Arg<"folderId", &optional_arg<&command_arg_i64>>,
                                     Arg<"offset", &optional_arg<&command_arg_i64>>,
                                     Arg<"limit", &optional_arg<&command_arg_i64>>,
                                     Arg<"minRating", &optional_arg<&command_arg_u8>>,
                                     Arg<"flag", &command_arg_optional_string>,
                                     Arg<"columns", &optional_arg<&command_arg_bool>>>;

// Takes the rows by value, though it only reads them, so that its type equals that of
// write_list<CatalogImageRow>. The conditional expression in task_catalog_images needs two
// function pointers of one type; with a const reference here it would not compile.
std::string write_image_columns(std::vector<CatalogImageRow> rows) {
    return write_catalog_image_columns(rows);
}

// Reads the arguments one after another and answers with the first one that fails, so a call with
// both a bad offset and a bad limit reports the offset. This is a plain function, not a coroutine:
// it returns the task that queued_error or queued_catalog_command makes.
CommandTask task_catalog_images(CallMessage message) {
    CatalogImagesArgs args;
    auto folder = CatalogImagesArgList::read<"folderId">(message);
    if (!folder) return queued_error(std::move(folder.error()));
    args.folder_id = *folder;
    auto offset = CatalogImagesArgList::read<"offset">(message);
    if (!offset) return queued_error(std::move(offset.error()));
    args.offset = *offset;
    auto limit = CatalogImagesArgList::read<"limit">(message);
    if (!limit) return queued_error(std::move(limit.error()));
    args.limit = *limit;
    auto rating = CatalogImagesArgList::read<"minRating">(message);
    if (!rating) return queued_error(std::move(rating.error()));
    args.min_rating = *rating;
    auto flag = CatalogImagesArgList::read<"flag">(message);
    if (!flag) return queued_error(std::move(flag.error()));
    // Two layers are opened here: the first star takes the value out of the read result, the
    // second takes the text out of the optional. Without a flag, parse_image_flag is not called
    // and args.flag stays as CatalogImagesArgs made it.
    if (*flag) args.flag = catalog::parse_image_flag(**flag);
    // Kept out of args because it decides only how the answer is written, not which photographs
    // are listed. Absent counts as false and picks write_list; true picks write_image_columns for
    // the same rows.
    auto columns = CatalogImagesArgList::read<"columns">(message);
    if (!columns) return queued_error(std::move(columns.error()));
    // The message is given away here, so each argument has to be read above this call. The lambda
    // carries args alone.
    return queued_catalog_command(
        std::move(message),
        [args = std::move(args)](catalog::Catalog& catalog) {
            return catalog_image_briefs(catalog, args);
        },
        columns->value_or(false) ? &write_image_columns : &write_list<CatalogImageRow>);
}

using CatalogFolderImagesArgs = ArgList<Arg<"path", &command_arg_path>>;

// Written out as a coroutine, where its neighbours use queued_catalog_command, so that the path
// can be resolved on the pool before the catalog is entered. The body then passes the generation
// to with_catalog_queued itself.
CommandTask task_catalog_folder_images(CallMessage message) {
    auto path = CatalogFolderImagesArgs::read<"path">(message);
    if (!path) co_return std::unexpected(path.error());
    // Taken before the body goes to the pool and carried along in the capture. Read inside the
    // body, it would be the generation at the time the body runs, and a catalog change during the
    // wait would go unnoticed.
    const std::uint64_t queued = queued_catalog_generation(*message.app);
    auto body = [app = message.app, path = std::move(*path), queued] {
        // Resolved before the lock is taken; an unresolvable path is compared as sent.
        std::error_code ec;
        // This needs an existing path and follows symbolic links: with /pics linked to /data/pics,
        // /pics/2024 becomes /data/pics/2024. The overload with ec reports a missing folder
        // through ec instead of throwing, and the result is then empty, which is why the next line
        // puts the sent path back.
        std::filesystem::path canonical = std::filesystem::canonical(path, ec);
        if (ec) canonical = path;
        return answer_with(
            with_catalog_queued(*app, queued,
                                [&](catalog::Catalog& catalog) {
                                    // Both spellings are passed, the resolved one and the text as
                                    // the caller sent it. In the link example they are
                                    // /data/pics/2024 and /pics/2024; when resolving failed they
                                    // are the same.
                                    return folder_image_briefs(catalog, canonical, path);
                                }),
            [](std::optional<std::vector<CatalogImageRow>> rows) {
                // An optional without a value becomes a JSON null, written by hand. A folder that
                // has a vector of length 0 still goes through write_command_result as a list, so
                // the caller can tell the two apart.
                return rows ? write_command_result(std::move(*rows)) : std::string("null");
            });
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

using KeywordImagesArgs = ArgList<Arg<"keyword", &command_arg_string>>;

// Answers with the ids of the photographs as a list of strings, not with rows as the two listings
// above do. The keyword is moved into the lambda, so it does not depend on the message, which is
// given away in the same call.
CommandTask task_keyword_images(CallMessage message) {
    auto keyword = KeywordImagesArgs::read<"keyword">(message);
    if (!keyword) return queued_error(std::move(keyword.error()));
    return queued_catalog_command(
        std::move(message),
        [keyword = std::move(*keyword)](catalog::Catalog& catalog) {
            return keyword_image_ids(catalog, keyword);
        },
        &write_list<std::string>);
}

// With no argument to read, load_ui_session itself serves as the body. The writer is the one
// folder_session uses, so both commands answer in the same shape.
CommandTask task_load_ui_session(CallMessage message) {
    return queued_catalog_command(std::move(message), &load_ui_session, &write_ui_session);
}

using FolderSessionArgs = ArgList<Arg<"root", &command_arg_path>>;

CommandTask task_folder_session(CallMessage message) {
    auto root = FolderSessionArgs::read<"root">(message);
    if (!root) return queued_error(std::move(root.error()));
    return queued_catalog_command(
        std::move(message),
        [root = std::move(*root)](catalog::Catalog& catalog) {
            return last_session_location(catalog, root);
        },
        &write_ui_session);
}

using SaveUiSessionArgs =
    ArgList<Arg<"treeRoot", &command_arg_path>, Arg<"activeFolder", &command_arg_path>,
            Arg<"activeImage", &command_arg_optional_string>>;

// Checks in two stages: first that each argument can be read, then that neither place is empty.
// Both stages answer without queueing any catalog work, so a refused call leaves the stored
// session as it was. activeImage has an optional reader; the other two must be given.
CommandTask task_save_ui_session(CallMessage message) {
    auto root = SaveUiSessionArgs::read<"treeRoot">(message);
    if (!root) return queued_error(std::move(root.error()));
    auto folder = SaveUiSessionArgs::read<"activeFolder">(message);
    if (!folder) return queued_error(std::move(folder.error()));
    auto image = SaveUiSessionArgs::read<"activeImage">(message);
    if (!image) return queued_error(std::move(image.error()));
    // An empty root or folder is no place to come back to: storing one would make the next
    // start's tree a single unnamed node.
    if (root->empty() || folder->empty()) {
        // This covers texts that were sent but are empty; a failed read has been answered above.
        // One message serves both cases, so it does not tell which of the two was empty.
        return queued_error(std::string("a session needs a tree root and an open folder"));
    }
    return queued_catalog_command(
        std::move(message),
        [root = std::move(*root), folder = std::move(*folder),
         image = std::move(*image)](catalog::Catalog& catalog) {
            // The view points into the image string held by the closure, so it is good for the
            // length of this call. The explicit construction gives both arms of the conditional
            // the same type; a bare string beside std::nullopt would not compile. Without an image
            // the last argument is std::nullopt.
            return store_ui_session(catalog, root, folder,
                                    image ? std::optional<std::string_view>(*image) : std::nullopt);
        },
        kNoWriter);
}

CommandTask task_last_session_folder(CallMessage message) {
    return queued_catalog_command(std::move(message), &last_opened_folder, &write_folder_row);
}

// ---- folders ----

using OpenFolderArgs = ArgList<Arg<"path", &command_arg_optional_path>>;

// The path has an optional reader, and its result goes to open_folder_body unchanged, so what a
// missing path means is decided there. This task only reads the argument, records the generation
// and writes the listing.
CommandTask task_open_folder(CallMessage message) {
    auto path = OpenFolderArgs::read<"path">(message);
    if (!path) co_return std::unexpected(path.error());
    // Recorded before the wait for the pool, as in task_catalog_folder_images, but handed to
    // open_folder_body as a plain argument, since no with_catalog_queued call wraps the body here.
    const std::uint64_t queued = queued_catalog_generation(*message.app);
    // The body has to be mutable to move the path out of its own capture; std::move on a const
    // capture would copy instead. It is therefore good for one run, as a second would pass on a
    // moved-from path.
    auto body = [app = message.app, path = std::move(*path), queued]() mutable {
        return answer_with(
            open_folder_body(*app, std::move(path), queued),
            [](const FolderListing& listing) { return write_folder_listing(listing); });
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// path_command records no catalog generation, so list_subfolders_body receives only the app hooks
// and the path. The three commands below use queued_command, whose bodies also get the generation.
CommandTask task_list_subfolders(CallMessage message) {
    return path_command(std::move(message), &list_subfolders_body, &write_list<SubfolderRow>);
}

// The body is called with the app hooks and the recorded generation, so a function named here must
// accept those two. edited_folders and catalog_summary have the same form and differ only in body
// and writer.
CommandTask task_list_folders(CallMessage message) {
    return queued_command(std::move(message), &list_folders_body, &write_list<FolderRow>);
}

CommandTask task_edited_folders(CallMessage message) {
    return queued_command(std::move(message), &edited_folders_body, &write_list<std::string>);
}

CommandTask task_catalog_summary(CallMessage message) {
    return queued_command(std::move(message), &catalog_summary_body, &write_catalog_counts);
}

// The lambda fits open_folder_in_explorer, which takes the path alone, to the run(app, path) call
// that path_command makes. task_reveal_file does the same for reveal_file_body.
CommandTask task_reveal_folder(CallMessage message) {
    return path_command(
        std::move(message),
        [](const AppHooks&, const std::string& path) { return open_folder_in_explorer(path); },
        kNoWriter);
}

CommandTask task_reveal_file(CallMessage message) {
    return path_command(
        std::move(message),
        [](const AppHooks&, const std::string& path) { return reveal_file_body(path); }, kNoWriter);
}

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kLibraryRows[] = {
    task_command(kLibraryGroup, "add_to_collection", &task_add_to_collection, &MembershipArgs::specs),
    task_command(kLibraryGroup, "all_keywords", &task_all_keywords),
    task_command(kLibraryGroup, "catalog_folder_images", &task_catalog_folder_images, &CatalogFolderImagesArgs::specs),
    task_command(kLibraryGroup, "catalog_images", &task_catalog_images, &CatalogImagesArgList::specs),
    task_command(kLibraryGroup, "catalog_summary", &task_catalog_summary),
    task_command(kLibraryGroup, "clear_thumbnail", &task_clear_thumbnail, &ClearThumbnailArgs::specs),
    task_command(kLibraryGroup, "create_collection", &task_create_collection, &CreateCollectionArgs::specs),
    task_command(kLibraryGroup, "delete_collection", &task_delete_collection, &CollectionIdArgs::specs),
    task_command(kLibraryGroup, "edited_folders", &task_edited_folders),
    task_command(kLibraryGroup, "flush_folder", &task_flush_folder, &FolderScopeArgs::specs),
    task_command(kLibraryGroup, "folder_metadata", &task_folder_metadata, &FolderMetadataArgs::specs),
    task_command(kLibraryGroup, "folder_session", &task_folder_session, &FolderSessionArgs::specs),
    task_command(kLibraryGroup, "folder_subtree_counts", &task_folder_subtree_counts, &FolderScopeArgs::specs),
    task_command(kLibraryGroup, "hidden_in_folder", &task_hidden_in_folder, &PathArgs::specs),
    task_command(kLibraryGroup, "hide_folder", &task_hide_folder, &PathArgs::specs),
    task_command(kLibraryGroup, "image_keywords", &task_image_keywords, &ImageKeywordsArgs::specs),
    task_command(kLibraryGroup, "image_metadata", &task_image_metadata, &ImageMetadataArgs::specs),
    task_command(kLibraryGroup, "image_metadata_all", &task_image_metadata_all, &ImageMetadataAllArgs::specs),
    task_command(kLibraryGroup, "keyword_images", &task_keyword_images, &KeywordImagesArgs::specs),
    task_command(kLibraryGroup, "last_session_folder", &task_last_session_folder),
    task_command(kLibraryGroup, "list_collections", &task_list_collections),
    task_command(kLibraryGroup, "list_folders", &task_list_folders),
    task_command(kLibraryGroup, "list_subfolders", &task_list_subfolders, &PathArgs::specs),
    task_command(kLibraryGroup, "load_collection", &task_load_collection, &LoadCollectionArgs::specs),
    task_command(kLibraryGroup, "load_last_good_graph", &task_load_last_good_graph, &LoadLastGoodGraphArgs::specs),
    task_command(kLibraryGroup, "load_thumbnail", &task_load_thumbnail, &LoadThumbnailArgs::specs),
    task_command(kLibraryGroup, "load_ui_graph", &task_load_ui_graph, &LoadUiGraphArgs::specs),
    task_command(kLibraryGroup, "load_ui_session", &task_load_ui_session),
    task_command(kLibraryGroup, "open_folder", &task_open_folder, &OpenFolderArgs::specs),
    task_command(kLibraryGroup, "remove_from_collection", &task_remove_from_collection, &MembershipArgs::specs),
    task_command(kLibraryGroup, "rename_collection", &task_rename_collection, &RenameCollectionArgs::specs),
    task_command(kLibraryGroup, "reset_image_edits", &task_reset_image_edits, &ResetImageEditsArgs::specs),
    task_command(kLibraryGroup, "restore_collection", &task_restore_collection, &RestoreCollectionArgs::specs),
    task_command(kLibraryGroup, "reveal_file", &task_reveal_file, &PathArgs::specs),
    task_command(kLibraryGroup, "reveal_folder", &task_reveal_folder, &PathArgs::specs),
    task_command(kLibraryGroup, "save_ui_graph", &task_save_ui_graph, &SaveUiGraphArgs::specs),
    task_command(kLibraryGroup, "save_ui_session", &task_save_ui_session, &SaveUiSessionArgs::specs),
    task_command(kLibraryGroup, "set_image_flag", &task_set_image_flag, &SetImageFlagArgs::specs),
    task_command(kLibraryGroup, "set_image_keywords", &task_set_image_keywords, &SetImageKeywordsArgs::specs),
    task_command(kLibraryGroup, "set_image_link_group", &task_set_image_link_group, &SetImageLinkGroupArgs::specs),
    task_command(kLibraryGroup, "set_image_rating", &task_set_image_rating, &SetImageRatingArgs::specs),
    task_command(kLibraryGroup, "write_image_metadata", &task_write_image_metadata, &WriteImageMetadataArgs::specs),
};
// clang-format on

}  // namespace

// The span refers to kLibraryRows, a constexpr array at namespace scope, so it stays valid for the
// whole run and copying it copies no rows. The rows stand in ascending order of command name, for
// example reveal_file before reveal_folder; put a new row in its place.
std::span<const CommandEntry> library_group_commands() {
    return kLibraryRows;
}

}  // namespace tervix::app
