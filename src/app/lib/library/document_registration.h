// A new panorama or stack becomes a photograph of the catalog: its recipe or manifest is written
// beside its frames under a free name, then entered in the catalog and listed. Both registrations
// run on the open catalog while the caller holds the catalog lock (with_catalog), so no other
// command takes the same name in the catalog between the choice and the insert.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/result_writers.h"
#include "app/lib/readers/pano_manifest.h"
#include "catalog/catalog.h"

namespace tervix::app {

// True when a candidate path counts as taken although no file stands there.
using SiblingPathHeld = std::function<bool(const std::filesystem::path&)>;

// The first of "{stem}.{ext}", "{stem}_2.{ext}", "{stem}_3.{ext}", ... in `folder` (no upper
// bound) under which nothing exists on disk (a dangling link counts) and that `held` does not
// claim; `held` is asked only of names no file occupies.
std::filesystem::path free_sibling_name(const std::filesystem::path& folder, std::string_view stem,
                                        std::string_view extension, const SiblingPathHeld& held);

// Creates `text` as a new file under the first free sibling name and answers its path. The file
// is created exclusively: a file that takes the chosen name meanwhile is left as it is and the
// next free name is tried. Failure: the system's text, "{message} (os error {code})".
std::expected<std::filesystem::path, std::string> write_new_sibling(
    const std::filesystem::path& folder, std::string_view stem, std::string_view extension,
    std::string_view text, const SiblingPathHeld& held);

// What the command hands over: the frames' file names in the order received, their common
// folder, and the base name of the new document.
struct DocumentFrames {
    std::vector<std::string> frames;
    std::filesystem::path folder;
    std::string stem;
};

// A registered document: the new photograph's id, its listing row, the file written.
struct RegisteredDocument {
    std::string image_id;
    ImageRow row;
    std::filesystem::path path;
};

// A new panorama's recipe: version 1, surface "auto", four bands, every switch on.
PanoManifest new_pano_manifest(std::vector<std::string> frames);
// Whether a stack in this mode is aligned: never for "max" and "min", always otherwise.
bool stack_mode_aligns(std::string_view mode);

// Registers a new panorama ("pano") or stack ("stack") on the open catalog: the folder row (made
// visible when hidden), the document under a free name, a unique image key, the image row, and
// its listing row read from the file. The first failure ends it with its text; nothing is undone
// (a folder row or a written file stays).
std::expected<RegisteredDocument, std::string> register_pano_document(catalog::Catalog& catalog,
                                                                      const DocumentFrames& input);
std::expected<RegisteredDocument, std::string> register_stack_document(catalog::Catalog& catalog,
                                                                       std::string_view mode,
                                                                       const DocumentFrames& input,
                                                                       bool align);

}  // namespace tervix::app
