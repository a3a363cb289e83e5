// tervix-dev library ...: the library's upkeep on a catalog file and real folders.
//
//   library rename CATALOG FOLDER NAME      renames a folder with its records and trash manifests
//   library create PARENT NAME              makes one sub-folder
//   library relink CATALOG ROOT [ID...]     relinks the listed (or every) missing photograph to the
//                                           one file of its name under ROOT
//   library missing CATALOG                 the missing photographs of every catalog folder, one
//                                           listing per folder, unreachable folders apart
//   library backup CATALOG FOLDER DAYS [NOW]
//                                           the scheduled backup (NOW in seconds since 1970)
//   library models-move CURRENT TARGET      moves the model store
//   library counts CATALOG PATH [only]      what a hide or a flush of the folder tree would cover
//   library hide CATALOG PATH               hides the folder tree (the records stay)
//   library flush CATALOG PATH [only]       forgets the folder tree (no file is touched)
//   library hidden CATALOG                  the hidden folders, ascending
//   library copy CATALOG DEST [thumbnails]  a verified backup copy (thumbnails left out unless
//                                           asked for); never over a file
//   library import CATALOG SOURCE           merges another catalog in, all or nothing
//   library raster-refs APPDATA             the smart-raster ids saved graphs and presets name
//   library rasters APPDATA VISION          the smart-raster sweep (referenced rasters kept)
//   library raster-usage FOLDER             files and bytes of the smart rasters a folder holds
//   library ordinary-path PATH              the ordinary form of a path in the system's verbatim
//                                           form (any other path unchanged)
//
// Each prints one JSON line: the result, or {"error": text} with exit status 1; 2 on a bad
// command line. Opening the catalog finishes a folder rename left pending, as the program does.
#include <cstdio>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/catalog/catalog_backups.h"
#include "app/lib/frame/names.h"
#include "app/lib/library/document_registration.h"
#include "app/lib/library/folder_contents.h"
#include "app/lib/library/folder_upkeep.h"
#include "app/lib/library/missing_photos.h"
#include "app/lib/library/path_matching.h"
#include "app/lib/library/relink.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/smart_rasters.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/render/pano_documents.h"
#include "app/lib/render/stack_documents.h"
#include "app/lib/vision/model_store_move.h"
#include "app/lib/vision/raster_sweep.h"
#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "json.h"

namespace tervix::dev {

namespace {

using Json = nlohmann::ordered_json;
int library_print(const Json& line, int status = 0) {
    std::puts(line.dump().c_str());
    return status;
}

int library_fail(const std::string& text) {
    return library_print(Json{{"error", text}}, 1);
}

int library_usage() {
    std::fputs(
        "usage: tervix-dev library rename CATALOG FOLDER NAME | create PARENT NAME | relink "
        "CATALOG ROOT [ID...] | missing CATALOG | backup CATALOG FOLDER DAYS [NOW] | models-move "
        "CURRENT TARGET | counts CATALOG PATH [only] | hide CATALOG PATH | flush CATALOG PATH "
        "[only] | hidden CATALOG | copy CATALOG DEST [thumbnails] | import CATALOG SOURCE | "
        "raster-refs APPDATA | rasters APPDATA VISION | raster-usage FOLDER | document CATALOG FOLDER STEM pano|MODE "
        "FRAME... | info DOCUMENT | ordinary-path PATH\n",
        stderr);
    return 2;
}

std::optional<catalog::Catalog> open_catalog(const char* file, std::vector<std::string>& notes) {
    auto opened = catalog::Catalog::open_existing(file);
    if (!opened) {
        notes.push_back(opened.error().message());
        return std::nullopt;
    }
    notes = app::finish_pending_folder_rename(*opened);
    return std::move(*opened);
}

// A new panorama ("pano") or stack (any other word: its merge mode) of the frames, registered
// in the catalog beside them.
int document(std::span<char*> args) {
    std::vector<std::string> notes;
    auto open = open_catalog(args[0], notes);
    if (!open) return library_fail(notes.front());
    app::DocumentFrames input{{args.begin() + 4, args.end()}, args[1], args[2]};
    const std::string_view kind = args[3];
    auto made = kind == "pano" ? app::register_pano_document(*open, input)
                               : app::register_stack_document(*open, kind, input,
                                                              app::stack_mode_aligns(kind));
    if (!made) return library_fail(made.error());
    return library_print(Json{{"id", made->image_id},
                              {"path", catalog::path_text(made->path)},
                              {"name", made->row.name}});
}

// The panel's record of a stack or panorama document, as stack_info and pano_info answer it.
int document_info(const std::filesystem::path& path) {
    if (app::is_stack_document(path)) {
        auto manifest = app::read_stack_manifest(path);
        if (!manifest) return library_fail(manifest.error());
        std::puts(app::write_result(app::stack_info_record(path, *manifest)).c_str());
        return 0;
    }
    if (app::is_pano_document(path)) {
        auto manifest = app::load_pano_manifest_file(path);
        if (!manifest) return library_fail(manifest.error());
        std::puts(app::write_result(app::pano_info_record(path, *manifest)).c_str());
        return 0;
    }
    return library_fail("not a stack or panorama document: " + path.string());
}

int rename_folder(std::span<char*> args) {
    std::vector<std::string> notes;
    auto cat = open_catalog(args[0], notes);
    if (!cat) return library_fail(notes.front());
    auto renamed = app::rename_catalog_folder(*cat, args[1], args[2]);
    if (!renamed) return library_fail(renamed.error());
    return library_print(Json{{"new_path", catalog::path_text(renamed->new_path)},
                              {"warnings", renamed->warnings},
                              {"opening_notes", notes}});
}

int relink(std::span<char*> args) {
    std::vector<std::string> notes;
    auto cat = open_catalog(args[0], notes);
    if (!cat) return library_fail(notes.front());
    std::vector<std::string> ids(args.begin() + 2, args.end());
    if (ids.empty()) {
        auto rows = cat->list_images(catalog::ImageFilter{.include_hidden = true});
        if (!rows) return library_fail(rows.error().message());
        for (const catalog::CatalogImage* row : app::missing_in_present_folders(*rows)) {
            ids.push_back(row->id);
        }
    }
    auto index = app::build_file_index(args[1]);
    app::RelinkedEntries relinked;
    auto counts = app::relink_missing_in_folder(*cat, relinked, ids, *index);
    if (!counts) return library_fail(counts.error());
    Json entries = Json::object();
    for (const auto& [id, entry] : relinked) {
        entries[id] = Json{{"path", entry.path}, {"folder_id", entry.folder_id}};
    }
    return library_print(Json{{"relinked", counts->relinked},
                              {"still_missing", counts->still_missing},
                              {"taken", counts->taken},
                              {"ambiguous", counts->ambiguous},
                              {"entries", std::move(entries)}});
}

int missing(std::span<char*> args) {
    std::vector<std::string> notes;
    auto cat = open_catalog(args[0], notes);
    if (!cat) return library_fail(notes.front());
    auto folders = cat->list_folders();
    if (!folders) return library_fail(folders.error().message());
    std::vector<app::FolderPhotos> groups;
    for (const catalog::FolderRef& folder : *folders) {
        auto photos = cat->folder_image_paths(folder.path, true);
        if (!photos) return library_fail(photos.error().message());
        groups.push_back({folder.path, std::move(*photos)});
    }
    const app::MissingPhotos report = app::missing_photos_in_folders(std::move(groups));
    Json missing_folders = Json::array();
    for (const app::FolderMissing& folder : report.missing) {
        missing_folders.push_back(Json{{"folder", folder.folder}, {"ids", folder.ids}});
    }
    return library_print(
        Json{{"missing", std::move(missing_folders)}, {"unreadable", report.unreadable}});
}

int backup(std::span<char*> args) {
    std::vector<std::string> notes;
    auto cat = open_catalog(args[0], notes);
    if (!cat) return library_fail(notes.front());
    const std::int64_t days = std::stoll(args[2]);
    const std::int64_t now =
        args.size() > 3 ? std::stoll(args[3]) : std::int64_t(std::time(nullptr));
    auto report = app::scheduled_catalog_backup(*cat, args[1], days, now);
    if (!report) return library_fail(report.error());
    if (!*report) return library_print(Json{{"backup", nullptr}});
    return library_print(Json{{"backup", Json{{"path", (*report)->path},
                                              {"bytes", (*report)->bytes},
                                              {"images", (*report)->images},
                                              {"folders", (*report)->folders}}}});
}

int copy(std::span<char*> args) {
    std::vector<std::string> notes;
    auto cat = open_catalog(args[0], notes);
    if (!cat) return library_fail(notes.front());
    const bool thumbnails = args.size() == 3 && std::string_view(args[2]) == "thumbnails";
    auto report = app::backup_catalog_to(*cat, args[1], thumbnails);
    if (!report) return library_fail(report.error());
    return library_print(Json{{"path", report->path},
                              {"bytes", report->bytes},
                              {"images", report->images},
                              {"folders", report->folders},
                              {"thumbnails_dropped", report->thumbnails_removed}});
}

int import(std::span<char*> args) {
    std::vector<std::string> notes;
    auto cat = open_catalog(args[0], notes);
    if (!cat) return library_fail(notes.front());
    auto merged = cat->merge_from(args[1]);
    if (!merged) return library_fail(merged.error().message());
    return library_print(Json{{"folders_added", merged->folders_added},
                              {"images_added", merged->images_added},
                              {"collections_added", merged->collections_added},
                              {"images_skipped", merged->images_skipped}});
}

int rasters(std::string_view verb, std::span<char*> args) {
    if (verb == "raster-refs") {
        auto ids = app::referenced_smart_ids(args[0]);
        if (!ids) return library_fail(ids.error());
        Json names = Json::array();
        for (std::uint64_t id : *ids) names.push_back(app::hex16(id));
        return library_print(names);
    }
    if (verb == "raster-usage") {
        const auto [files, bytes] = app::smart_raster_usage(args[0]);
        return library_print(Json{{"rasters", files}, {"raster_bytes", bytes}});
    }
    auto removed = app::sweep_smart_rasters(args[0], args[1], nullptr, nullptr, nullptr);
    if (!removed) return library_fail(removed.error());
    return library_print(Json{{"removed", *removed}});
}

Json counts_json(const app::FolderCounts& counts) {
    return Json{
        {"folders", counts.folders}, {"images", counts.images}, {"trashed", counts.trashed}};
}

// counts, hide, flush and hidden: the folder menu's operations on a catalog file.
int folder_menu(std::string_view verb, std::span<char*> args) {
    std::vector<std::string> notes;
    auto cat = open_catalog(args[0], notes);
    if (!cat) return library_fail(notes.front());
    if (verb == "hidden") {
        auto paths = app::hidden_folder_path_list(*cat);
        if (!paths) return library_fail(paths.error().message());
        return library_print(Json(*paths));
    }
    const std::filesystem::path path = args[1];
    const bool only = args.size() == 3 && std::string_view(args[2]) == "only";
    if (verb == "hide") {
        auto hidden = app::hide_catalog_folder(*cat, path);
        if (!hidden) return library_fail(hidden.error());
        return library_print(Json{{"hidden", *hidden}});
    }
    if (verb == "flush") {
        auto flushed = app::flush_catalog_folder(*cat, path, only);
        if (!flushed) return library_fail(flushed.error());
        return library_print(counts_json(*flushed));
    }
    auto counts = app::folder_subtree_counts(*cat, path, only);
    if (!counts) return library_fail(counts.error().message());
    return library_print(counts_json(*counts));
}

}  // namespace

int run_library(std::span<char*> args) {
    if (args.empty()) return library_usage();
    const std::string_view verb = args[0];
    const std::span<char*> rest = args.subspan(1);
    try {
        if (verb == "rename" && rest.size() == 3) return rename_folder(rest);
        if (verb == "create" && rest.size() == 2) {
            auto made = app::create_folder_in(rest[0], rest[1]);
            if (!made) return library_fail(made.error());
            return library_print(Json{{"path", catalog::path_text(*made)}});
        }
        if (verb == "relink" && rest.size() >= 2) return relink(rest);
        if (verb == "document" && rest.size() >= 6) return document(rest);  // two frames at least
        if (verb == "info" && rest.size() == 1) return document_info(rest[0]);
        if (verb == "ordinary-path" && rest.size() == 1)
            return library_print(Json{{"path", app::strip_verbatim_prefix(rest[0])}});
        if (verb == "missing" && rest.size() == 1) return missing(rest);
        if (verb == "backup" && (rest.size() == 3 || rest.size() == 4)) return backup(rest);
        const bool only_form = rest.size() == 3 && std::string_view(rest[2]) == "only";
        if ((verb == "counts" || verb == "flush") && (rest.size() == 2 || only_form)) {
            return folder_menu(verb, rest);
        }
        if ((verb == "hide" && rest.size() == 2) || (verb == "hidden" && rest.size() == 1)) {
            return folder_menu(verb, rest);
        }
        if (verb == "copy" && (rest.size() == 2 || rest.size() == 3)) return copy(rest);
        if (verb == "import" && rest.size() == 2) return import(rest);
        if (((verb == "raster-refs" || verb == "raster-usage") && rest.size() == 1) ||
            (verb == "rasters" && rest.size() == 2)) {
            return rasters(verb, rest);
        }
        if (verb == "models-move" && rest.size() == 2) {
            auto moved = app::move_model_store(rest[0], rest[1]);
            if (!moved) return library_fail(moved.error());
            return library_print(Json{{"moved", moved->moved}, {"bytes", moved->bytes}});
        }
    } catch (const std::exception&) {
        return library_usage();  // a number that does not read
    }
    return library_usage();
}

}  // namespace tervix::dev
