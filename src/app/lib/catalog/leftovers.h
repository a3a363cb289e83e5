// What a run ended by a crash or a kill leaves of the program's own files, and how the next start
// finds and cleans it: temporaries written beside a file before it takes its name
// ("<name>.<pid>-<ns>-<counter>.tmp", base::sibling_temp_path) in the graphs folder, in the
// folders exports wrote to and, of sidecar writes, in the photograph folders, and journals of
// catalog work under way ("<pid>\n<path>" files in the application-data folder, written before the
// work and removed when it returns). Only names the program makes are touched, and only those of
// processes that no longer run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app {

// ---- folders exports write to ----

// "export-folders.txt" in the application-data folder: one folder a line, the newest first.
inline constexpr std::string_view kExportFoldersFile = "export-folders.txt";
inline constexpr std::size_t kMaxRememberedExportFolders = 32;
// At most this much of a journal or of the folder list is read.
inline constexpr std::uint64_t kMaxLeftoverListBytes = 1u << 20;

// Puts `folder` first in the list (once; the oldest beyond the limit drop out). Failures are
// ignored: a folder not remembered only keeps a crash's temporaries until the user removes them.
void remember_export_folder(const std::filesystem::path& app_data,
                            const std::filesystem::path& folder);
// The remembered folders, newest first; empty when the list is missing or unreadable.
std::vector<std::filesystem::path> remembered_export_folders(const std::filesystem::path& app_data);
// The list's lines: absolute paths only, at most kMaxRememberedExportFolders, each once.
std::vector<std::filesystem::path> parse_export_folders(std::string_view text);

// ---- journals of work under way ----

struct WorkJournal {
    std::int64_t pid = 0;
    std::filesystem::path path;
};
// "<pid>\n<absolute path>" (a final line break allowed); none for anything else.
std::optional<WorkJournal> parse_work_journal(std::string_view text);
// Writes the journal `name` in the application-data folder naming `path` for this process;
// false when it could not be written.
bool write_work_journal(const std::filesystem::path& app_data, std::string_view name,
                        const std::filesystem::path& path);
// The journal `name`, when there is a readable one.
std::optional<WorkJournal> read_work_journal(const std::filesystem::path& app_data,
                                             std::string_view name);
void remove_work_journal(const std::filesystem::path& app_data, std::string_view name);

// ---- work paths of copies under way ----

// A copy written under a temporary name before it takes its own (a catalog backup's
// "<target>.partial", beside which SQLite may keep "<target>.partial-journal"; a catalog move's
// copy under verification "<dest>.moving"; a restore's copy "<catalog>.restoring" until it is
// verified; a recovery bundle's staging folder "<bundle>.<pid>-<ns>-<n>.partial") is noted in the
// application-data folder while it exists: "work-<16 hex digits>.txt" (a hash of the path's text),
// a work journal as above. What a kill or a failure leaves of it is removed later, at the next
// start or by the next copy to the same place; nothing the program did not note is ever touched.
// A file goes with the companions SQLite keeps beside it ("-journal", "-wal", "-shm").
inline constexpr std::string_view kPartialTag = "partial";
inline constexpr std::string_view kMovingSuffix = ".moving";
inline constexpr std::string_view kRestoringSuffix = ".restoring";
std::string work_note_name(const std::filesystem::path& work);

// Notes `work` for this process, unless something is already there (not the program's to note),
// and removes the note again once the work path is gone (it took its name, or was cleaned up). A
// work path left behind keeps its note, except one that was never noted (the note could not be
// written, e.g. on a full disk): this process made it, nobody else would remove it, so it goes
// with the note's end. Without a folder nothing is noted and nothing removed.
class WorkPathNote {
public:
    WorkPathNote(std::optional<std::filesystem::path> app_data, const std::filesystem::path& work);
    WorkPathNote(const WorkPathNote&) = delete;
    WorkPathNote& operator=(const WorkPathNote&) = delete;
    ~WorkPathNote();

    // Hands what is at the work path to the user (a failure's text names it): the note goes and
    // the path stays, whatever it holds.
    void release();

private:
    std::optional<std::filesystem::path> app_data_;
    std::filesystem::path work_;
    bool unnoted_own_ = false;  // free when noted, yet the note could not be written
};

// Removes what the note of `work` names, and the note, when the process that wrote it no longer
// runs, or when it is this one and `own_too` (for a caller that knows no copy of its own to that
// place is under way). A regular file "<x>.partial", "<x>.moving" or "<x>.restoring" goes with its
// companions; a folder goes only
// when its name is a staging name ("<x>.<pid>-<ns>-<n>.partial") of the note's process. Answers
// the paths removed.
std::vector<std::filesystem::path> remove_left_work_path(const std::filesystem::path& app_data,
                                                         const std::filesystem::path& work,
                                                         bool own_too);
// Removes a regular copy file (not a link) and the companions SQLite keeps beside it
// ("-journal", "-wal", "-shm"); answers the paths removed.
std::vector<std::filesystem::path> remove_copy_file(const std::filesystem::path& file);
// The same for every note of the folder, of processes that no longer run (the start-up pass).
std::vector<std::filesystem::path> remove_left_work_paths(const std::filesystem::path& app_data);
// Removes from `folder` the staging folders ("<x>.<pid>-<ns>-<n>.partial", real folders, not
// links) of processes that no longer run; answers how many.
std::size_t remove_stale_staging_folders(const std::filesystem::path& folder);

// ---- the start-up pass ----

// Removes the stale temporaries of the application-data folder itself (its small files written
// atomically, "recent-catalogs.json.<pid>-<ns>-<n>.tmp" and the like), of the graphs folder and of
// the remembered export folders; answers how many. Runs beside the start-up: the window does not
// wait for it.
std::size_t remove_stale_program_temporaries(const std::filesystem::path& app_data);
// Removes from a photograph folder the stale temporaries of sidecar writes ("<name>.xmp.<pid>-
// <ns>-<counter>.tmp"); answers how many.
std::size_t remove_stale_sidecar_temporaries(const std::filesystem::path& folder);

// ---- a recovery restore that did not finish ----

namespace recovery {

// The marker a restore keeps in the application-data folder it fills until it has finished (or
// after it stopped): one line, the bundle's path. A folder that holds it is not opened.
inline constexpr std::string_view kUnfinishedRestoreMarker = "restore-unfinished.txt";

// When `app_data` holds the marker: the refusal that says how to retry.
std::optional<std::string> unfinished_restore_text(const std::filesystem::path& app_data);

}  // namespace recovery

}  // namespace tervix::app
