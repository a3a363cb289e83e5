// Relinking photographs whose files were moved or renamed outside the program: an index of the
// files under a folder tree the user picked, the lookup of a file name in it, and the relink of
// catalog entries onto found files. An entry at the found path that carries the user's work
// (rating, flag, keywords, collections, a link, edits, hidden, trashed) is never removed to make
// room. Runs on the open catalog with the catalog lock held by the caller; nothing throws.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog.h"

namespace tervix::app {

// True once the user asked to stop.
using RelinkCancelCheck = std::function<bool()>;
// (photographs checked, photographs to check).
using RelinkProgress = std::function<void(std::size_t done, std::size_t total)>;
// True when the photograph has work kept outside the catalog (its saved edits), which makes its
// entry as much the user's work as a rating.
using SavedWorkCheck = std::function<bool(std::string_view image_id)>;
// Takes `bytes` more memory for the index; a failure text ends the walk.
using IndexReserve = std::function<std::expected<void, std::string>(std::uint64_t bytes)>;

// ---- the file index ----

// File name (byte for byte) -> the full paths under the root that carry it.
// The files of a tree by name. Each folder's path is kept once; a name keeps the folder of its
// first file and how many files carry it (a lookup needs the one path, or to know it is not one).
struct FileIndex {
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    struct Name {
        std::size_t folder = 0;   // into `folders`
        std::uint64_t count = 0;  // files of this name in the tree
    };
    std::vector<std::string> folders;  // each with a trailing "/"
    std::unordered_map<std::string, Name, NameHash, std::equal_to<>> by_name;
    std::uint64_t files = 0;
};

// Walks the tree with an explicit stack: entries whose names begin with "." are skipped, links
// are followed but every folder is read once (by its device and inode, so a link back into the
// tree ends there), unreadable folders and entries are passed over. None when cancelled.
std::optional<FileIndex> build_file_index(const std::filesystem::path& root,
                                          const RelinkCancelCheck& cancel = {});
// The same, taking the index's memory through `reserve` in steps of kIndexReserveStep bytes as it
// grows (the first step before the first folder); a refused step ends the walk with its text.
inline constexpr std::uint64_t kIndexReserveStep = 4u << 20;
std::expected<std::optional<FileIndex>, std::string> build_file_index_reserved(
    const std::filesystem::path& root, const RelinkCancelCheck& cancel,
    const IndexReserve& reserve);

struct FileLookup {
    enum class Kind { NotFound, Found, Ambiguous };
    Kind kind = Kind::NotFound;
    std::filesystem::path path;  // when found
    std::size_t folder = 0;      // when found: its folder in the index's `folders`
};
FileLookup find_file_by_name(const FileIndex& index, std::string_view name);

// ---- relinking ----

enum class RelinkOutcome { Relinked, LeftAsItWas };

struct RelinkCounts {
    std::uint64_t relinked = 0;
    std::uint64_t still_missing = 0;
    std::uint64_t taken = 0;  // the found path belongs to another entry with work of its own
    std::uint64_t ambiguous = 0;
    bool operator==(const RelinkCounts&) const = default;
};

// Where a relinked photograph now is; the caller's map by image id.
struct RelinkedEntry {
    std::string path;
    std::int64_t folder_id = 0;
    bool operator==(const RelinkedEntry&) const = default;
};
using RelinkedEntries = std::map<std::string, RelinkedEntry>;

// Points the photograph at `new_path` in folder `folder_id`. Another entry already at that path
// is replaced when it carries no work of its own (in the catalog, or saved edits by
// `saved_work`), else left as it was (and this one too).
std::expected<RelinkOutcome, std::string> relink_image_to_path(
    catalog::Catalog& catalog, std::string_view image_id, const std::filesystem::path& new_path,
    std::int64_t folder_id, const SavedWorkCheck& saved_work = {});

// What the catalog and the file system said of one photograph of a search before its writes:
// its row's path then and, when its file was missing, the file of its name in the index.
struct RelinkCheck {
    // Missing: the file is not at the row's path, the index not asked yet.
    enum class Kind { NotInCatalog, Present, Missing, NotFound, Ambiguous, Gone, Found };
    Kind kind = Kind::NotInCatalog;
    std::string path;             // the row's path when read
    std::string name;             // the row's file name
    std::filesystem::path found;  // when Found
    std::size_t folder = 0;       // when Found: its folder in the index's `folders`
};
// The rows of the listed photographs, read on the open catalog: a RelinkCheck each (in the
// order of `image_ids`), with only the path and file name filled in.
std::vector<RelinkCheck> read_relink_rows(catalog::Catalog& catalog,
                                          const std::vector<std::string>& image_ids);
// Marks the rows whose files are not at their paths Missing, with no catalog or index at hand (a
// few threads stat the files).
void mark_missing_rows(std::vector<RelinkCheck>& checks);

// The rows checked against the file system and the index with no catalog at hand, by a few
// threads in order while the writes go on: a row is handed out once its share of rows is checked
// (the caller checks a share no thread has taken yet while it waits).
class RelinkChecks {
public:
    // Starts checking `checks` (made by read_relink_rows) against `index`, which outlives this.
    RelinkChecks(std::vector<RelinkCheck> checks, const FileIndex& index);
    ~RelinkChecks();  // lets each thread end the share it holds
    RelinkChecks(const RelinkChecks&) = delete;
    RelinkChecks& operator=(const RelinkChecks&) = delete;

    std::size_t size() const;
    // Row n's check, once it is made.
    const RelinkCheck& operator[](std::size_t n);

private:
    struct Run;
    std::unique_ptr<Run> run_;
};

// Relinks each listed photograph whose file is missing to the one file of its name in the index
// (still missing when that file is gone by now). A cancel ends with a text that names what stands;
// the photographs relinked before it stay relinked and are in `relinked` all the same. With
// `checks` (one per id), the files are not looked at again: each
// photograph counts as it was checked, and a found one is moved only while its row is still
// where it was read (else it is checked afresh).
std::expected<RelinkCounts, std::string> relink_missing_in_folder(
    catalog::Catalog& catalog, RelinkedEntries& relinked, const std::vector<std::string>& image_ids,
    const FileIndex& index, const RelinkCancelCheck& cancel = {},
    const RelinkProgress& progress = {}, const SavedWorkCheck& saved_work = {},
    RelinkChecks* checks = nullptr);

// Relinks one photograph to a file the user picked, then its former folder-mates whose files are
// missing to files of the same names beside the picked one.
std::expected<RelinkCounts, std::string> relink_one_image(catalog::Catalog& catalog,
                                                          RelinkedEntries& relinked,
                                                          std::string_view image_id,
                                                          const std::filesystem::path& new_path,
                                                          const SavedWorkCheck& saved_work = {});

}  // namespace tervix::app
