/*
 * Keeps small text files in the application-data folder, a list of export folders and named work
 * journals, and uses the list to decide where stale temporaries are swept. Both kinds are read
 * through one size-limited helper, and a text that cannot be read counts as none. Paths take one
 * line each, so both writers refuse a path that holds a line break. An export folder is swept at a
 * start only if remember_export_folder got it into the list beforehand.
 */
#include "app/leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.h"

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
    // The length test leaves out a file named just ".xmp", which has no name before the ending.
    return file.size() > 4 && file.ends_with(".xmp");
}

std::string export_folders_text(const std::vector<fs::path>& folders) {
    std::string text;
    for (const fs::path& folder : folders) text += folder.string() + "\n";
    return text;
}

}  // namespace

std::vector<fs::path> parse_export_folders(std::string_view text) {
    std::vector<fs::path> folders;
    while (!text.empty() && folders.size() < kMaxRememberedExportFolders) {
        // Without a further line break the rest of the text is the last line, so a list cut off
        // before its final break still yields that folder.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const fs::path folder(std::string(text.substr(0, end)));
        // The clamp matters on a last line without a break: for "/a", end is 2 and end + 1 would
        // be 3, more than the view holds, which remove_prefix does not allow.
        text.remove_prefix(std::min(end + 1, text.size()));
        // A blank line gives an empty path, which is not absolute. Skipped lines do not count
        // towards the limit.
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
    const fs::path absolute = folder.empty() ? fs::current_path(ec) : fs::absolute(folder, ec);
    if (ec || absolute.empty() || absolute.string().find('\n') != std::string::npos) return;
    // One writer at a time; an export to the folder remembered last writes nothing.
    static std::mutex mutex;
    // Set only once the list on disk starts with this folder, so after a failed write the next
    // export to it tries again.
    static fs::path last;
    std::lock_guard lock(mutex);
    if (absolute == last) return;
    // The file is read again on each change of folder, so entries written by another run are kept
    // as far as the limit allows.
    std::vector<fs::path> folders = remembered_export_folders(app_data);
    if (folders.empty() || folders.front() != absolute) {
        // Erasing first makes this a move to the front: with /a, /b, /c listed, an export to /c
        // leaves /c, /a, /b.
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
    last = absolute;
}

std::optional<WorkJournal> parse_work_journal(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    const std::size_t split = text.find('\n');
    // At most ten digits are taken, so the largest number is 9999999999 and the sum below cannot
    // overflow 64 bits.
    if (split == std::string_view::npos || split == 0 || split > 10) return std::nullopt;
    std::int64_t pid = 0;
    for (char c : text.substr(0, split)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    const std::string_view path = text.substr(split + 1);
    // The one allowed final break is already gone, so "12\n/a\n" gives pid 12 and /a, while
    // "12\n/a\n/b" is refused.
    if (pid <= 0 || path.find('\n') != std::string_view::npos) return std::nullopt;
    fs::path named{std::string(path)};
    if (!named.is_absolute()) return std::nullopt;
    return WorkJournal{pid, std::move(named)};
}

bool write_work_journal(const fs::path& app_data, std::string_view name, const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec || absolute.string().find('\n') != std::string::npos) return false;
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

std::size_t remove_stale_program_temporaries(const fs::path& app_data) {
    std::size_t removed = base::remove_stale_sibling_temps(app_data / "graphs", kTemporaryTag);
    for (const fs::path& folder : remembered_export_folders(app_data)) {
        removed += base::remove_stale_sibling_temps(folder, kTemporaryTag);
    }
    return removed;
}

std::size_t remove_stale_sidecar_temporaries(const fs::path& folder) {
    return base::remove_stale_sibling_temps(folder, kTemporaryTag, &is_sidecar_file);
}

}  // namespace tervix::app
