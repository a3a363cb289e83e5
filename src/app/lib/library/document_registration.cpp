/*
 * Turns a set of frames into a new document beside them and a catalog image for it. The two public
 * registrations differ only in how they build the text; both pass it to register_document, which
 * needs its order: the folder row gives the id for the image row, and the written file's path
 * gives the key. A free name is searched on disk and in the catalog, and the exclusive create has
 * the last word.
 */
#include "app/lib/library/document_registration.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "base/fs.h"
#include "catalog/image_keys.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Does not follow links, so a dangling link still occupies its name. A look-up that fails for a
// reason other than absence also answers false; if it answered true, the unbounded search in
// free_sibling_name could run forever in a folder that cannot be examined.
bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The path check of the registrations: a photograph the catalog still lists at that path (its
// file deleted) keeps its name; a failing look-up counts as not held.
SiblingPathHeld held_by_catalog(catalog::Catalog& catalog) {
    // Holds the catalog by reference, so the returned function must not outlive it.
    return [&catalog](const fs::path& path) {
        auto id = catalog.image_id_by_path(path);
        // The outer value tells that the query worked, the inner one that a row has this path;
        // both are needed to call the name held.
        return id.has_value() && id->has_value();
    };
}

// Takes the text as a result so that a refusal by the stack writer and a finished panorama text go
// through the same steps. The folder row is entered before that result is examined.
std::expected<RegisteredDocument, std::string> register_document(
    catalog::Catalog& catalog, const DocumentFrames& input, std::string_view extension,
    const std::expected<std::string, std::string>& text) {
    auto folder_id = catalog.upsert_folder(input.folder);
    if (!folder_id) return std::unexpected(db_error_to_string(std::move(folder_id.error())));
    // A text the writer refused is that step's failure: nothing is written.
    if (!text) return std::unexpected(text.error());
    auto path =
        write_new_sibling(input.folder, input.stem, extension, *text, held_by_catalog(catalog));
    if (!path) return std::unexpected(std::move(path.error()));
    // The key can only be made now, because the final path is known only once the file has been
    // created.
    auto key = catalog::unique_image_key(catalog, *path);
    if (!key) return std::unexpected(db_error_to_string(std::move(key.error())));
    if (auto inserted = catalog.insert_image(*key, *path, *folder_id); !inserted) {
        return std::unexpected(db_error_to_string(std::move(inserted.error())));
    }
    // Read back from the catalog so that the listing row is built from the stored image.
    auto image = catalog.image_by_id(*key);
    if (!image) return std::unexpected(db_error_to_string(std::move(image.error())));
    return RegisteredDocument{*key, scan_photo_file(*image), std::move(*path)};
}

}  // namespace

fs::path free_sibling_name(const fs::path& folder, std::string_view stem,
                           std::string_view extension, const SiblingPathHeld& held) {
    const auto taken = [&](const fs::path& candidate) {
        // An empty `held` leaves only the disk check.
        return something_at(candidate) || (held && held(candidate));
    };
    fs::path candidate = folder / fmt::format("{}.{}", stem, extension);
    // With "trip.pano" on disk and "trip_2.pano" held by the catalog, the first pass sets
    // "trip_2.pano", n becomes 3, and the second pass sets "trip_3.pano", which ends the loop.
    for (std::uint64_t n = 2; taken(candidate); ++n) {
        candidate = folder / fmt::format("{}_{}.{}", stem, n, extension);
    }
    return candidate;
}

std::expected<fs::path, std::string> write_new_sibling(const fs::path& folder,
                                                       std::string_view stem,
                                                       std::string_view extension,
                                                       std::string_view text,
                                                       const SiblingPathHeld& held) {
    // Each round searches again from the plain stem, so a name lost to another writer is now seen
    // as taken. Any error but EEXIST ends the loop.
    for (;;) {
        fs::path path = free_sibling_name(folder, stem, extension, held);
        auto written = base::write_file_new(path, text);
        if (written) return path;
        // Someone took the name since it was found free: theirs stays, the next name is tried.
        if (written.error().code == EEXIST) continue;
        return std::unexpected(os_error_text(written.error().code));
    }
}

PanoManifest new_pano_manifest(std::vector<std::string> frames) {
    PanoManifest manifest;
    manifest.version = 1;
    manifest.surface = "auto";
    manifest.gain_compensation = true;
    manifest.straighten = true;
    manifest.bands = 4;
    manifest.members = std::move(frames);
    manifest.lens_correction = true;
    manifest.auto_crop = true;
    return manifest;
}

// The comparison is exact: "MAX" or an empty mode counts as aligned.
bool stack_mode_aligns(std::string_view mode) {
    return mode != "max" && mode != "min";
}

std::expected<RegisteredDocument, std::string> register_pano_document(catalog::Catalog& catalog,
                                                                      const DocumentFrames& input) {
    const std::string text = panorama_recipe_file_text(new_pano_manifest(input.frames));
    return register_document(catalog, input, "pano", text);
}

std::expected<RegisteredDocument, std::string> register_stack_document(catalog::Catalog& catalog,
                                                                       std::string_view mode,
                                                                       const DocumentFrames& input,
                                                                       bool align) {
    const StackManifest manifest{1, std::string(mode), align, input.frames};
    // `align` is stored as the caller gave it, not derived from the mode here.
    return register_document(catalog, input, "stack", checked_stack_manifest_text(manifest));
}

}  // namespace tervix::app
