/*
 * Searches a short list of folders for catalog files that can replace the active one, and answers
 * them as JSON. The task takes the active catalog's path, recovery_places turns it into folders
 * without repeats, and find_recovery_copies lists each folder, sorting out entries by name before
 * copy_of opens what is left. A folder or entry that cannot be read is passed over, so one bad
 * place does not hide copies in another. The catalog is approached by its path and not through the
 * open one, since it may be the very file that cannot be opened.
 */
#include "app/recovery/copies.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/settings_stores.h"
#include "app/lib/frame/command_frame.h"
#include "app/recovery/verify.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/path_text.h"

namespace tervix::app::recovery {

namespace fs = std::filesystem;

namespace {

// The companions SQLite keeps beside a database, which are no copy of their own.
constexpr std::string_view kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// Answers 0 when the file cannot be examined, which puts such a copy last in a newest-first list
// instead of dropping it.
std::int64_t modified_seconds(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtime);
}

// Compares the files themselves, so a link or another spelling of the path matches. An error, such
// as a missing file, counts as "not the same".
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Whether the file opens as a catalog this build reads, and is neither another program's
// database nor cut short.
bool opens_as_catalog(const fs::path& file) {
    if (catalog::catalog_start_refusal(file)) return false;
    return catalog::catalog_schema_version(file).has_value();
}

// Whether a name in the catalog's places may be a backup of it: "*.sqlite", or a catalog a
// restore set aside ("<catalog's name>.replaced-<seconds>[-<n>]"), but no SQLite companion.
bool backup_name(std::string_view name, std::string_view catalog_name) {
    // Tested first because a set-aside catalog can have companions too: for "a.sqlite", the name
    // "a.sqlite.replaced-17-wal" would pass the prefix test below.
    for (std::string_view suffix : kCompanionSuffixes) {
        if (name.ends_with(suffix)) return false;
    }
    if (name.ends_with(".sqlite")) return true;
    const std::string replaced = std::string(catalog_name) + ".replaced-";
    // Something must follow the dash, so a bare "a.sqlite.replaced-" is not a backup.
    return name.starts_with(replaced) && name.size() > replaced.size();
}

// Whether the manifest's source names the catalog: the same text, or the same file.
bool names_catalog(const std::string& source, const fs::path& catalog) {
    // Equal text is enough even when the file is gone; the second test finds the catalog through a
    // link or another spelling.
    return source == catalog::path_text(catalog) || same_file(fs::path(source), catalog);
}

// The copy the folder entry is, if it is one.
std::optional<RecoveryCopy> copy_of(const fs::directory_entry& entry, const fs::path& catalog,
                                    const fs::path& folder) {
    std::error_code ec;
    const fs::path& path = entry.path();
    const std::string name = base::utf8_lossy(path.filename().native());
    if (entry.is_directory(ec)) {
        const fs::path inner = path / std::string(kCatalogEntry);
        // The name and the two files are checked before the manifest is read and the catalog
        // opened, so ordinary subfolders are dismissed cheaply.
        if (name.ends_with(".partial") || !fs::is_regular_file(path / std::string(kManifestName), ec) ||
            !fs::is_regular_file(inner, ec)) {
            return std::nullopt;
        }
        const auto manifest = read_bundle_manifest(path);
        if (!manifest || !names_catalog(manifest->source_catalog, catalog) ||
            !opens_as_catalog(inner)) {
            return std::nullopt;
        }
        // The path is the catalog inside the bundle, while the name is the bundle folder's. The
        // time is the manifest's.
        return RecoveryCopy{std::string(kBundleCopy), name, catalog::path_text(inner),
                            catalog::path_text(folder),
                            modified_seconds(path / std::string(kManifestName))};
    }
    const std::string catalog_name = base::utf8_lossy(catalog.filename().native());
    // The catalog's own folder is among the places searched, so without the same_file test a
    // catalog named "*.sqlite" would be offered as a backup of itself.
    if (!entry.is_regular_file(ec) || !backup_name(name, catalog_name) || same_file(path, catalog) ||
        !opens_as_catalog(path)) {
        return std::nullopt;
    }
    return RecoveryCopy{std::string(kBackupCopy), name, catalog::path_text(path),
                        catalog::path_text(folder), modified_seconds(path)};
}

// Whether a folder entry is worth opening: a bundle-like folder or a backup-like file name.
bool candidate(const fs::directory_entry& entry, std::string_view catalog_name) {
    // Decides without opening a file. Each subfolder passes, whatever its name, and so counts
    // towards kMaxFolderCandidates.
    std::error_code ec;
    if (entry.is_directory(ec)) return true;
    return backup_name(base::utf8_lossy(entry.path().filename().native()), catalog_name);
}

}  // namespace

// Each step that fails gives none, so a damaged catalog or setting only shortens the list of
// places.
std::optional<fs::path> saved_backup_folder(const fs::path& catalog) {
    const auto stored = catalog::catalog_file_meta(catalog, kUiSettingsStore.key);
    // The size is checked before parsing, which keeps an oversized document from being parsed at
    // all.
    if (!stored || !*stored || (*stored)->size() > kMaxSettingsBytes) return std::nullopt;
    const auto settings = json::parse_json_value(**stored);
    if (!settings) return std::nullopt;
    const json::JsonValue* prefs = settings->find("prefs");
    const json::JsonValue* folder = prefs != nullptr ? prefs->find("backupFolder") : nullptr;
    const std::string* text = folder != nullptr ? folder->if_string() : nullptr;
    if (text == nullptr || base::trim_white_space(*text).empty()) return std::nullopt;
    return fs::path(*text);
}

std::vector<fs::path> recovery_places(const fs::path& catalog,
                                      const std::optional<fs::path>& home) {
    std::vector<fs::path> places;
    const auto add = [&](const fs::path& folder) {
        if (folder.empty()) return;
        for (const fs::path& known : places) {
            // Comparing the paths first catches a repeated folder that does not exist, for which
            // same_file answers false.
            if (known == folder || same_file(known, folder)) return;
        }
        places.push_back(folder);
    };
    // A bare file name has no parent, and its folder is then the current one.
    add(catalog.has_parent_path() ? catalog.parent_path() : fs::path("."));
    if (auto folder = saved_backup_folder(catalog)) add(*folder);
    if (home) add(*home);
    return places;
}

std::vector<RecoveryCopy> find_recovery_copies(const fs::path& catalog,
                                               std::span<const fs::path> places) {
    const std::string catalog_name = base::utf8_lossy(catalog.filename().native());
    std::vector<RecoveryCopy> copies;
    for (const fs::path& folder : places) {
        std::error_code ec;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        std::size_t entries = 0;
        std::size_t opened = 0;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            // Both limits start afresh for each folder. With 4096 entries allowed, the 4097th ends
            // the listing; after 64 candidates the next entry does.
            if (++entries > kMaxFolderEntries || opened >= kMaxFolderCandidates) break;
            if (!candidate(*it, catalog_name)) continue;
            ++opened;
            if (auto copy = copy_of(*it, catalog, folder)) copies.push_back(std::move(*copy));
        }
    }
    std::sort(copies.begin(), copies.end(), [](const RecoveryCopy& a, const RecoveryCopy& b) {
        // Times are whole seconds, so ties are likely enough to need the path as a second key,
        // which keeps the order the same from call to call.
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.path < b.path;
    });
    // Cut only after sorting, so the oldest copies are the ones dropped.
    if (copies.size() > kMaxRecoveryCopies) copies.resize(kMaxRecoveryCopies);
    return copies;
}

std::string write_recovery_copies(const std::vector<RecoveryCopy>& copies) {
    std::string out = "[";
    for (const RecoveryCopy& copy : copies) {
        // The opening bracket is one character, so a longer text means an object was already
        // written and a comma is due.
        if (out.size() > 1) out += ',';
        out += R"({"kind":)";
        json::append_json_string(out, copy.kind);
        out += R"(,"name":)";
        json::append_json_string(out, copy.name);
        out += R"(,"path":)";
        json::append_json_string(out, copy.path);
        out += R"(,"folder":)";
        json::append_json_string(out, copy.folder);
        out += R"(,"modified":)";
        json::append_json(out, copy.modified);
        out += '}';
    }
    out += ']';
    return out;
}

CommandTask task_recovery_copies(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto active = active_catalog_path(*app);
        if (!active) return std::unexpected(std::move(active.error()));
        std::vector<RecoveryCopy> copies;
        const auto refused = catalog::catalog_start_refusal(*active);
        // Only a refusal of kind Foreign skips the search and leaves the list empty; with any
        // other refusal the copies are still looked for.
        if (!refused || refused->kind != catalog::CatalogStartRefusal::Kind::Foreign) {
            const char* home = std::getenv("HOME");
            // An unset and an empty HOME are treated alike: no home folder is searched.
            const auto places = recovery_places(
                *active, home != nullptr && *home != '\0' ? std::optional<fs::path>(home)
                                                          : std::nullopt);
            copies = find_recovery_copies(*active, places);
        }
        return CommandValue::json(write_recovery_copies(copies));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app::recovery
