// Catalog operations behind the library's listing and session commands: photograph briefs of a
// folder (by id or by path), the photographs of a keyword, the stored UI session, the place to
// reopen inside a folder tree, and the most recently opened folder. Each runs on the open catalog
// with the catalog lock held by its caller and never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/result_writers.h"
#include "catalog/catalog.h"

namespace tervix::app {

// The meta keys of the per-root records begin with this.
inline constexpr std::string_view kSessionRecordPrefix = "session:";

// The meta key of a root's record. A root is kept in one form, whether it was sent with trailing
// separators or without: "/photos/" and "/photos" share "session:/photos", and a root made of
// separators alone ("/") keeps its first one.
std::string session_record_key(std::string_view root);

// A per-root record: {"active_folder":..,"active_image":..}, compact.
std::string session_record_text(std::string_view active_folder, std::string_view active_image);

// Trailing "/" and "\" removed; folder equals root, or continues it after a separator (bytes).
bool session_path_at_or_below(std::string_view folder, std::string_view root);

// The photographs of one folder id (or, without one, of the whole catalog), trashed and hidden
// ones left out, by file name then id.
catalog::CatalogResult<std::vector<CatalogImageRow>> image_briefs(
    catalog::Catalog& catalog, std::optional<std::int64_t> folder_id);

// What catalog_images is asked: the folder (none: the whole visible library), the lowest rating
// and the flag the listing keeps to (none: any), and a page of the listing (an offset and a
// limit; both absent: all of it).
struct CatalogImagesArgs {
    std::optional<std::int64_t> folder_id{};
    std::optional<std::int64_t> offset{};
    std::optional<std::int64_t> limit{};
    std::optional<std::uint8_t> min_rating{};
    std::optional<catalog::ImageFlag> flag{};
};
// That listing: the photographs image_briefs lists, narrowed by the rating and the flag, the page
// asked for in the same order.
catalog::CatalogResult<std::vector<CatalogImageRow>> catalog_image_briefs(
    catalog::Catalog& catalog, const CatalogImagesArgs& args);
// The id of the first catalog folder (by path order) whose canonical form equals `canonical` by
// components, or whose stored text equals `text`; none when no folder matches.
catalog::CatalogResult<std::optional<std::int64_t>> catalog_folder_id(
    catalog::Catalog& catalog, const std::filesystem::path& canonical, std::string_view text);
// The briefs of that folder; none when no folder matches.
catalog::CatalogResult<std::optional<std::vector<CatalogImageRow>>> folder_image_briefs(
    catalog::Catalog& catalog, const std::filesystem::path& canonical, std::string_view text);
// The ids of the photographs carrying the keyword, in listing order.
catalog::CatalogResult<std::vector<std::string>> keyword_image_ids(catalog::Catalog& catalog,
                                                                   const std::string& keyword);

// "tree_root", "active_folder", "active_image" of the meta table; none without the first two.
catalog::CatalogResult<std::optional<UiSession>> load_ui_session(catalog::Catalog& catalog);
// Where to reopen inside the tree `root`: its per-root record, else the global active folder
// when inside the root, else the most recent folder strictly inside it that has photographs.
catalog::CatalogResult<std::optional<UiSession>> last_session_location(catalog::Catalog& catalog,
                                                                       std::string_view root);
// Stores the session: "tree_root", "active_folder", "active_image" when one is given (else the
// photograph last_session_location gives for the root is kept), and the root's record under
// session_record_key as {"active_folder":..,"active_image":..}. Keys are written one by one (no
// transaction).
catalog::CatalogResult<> store_ui_session(catalog::Catalog& catalog, std::string_view tree_root,
                                          std::string_view active_folder,
                                          std::optional<std::string_view> active_image);
// The most recently opened visible folder, or none when no folder was ever opened.
catalog::CatalogResult<std::optional<FolderRow>> last_opened_folder(catalog::Catalog& catalog);

}  // namespace tervix::app
