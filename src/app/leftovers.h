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

// ---- the start-up pass ----

// Removes the stale temporaries of the graphs folder and of the remembered export folders;
// answers how many. Runs beside the start-up: the window does not wait for it.
std::size_t remove_stale_program_temporaries(const std::filesystem::path& app_data);
// Removes from a photograph folder the stale temporaries of sidecar writes ("<name>.xmp.<pid>-
// <ns>-<counter>.tmp"); answers how many.
std::size_t remove_stale_sidecar_temporaries(const std::filesystem::path& folder);

}  // namespace tervix::app
