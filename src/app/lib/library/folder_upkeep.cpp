/*
 * Checks typed folder names, makes sub-folders, and renames a folder so that the disk, the catalog
 * and the trash manifests agree afterwards. A rename writes a pending record to the catalog, moves
 * the directory, moves the catalog's records while deleting the pending one, and rewrites the
 * manifests last. That order must stay: the record has to exist before the disk changes, and the
 * manifests are found through folder paths the catalog step has already moved. At the next
 * opening, finish_pending_folder_rename reads the records left over and decides from which of the
 * two paths exists.
 */
#include "app/lib/library/folder_upkeep.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/library/folder_sync.h"
#include "app/lib/library/session_upkeep.h"
#include "app/lib/library/trash.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// A pending-rename record larger than this is not one this program wrote.
constexpr std::size_t kMaxPendingRenameBytes = 64 * 1024;

// Null means no hook is called. Atomic, so that setting it does not race with a rename loading it
// on another thread.
std::atomic<FolderRenameHook> g_rename_hook{nullptr};

// Takes whole code points, not bytes: U+0085 is refused as a control character, while a byte 0x85
// inside a longer UTF-8 sequence is never tested here on its own.
bool forbidden_in_name(char32_t c) {
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|':
            return true;
        default:
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

// The character between single quotes, escaped the way a character literal is written.
std::string quoted_character(char32_t c) {
    std::string out = "'";
    switch (c) {
        case U'\\':
            out += "\\\\";
            break;
        case U'\0':
            out += "\\0";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        default:
            if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            } else {
                base::append_utf8(out, static_cast<std::uint32_t>(c));
            }
    }
    out += '\'';
    return out;
}

// This text is not for messages only: the meta key, the pending record and the manifest rebase use
// it too. Changing its form would stop stored records from matching the keys rebuilt from them.
std::string folder_path_shown(const fs::path& path) {
    return catalog::path_text(path);
}

// The folder as the rename works on it: trailing separators dropped, "." and ".." resolved.
fs::path folder_operand(const fs::path& folder) {
    // "/p/trip//" becomes "/p/trip". With a separator left at the end, filename() would be empty
    // and parent_path() would give the folder itself. The size test keeps "/" whole.
    std::string text = folder.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    fs::path out(text);
    // A last part of "." or ".." does not name the entry to rename, so only then is the path
    // resolved. Other paths keep their written form, because canonical would also follow links. If
    // resolving fails, the path goes on as it is.
    if (out.filename() == "." || out.filename() == "..") {
        std::error_code ec;
        fs::path canonical = fs::canonical(out, ec);
        if (!ec) return canonical;
    }
    return out;
}

// True when the two names differ in letter case only and both paths resolve to one directory (a
// file system that ignores case). A link beside the folder that resolves to it is not the same
// entry: plain rename would replace it.
bool same_directory(const fs::path& a, const fs::path& b) {
    if (base::unicode_lower_full(a.filename().native()) !=
        base::unicode_lower_full(b.filename().native())) {
        return false;
    }
    // A path that cannot be resolved answers false. That is the ordinary case of a target that
    // does not exist yet, and it leads the caller to the move that refuses to replace.
    std::error_code ec_a;
    std::error_code ec_b;
    const fs::path ca = fs::canonical(a, ec_a);
    const fs::path cb = fs::canonical(b, ec_b);
    return !ec_a && !ec_b && ca == cb;
}

// A case-only rename goes through plain rename: the "target" is the folder itself there.
base::FsResult<> move_folder(const fs::path& from, const fs::path& to, bool same_dir) {
    // The caller has already looked for an entry at the target, but one can still appear between
    // that look and the move, so the move itself must refuse to replace.
    if (!same_dir) return base::move_no_replace(from, to);
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(base::fs_error_from_errno(from, errno));
    }
    return {};
}

// append_json adds the quotes and escapes, so a name holding a quote still parses later. Moving
// /p/a to /p/b gives {"from":"/p/a","to":"/p/b"}.
std::string pending_rename_text(const fs::path& from, const fs::path& to) {
    std::string out = R"({"from":)";
    json::append_json(out, folder_path_shown(from));
    out += R"(,"to":)";
    json::append_json(out, folder_path_shown(to));
    out += '}';
    return out;
}

// The old path in the key lets renames of different folders be pending side by side, and lets
// finish_pending_rename check that a record belongs to its key.
std::string pending_rename_key(const fs::path& from) {
    return std::string(kPendingFolderRenamePrefix) + folder_path_shown(from);
}

struct PendingRename {
    fs::path from;
    fs::path to;
};

// Answers nothing for text that is too large, does not parse, or lacks a non-empty string under
// either name. The size is tested first, so an oversized value is never parsed.
std::optional<PendingRename> parse_pending_rename(std::string_view text) {
    if (text.size() > kMaxPendingRenameBytes) return std::nullopt;
    auto value = json::parse_json_value(text);
    if (!value) return std::nullopt;
    const json::JsonValue* from = value->find("from");
    const json::JsonValue* to = value->find("to");
    if (from == nullptr || to == nullptr || from->if_string() == nullptr ||
        to->if_string() == nullptr || from->if_string()->empty() || to->if_string()->empty()) {
        return std::nullopt;
    }
    return PendingRename{fs::path(*from->if_string()), fs::path(*to->if_string())};
}

// The catalog step of a rename: the records move and the pending record goes, in one transaction.
std::expected<std::pair<std::int64_t, std::int64_t>, std::string> commit_rename_records(
    catalog::Catalog& catalog, const fs::path& from, const fs::path& to) {
    using Answer = std::expected<std::pair<std::int64_t, std::int64_t>, std::string>;
    // Both changes must commit together. If the pending record went alone, nothing would later
    // move the catalog's records to the new path. Callers here use only the success or the error,
    // not the two numbers.
    return in_catalog_transaction_text(catalog.connection(), [&](sqlite3*) -> Answer {
        auto moved = folder_rename_catalog_step(catalog, from, to);
        if (!moved) return std::unexpected(db_error_to_string(std::move(moved.error())));
        if (auto r = catalog.delete_meta(pending_rename_key(from)); !r)
            return std::unexpected(db_error_to_string(std::move(r.error())));
        return *moved;
    });
}

}  // namespace

// The order of the tests decides the message: " Trip: 1. " is trimmed to "Trip: 1." and refused
// for the colon, not for the final dot. White space inside the name stays.
std::expected<std::string, std::string> check_folder_name(std::string_view name) {
    const std::string_view trimmed = base::trim_white_space(name);
    if (trimmed.empty() || trimmed == "." || trimmed == "..") {
        return std::unexpected(std::string("Give the folder a name."));
    }
    for (std::size_t at = 0; at < trimmed.size();) {
        const auto point = base::decode_utf8_at(trimmed, at);
        if (!point) {
            ++at;  // a byte that is not UTF-8 is an ordinary byte of a name here
            continue;
        }
        if (forbidden_in_name(point->value)) {
            return std::unexpected(
                fmt::format("A folder name cannot contain {}.", quoted_character(point->value)));
        }
        // The length is counted in bytes: "é" moves the position by 2, so its second byte is not
        // examined as a character of its own.
        at += point->length;
    }
    // front() and back() need a non-empty name, which the first test has made sure of.
    if (trimmed.front() == '.') {
        return std::unexpected(std::string("A folder name starting with a dot would be hidden."));
    }
    if (trimmed.back() == '.') {
        return std::unexpected(std::string("A folder name cannot end with a dot."));
    }
    return std::string(trimmed);
}

// Every refusal up to the set_meta call leaves disk and catalog as they were. After it, each
// failure before the catalog commit either withdraws the pending record or leaves it for the next
// opening to act on.
std::expected<FolderRenameResult, std::string> rename_catalog_folder(catalog::Catalog& catalog,
                                                                     const fs::path& folder_in,
                                                                     std::string_view new_name) {
    auto name = check_folder_name(new_name);
    if (!name) return std::unexpected(std::move(name.error()));
    const fs::path folder = folder_operand(folder_in);
    if (!stat_is_directory(folder))
        return std::unexpected(fmt::format("{} is not there", folder_path_shown(folder_in)));
    const fs::path parent = folder.parent_path();
    // The parent of "/" is "/" itself, so without this test the target would be built inside the
    // folder being renamed.
    if (!folder.has_filename() || parent.empty() || parent == folder) {
        return std::unexpected(std::string("A drive's own top folder cannot be renamed here."));
    }
    const fs::path target = parent / *name;
    // The name is unchanged, so this succeeds without writing a record. The comparison is by
    // spelling: "Trip" to "trip" goes on.
    if (target == folder) return FolderRenameResult{target, {}};
    // Where case is ignored, the target of a case-only change is the folder itself and would look
    // taken. This flag lets it pass both the disk test and the catalog test below.
    const bool same_dir = same_directory(folder, target);
    if (!same_dir && entry_present(target)) {
        return std::unexpected(fmt::format("{} is already there.", *name));
    }
    // A path can be free on disk while the catalog still has a folder recorded there. This tree's
    // records must not be moved onto those.
    auto recorded = catalog.folder_id_by_path(target);
    if (!recorded) return std::unexpected(db_error_to_string(std::move(recorded.error())));
    if (*recorded && !same_dir) {
        return std::unexpected(
            fmt::format("The catalog still has records for {}. Flush that folder first.",
                        folder_path_shown(target)));
    }
    // Written before the directory moves: a crash after the move leaves the record that lets
    // the next opening move the records, instead of leaving them on a folder that is gone.
    const std::string pending_key = pending_rename_key(folder);
    if (auto r = catalog.set_meta(pending_key, pending_rename_text(folder, target)); !r) {
        return std::unexpected(db_error_to_string(std::move(r.error())));
    }
    if (FolderRenameHook hook = g_rename_hook.load()) hook(target);
    // Nothing has moved when this fails, so the record is withdrawn. Should that deletion fail
    // too, the next opening finds the folder at its old path and drops the record then.
    if (auto moved = move_folder(folder, target, same_dir); !moved) {
        (void)catalog.delete_meta(pending_key);
        return std::unexpected(fmt::format("Could not rename {}: {}", folder_path_shown(folder),
                                           moved.error().message));
    }
    // The new name reaches the disk before the catalog commits to it.
    (void)base::fsync_folder(parent);
    // Here the directory has its new name while the catalog still has the old one, which is the
    // gap the pending record covers.
    kill_point(kKillRenameFolderMoved);
    if (auto followed = commit_rename_records(catalog, folder, target); !followed) {
        const std::string& e = followed.error();
        // The way back needs the same kind of move as the way there, so same_dir is passed again.
        auto back = move_folder(target, folder, same_dir);
        if (back) {
            (void)catalog.delete_meta(pending_key);
            return std::unexpected(fmt::format(
                "The catalog could not follow the rename, so the folder keeps its name: {}", e));
        }
        // The pending record stays in this case. With the folder at its new path and gone from the
        // old one, the next opening runs the catalog step again.
        return std::unexpected(fmt::format(
            "The catalog could not follow the rename ({}), and the folder could not be renamed "
            "back ({}). It is now {}.",
            e, back.error().message, folder_path_shown(target)));
    }
    auto warnings = follow_rename_in_trash_manifests(catalog, folder, target);
    // Directory and catalog have both moved by now and the pending record is gone, so an error
    // returned here does not undo the rename.
    if (!warnings) return std::unexpected(std::move(warnings.error()));
    return FolderRenameResult{target, std::move(*warnings)};
}

void set_folder_rename_hook(FolderRenameHook hook) {
    g_rename_hook.store(hook);
}

std::expected<fs::path, std::string> create_folder_in(const fs::path& parent,
                                                      std::string_view name) {
    auto checked = check_folder_name(name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (!stat_is_directory(parent))
        return std::unexpected(fmt::format("{} is not there", folder_path_shown(parent)));
    const fs::path made = parent / *checked;
    // mkdir itself reports a taken name, which leaves no gap between a check and the creation.
    // EEXIST also covers a file or link of that name. The process's umask narrows the mode.
    if (::mkdir(made.c_str(), 0777) != 0) {
        // Saved at once, because later calls may overwrite errno.
        const int code = errno;
        if (code == EEXIST) return std::unexpected(fmt::format("{} is already there.", *checked));
        return std::unexpected(fmt::format("Could not make {}: {}", *checked, std::strerror(code)));
    }
    (void)base::fsync_folder(parent);
    return made;
}

// Call it after the catalog step, since folders are selected by their new path. A manifest that
// cannot be written becomes a warning and the loop goes on with the next folder.
std::expected<std::vector<std::string>, std::string> follow_rename_in_trash_manifests(
    catalog::Catalog& catalog, const fs::path& from, const fs::path& to) {
    auto folders = catalog.list_folders();
    if (!folders) return std::unexpected(db_error_to_string(std::move(folders.error())));
    const std::string old_text = folder_path_shown(from);
    const std::string new_text = folder_path_shown(to);
    std::vector<std::string> warnings;
    for (const catalog::FolderRef& folder : *folders) {
        if (!catalog::path_at_or_under(folder.path, new_text)) continue;
        const fs::path trash = fs::path(folder.path) / trash::kFolderName;
        struct stat st {};
        if (::stat((trash / trash::kManifestName).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Held until the end of this loop turn, so reading, changing and writing the manifest
        // happen under one lock.
        auto lock = lock_trash_folder(trash);
        trash::Manifest manifest = read_trash_manifest_or_empty(trash);
        bool changed = false;
        for (TrashEntry& entry : manifest.items) {
            // With /p/a renamed to /p/b, an original path /p/a/x.jpg becomes /p/b/x.jpg. Entries
            // for which no new path comes back stay as they are.
            if (auto moved = catalog::rebase_path(entry.original, old_text, new_text)) {
                entry.original = std::move(*moved);
                changed = true;
            }
        }
        // A manifest without a moved entry is not rewritten, so running this again after a full
        // pass changes nothing.
        if (!changed) continue;
        if (auto written = write_trash_manifest(trash, manifest); !written) {
            warnings.push_back(fmt::format("{}: {}", folder_path_shown(trash), written.error()));
        }
    }
    return warnings;
}

namespace {

std::vector<std::string> finish_pending_rename(catalog::Catalog& catalog, const std::string& key) {
    auto stored = catalog.get_meta(key);
    // A record that cannot be read just now is left alone without a warning, and a later opening
    // meets it again.
    if (!stored || !*stored) return {};
    std::optional<PendingRename> pending = parse_pending_rename(**stored);
    // The old path inside the record must give back the very key it was stored under; otherwise
    // the record could move the wrong folder's rows.
    if (!pending || pending_rename_key(pending->from) != key) {
        (void)catalog.delete_meta(key);
        return {"An unreadable record of an unfinished folder rename was dropped."};
    }
    const bool at_old = stat_is_directory(pending->from);
    const bool at_new = stat_is_directory(pending->to);
    if (at_old) {
        // The directory never moved, or was moved back: the records are right as they are.
        (void)catalog.delete_meta(key);
        return {};
    }
    if (!at_new) return {};  // neither is there (a drive away): try again at a later opening
    // On failure the pending record is still there, since its deletion belongs to the same
    // transaction, and the next opening tries again.
    if (auto followed = commit_rename_records(catalog, pending->from, pending->to); !followed) {
        return {fmt::format("The catalog could not follow the rename of {} to {}: {}",
                            folder_path_shown(pending->from), folder_path_shown(pending->to),
                            followed.error())};
    }
    auto warnings = follow_rename_in_trash_manifests(catalog, pending->from, pending->to);
    if (!warnings) return {warnings.error()};
    return std::move(*warnings);
}

}  // namespace

// The keys are gathered before the loop because finishing a rename can delete its key. A rename
// that fails adds its warning and does not hold up the others.
std::vector<std::string> finish_pending_folder_rename(catalog::Catalog& catalog) {
    auto keys = catalog.meta_keys(kPendingFolderRenamePrefix);
    if (!keys) return {db_error_to_string(std::move(keys.error()))};
    std::vector<std::string> warnings;
    for (const std::string& key : *keys) {
        for (std::string& w : finish_pending_rename(catalog, key)) warnings.push_back(std::move(w));
    }
    return warnings;
}

}  // namespace tervix::app
