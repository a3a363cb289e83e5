/*
 * Keeps track of unfinished files and folders so that a later start can remove those whose process
 * is gone. A journal holds a process id and an absolute path; WorkPathNote writes one before the
 * work creates its path, under a name hashed from that path, and withdraws it once the path is
 * gone. The sweeps delete only after checking the owner's process, the form of the name and the
 * type of the entry. Export folders are remembered in a separate list, because temporaries left
 * there lie outside the application-data folder.
 */
#include "app/lib/catalog/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_files.h"
#include "base/fs.h"
#include "catalog/path_text.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// The temporaries' tag (base::write_file_atomic and write_file_new).
constexpr std::string_view kTemporaryTag = "tmp";

std::optional<std::string> read_leftover_list(const fs::path& file) {
    auto text = base::read_regular_file_limited(file, kMaxLeftoverListBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The files whose temporaries a sidecar write leaves: "<name>.xmp".
bool is_sidecar_file(std::string_view file) {
    // The length test leaves out a file named just ".xmp".
    return file.size() > 4 && file.ends_with(".xmp");
}

std::string export_folders_text(const std::vector<fs::path>& folders) {
    std::string text;
    for (const fs::path& folder : folders) text += folder.string() + "\n";
    return text;
}

}  // namespace

// The order of the lines is kept. Relative paths, empty lines and repeats are skipped and do not
// count towards the limit.
std::vector<fs::path> parse_export_folders(std::string_view text) {
    std::vector<fs::path> folders;
    while (!text.empty() && folders.size() < kMaxRememberedExportFolders) {
        // Both minimums serve a last line without a line break. For "/a\n/b" the first pass finds
        // 2 and removes 3 characters; the second finds no break, takes 2 as the end and removes 2
        // rather than 3.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const fs::path folder(std::string(text.substr(0, end)));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!folder.is_absolute() || std::ranges::find(folders, folder) != folders.end()) continue;
        folders.push_back(folder);
    }
    return folders;
}

std::vector<fs::path> remembered_export_folders(const fs::path& app_data) {
    const auto text = read_leftover_list(app_data / std::string(kExportFoldersFile));
    return text ? parse_export_folders(*text) : std::vector<fs::path>{};
}

void remember_export_folder(const fs::path& app_data, const fs::path& folder) {
    std::error_code ec;
    // An empty folder means the current one. A path containing a line break is not remembered,
    // since the list holds one folder a line.
    const fs::path absolute = folder.empty() ? fs::current_path(ec) : fs::absolute(folder, ec);
    if (ec || absolute.empty() || absolute.string().find('\n') != std::string::npos) return;
    // One writer at a time; an export to the folder remembered last writes nothing.
    static std::mutex mutex;
    static fs::path last;
    std::lock_guard lock(mutex);
    if (absolute == last) return;
    std::vector<fs::path> folders = remembered_export_folders(app_data);
    if (folders.empty() || folders.front() != absolute) {
        // Erasing first moves a known folder to the front instead of listing it twice: exporting
        // to /c turns /a, /b, /c into /c, /a, /b. In a full list a new folder pushes out the one
        // used longest ago.
        std::erase(folders, absolute);
        folders.insert(folders.begin(), absolute);
        if (folders.size() > kMaxRememberedExportFolders)
            folders.resize(kMaxRememberedExportFolders);
        fs::create_directories(app_data, ec);
        if (!base::write_file_atomic(app_data / std::string(kExportFoldersFile),
                                     export_folders_text(folders))) {
            return;
        }
    }
    // Reached only when the list on disk starts with this folder, so a failed write is tried again
    // at the next export.
    last = absolute;
}

// Accepts exactly two lines, such as "4321\n/data/x.partial\n". The final line break is optional,
// and a further one makes the text invalid.
std::optional<WorkJournal> parse_work_journal(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    const std::size_t split = text.find('\n');
    // At most ten digits are allowed, which keeps the number built below far within 64 bits.
    if (split == std::string_view::npos || split == 0 || split > 10) return std::nullopt;
    std::int64_t pid = 0;
    for (char c : text.substr(0, split)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    const std::string_view path = text.substr(split + 1);
    // Zero must not pass as a process id, because is_staging_folder takes 0 to mean any process.
    if (pid <= 0 || path.find('\n') != std::string_view::npos) return std::nullopt;
    fs::path named{std::string(path)};
    // A relative path would depend on the working directory of whichever process reads the
    // journal.
    if (!named.is_absolute()) return std::nullopt;
    return WorkJournal{pid, std::move(named)};
}

bool write_work_journal(const fs::path& app_data, std::string_view name, const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec || absolute.string().find('\n') != std::string::npos) return false;
    // The error is left unchecked here: without the folder the write below fails and the answer is
    // false.
    fs::create_directories(app_data, ec);
    return base::write_file_atomic(app_data / std::string(name),
                                   fmt::format("{}\n{}\n", ::getpid(), absolute.string()))
        .has_value();
}

std::optional<WorkJournal> read_work_journal(const fs::path& app_data, std::string_view name) {
    const auto text = read_leftover_list(app_data / std::string(name));
    if (!text) return std::nullopt;
    return parse_work_journal(*text);
}

void remove_work_journal(const fs::path& app_data, std::string_view name) {
    ::unlink((app_data / std::string(name)).c_str());
}

namespace {

constexpr std::string_view kWorkNotePrefix = "work-";
constexpr std::string_view kWorkNoteSuffix = ".txt";
constexpr std::string_view kJournalSuffix = "-journal";

// "work-<16 lower-case hex digits>.txt".
bool is_work_note_name(std::string_view name) {
    // The exact length, 5 + 16 + 4 = 25 characters, is tested first, so the sixteen digits can be
    // cut out without running into the suffix.
    if (name.size() != kWorkNotePrefix.size() + 16 + kWorkNoteSuffix.size() ||
        !name.starts_with(kWorkNotePrefix) || !name.ends_with(kWorkNoteSuffix)) {
        return false;
    }
    const std::string_view digits = name.substr(kWorkNotePrefix.size(), 16);
    return std::ranges::all_of(
        digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// 64-bit FNV-1a.
std::uint64_t text_hash(std::string_view text) {
    // These values must stay as they are. The sweep compares a note's file name with the hash of
    // the path inside it, so under another hash existing notes would be dropped and their work
    // left behind.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

fs::path absolute_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

void unlink_regular(const fs::path& path, std::vector<fs::path>& removed) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is left alone and its target is not
    // touched. Only files really unlinked are listed.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
        removed.push_back(path);
}

// A staging folder of process `pid` (any process when `pid` is 0): a real folder, not a link.
bool is_staging_folder(const fs::path& path, std::int64_t pid) {
    const auto name = base::parse_sibling_temp_name(path.filename().string(), kPartialTag);
    // The process id inside the folder's name must match the note's, so a note cannot remove a
    // folder belonging to another process.
    if (!name || (pid != 0 && name->pid != pid)) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A copy file the notes may name: its own name and the companions SQLite keeps beside it.
bool is_noted_copy_file(std::string_view name) {
    // This limits what a note can delete: a note naming a file without one of these endings
    // removes no file.
    return name.ends_with("." + std::string(kPartialTag)) || name.ends_with(kMovingSuffix) ||
           name.ends_with(kRestoringSuffix);
}

void unlink_copy_file(const fs::path& work, std::vector<fs::path>& removed) {
    unlink_regular(work, removed);
    for (std::string_view companion : {kJournalSuffix, std::string_view("-wal"),
                                       std::string_view("-shm")}) {
        // Each companion is tried on its own, so a "-journal" or "-wal" file goes even when the
        // copy itself is already gone.
        unlink_regular(fs::path(work.native() + std::string(companion)), removed);
    }
}

// Removes what a note of process `pid` names.
void remove_noted(const fs::path& work, std::int64_t pid, std::vector<fs::path>& removed) {
    if (is_noted_copy_file(work.filename().string())) unlink_copy_file(work, removed);
    if (is_staging_folder(work, pid)) {
        std::error_code ec;
        // On failure remove_all returns the largest unsigned value, which is also above 0, so the
        // error code has to be tested as well.
        if (fs::remove_all(work, ec) > 0 && !ec) removed.push_back(work);
    }
}

}  // namespace

std::string work_note_name(const fs::path& work) {
    // The path is made absolute first, so a relative spelling finds the same note. Padding to
    // sixteen digits gives the form is_work_note_name expects.
    return fmt::format("{}{:016x}{}", kWorkNotePrefix, text_hash(absolute_or_same(work).native()),
                       kWorkNoteSuffix);
}

WorkPathNote::WorkPathNote(std::optional<fs::path> app_data, const fs::path& work)
    : work_(absolute_or_same(work)) {
    // Something already at the path was not made by the work about to start, so it is not noted
    // and will not be removed on this object's account.
    if (!app_data || entry_present(work_)) return;
    if (write_work_journal(*app_data, work_note_name(work_), work_)) {
        app_data_ = std::move(app_data);
    } else {
        // With no note on disk a later start could not find the copy, so this object takes over
        // removing it. Only copy files qualify; a staging folder is not removed this way.
        unnoted_own_ = is_noted_copy_file(work_.filename().string());
    }
}

WorkPathNote::~WorkPathNote() {
    // After a finished copy has been renamed away, nothing is left at this name to unlink.
    if (unnoted_own_) {
        std::vector<fs::path> removed;
        unlink_copy_file(work_, removed);
        return;
    }
    // While the work path or its "-journal" file remains, the note stays on disk for a later start
    // to act on.
    if (!app_data_ || entry_present(work_) ||
        entry_present(fs::path(work_.native() + std::string(kJournalSuffix))))
        return;
    remove_work_journal(*app_data_, work_note_name(work_));
}

// Gives up the claim on the path: afterwards neither the destructor nor a later sweep removes it
// through this note. A second call does nothing.
void WorkPathNote::release() {
    unnoted_own_ = false;
    if (app_data_) remove_work_journal(*app_data_, work_note_name(work_));
    app_data_.reset();
}

std::vector<fs::path> remove_left_work_path(const fs::path& app_data, const fs::path& work,
                                            bool own_too) {
    const fs::path absolute = absolute_or_same(work);
    const std::string note = work_note_name(absolute);
    const auto journal = read_work_journal(app_data, note);
    // The note's name is only a hash, so the path written inside must match before anything is
    // removed.
    if (!journal || journal->path != absolute) return {};
    const bool own = journal->pid == ::getpid();
    // A note of this process counts only when the caller asks for its own work too; a note of
    // another process counts only once that process is gone.
    if (own ? !own_too : base::process_exists(journal->pid)) return {};
    std::vector<fs::path> removed;
    remove_noted(absolute, journal->pid, removed);
    // The note goes last, so if the process stops during the removal the next start still finds
    // what was left.
    remove_work_journal(app_data, note);
    return removed;
}

std::vector<fs::path> remove_copy_file(const fs::path& file) {
    std::vector<fs::path> removed;
    struct stat st {};
    // Unlike the removal through a note, this does not check the ending of the name, so the caller
    // must be sure of the file. The companions stay when the file itself is missing or not a
    // regular file.
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink_copy_file(file, removed);
    return removed;
}

std::vector<fs::path> remove_left_work_paths(const fs::path& app_data) {
    std::vector<fs::path> removed;
    std::error_code ec;
    // A folder that cannot be opened sets the error code, so the loop does not run and the answer
    // is empty.
    for (fs::directory_iterator it(app_data, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_work_note_name(name)) continue;
        const auto journal = read_work_journal(app_data, name);
        if (journal && base::process_exists(journal->pid)) continue;
        // A note that does not read names nothing: it goes alone.
        if (journal && work_note_name(journal->path) == name)
            remove_noted(journal->path, journal->pid, removed);
        remove_work_journal(app_data, name);
    }
    return removed;
}

std::size_t remove_stale_staging_folders(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name =
            base::parse_sibling_temp_name(it->path().filename().string(), kPartialTag);
        // These folders need no note, since their names carry the process id. A folder whose
        // process still runs is left alone, and a link with such a name is not followed.
        if (!name || base::process_exists(name->pid) || !is_staging_folder(it->path(), name->pid))
            continue;
        std::error_code gone;
        if (fs::remove_all(it->path(), gone) > 0 && !gone) ++removed;
    }
    return removed;
}

std::size_t remove_stale_program_temporaries(const fs::path& app_data) {
    std::size_t removed = base::remove_stale_sibling_temps(app_data, kTemporaryTag);
    removed += base::remove_stale_sibling_temps(app_data / "graphs", kTemporaryTag);
    // Export temporaries lie beside the exported files, so this list is what leads the sweep to
    // them.
    for (const fs::path& folder : remembered_export_folders(app_data)) {
        removed += base::remove_stale_sibling_temps(folder, kTemporaryTag);
    }
    return removed;
}

std::size_t remove_stale_sidecar_temporaries(const fs::path& folder) {
    // The filter keeps the sweep to temporaries of ".xmp" files; others with the same tag in this
    // folder stay.
    return base::remove_stale_sibling_temps(folder, kTemporaryTag, &is_sidecar_file);
}

namespace recovery {

std::optional<std::string> unfinished_restore_text(const fs::path& app_data) {
    const fs::path marker = app_data / kUnfinishedRestoreMarker;
    struct stat st {};
    // The marker's presence alone decides. Even one that is a dangling link or cannot be read
    // reports an unfinished restore, with BUNDLE left in the command for the reader to fill in.
    if (::lstat(marker.c_str(), &st) != 0) return std::nullopt;
    // The bundle's path as the restore wrote it; anything else reads as unknown.
    std::string bundle = "BUNDLE";
    if (auto text = base::read_regular_file_limited(marker, 64 * 1024)) {
        std::string_view line = *text;
        if (line.ends_with('\n')) line.remove_suffix(1);
        // A marker holding "/b/x\n" puts /b/x into the command. An empty text, a second line or a
        // zero byte keeps the placeholder, so the suggested command stays on one line.
        if (!line.empty() && line.find('\n') == std::string_view::npos &&
            line.find('\0') == std::string_view::npos) {
            bundle = std::string(line);
        }
    }
    const std::string folder = catalog::path_text(app_data);
    return fmt::format(
        "{} holds a recovery restore that did not finish, so its catalog and edits are "
        "incomplete. Empty that folder, then run the restore again: tervix recovery restore "
        "\"{}\" \"{}\"",
        folder, bundle, folder);
}

}  // namespace recovery

}  // namespace tervix::app
