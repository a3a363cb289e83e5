#include "app/lib/services/docs_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/list_orders.h"
#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Folders above the executable tried for the guide, the executable's own among them.
constexpr int kExecutableFolderLevels = 8;
// A page larger than this is not read for its title (its path stands in).
constexpr std::uint64_t kTitledPageMaxBytes = 4ull << 20;

// The title of a page's text: the first line beginning "# ", without it, trimmed.
std::optional<std::string> page_title(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("# ")) {
            return std::string(base::trim_white_space(line.substr(2)));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// One folder of the walk: its entries in name order and how far the walk has come.
struct DocFolderFrame {
    std::vector<fs::path> entries;
    std::size_t next = 0;
    std::string prefix;
};

std::vector<fs::path> sorted_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    sort_entries_by_file_name(entries);
    return entries;
}

}  // namespace

std::optional<fs::path> docs_folder_if_readme(fs::path folder) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder / "README.md", ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    return folder;
}

std::vector<fs::path> docs_folder_candidates(const std::optional<fs::path>& resource_folder,
                                             const std::optional<fs::path>& executable) {
    std::vector<fs::path> candidates;
    if (resource_folder) {
        candidates.push_back(*resource_folder / "docs" / "user-guide");
        candidates.push_back(*resource_folder / "docs" / "user-guide" / "user-guide");
    }
    if (executable && executable->has_parent_path()) {
        fs::path folder = executable->parent_path();
        for (int level = 0; level < kExecutableFolderLevels; ++level) {
            candidates.push_back(folder / "docs" / "user-guide");
            if (!folder.has_relative_path()) break;  // the root
            folder = folder.parent_path();
        }
    }
    return candidates;
}

std::optional<fs::path> find_docs_folder(const std::optional<fs::path>& resource_folder,
                                         const std::optional<fs::path>& executable) {
    for (fs::path& candidate : docs_folder_candidates(resource_folder, executable)) {
        if (auto found = docs_folder_if_readme(std::move(candidate))) return found;
    }
    return std::nullopt;
}

std::optional<fs::path> docs_folder_path(const AppHooks&) {
    return find_docs_folder(resource_folder_path(), executable_path());
}

void list_doc_pages(const fs::path& folder, std::string_view prefix, std::vector<DocEntry>& out) {
    // An explicit stack instead of recursion: a deep tree cannot exhaust the thread's stack, and
    // a folder reached again through a link is not walked twice.
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<DocFolderFrame> stack;
    auto enter = [&](const fs::path& dir, std::string rel) {
        struct stat info {};
        if (::stat(dir.c_str(), &info) != 0 || !visited.insert({info.st_dev, info.st_ino}).second) {
            return;
        }
        stack.push_back(DocFolderFrame{sorted_entries(dir), 0, std::move(rel)});
    };
    enter(folder, std::string(prefix));
    while (!stack.empty()) {
        DocFolderFrame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const fs::path entry = frame.entries[frame.next++];
        const std::string name = catalog::path_text(entry.filename());
        std::string rel = frame.prefix.empty() ? name : frame.prefix + "/" + name;
        std::error_code ec;
        if (fs::is_directory(entry, ec)) {
            enter(entry, std::move(rel));  // may move `stack`: `frame` is not used after this
            continue;
        }
        if (ec || entry.extension() != ".md") continue;
        auto text = read_text_file_bounded(entry, kTitledPageMaxBytes, "documentation page");
        std::optional<std::string> title = text ? page_title(*text) : std::nullopt;
        out.push_back(DocEntry{rel, title ? std::move(*title) : rel});
    }
    // By the full page names' bytes, so a folder's pages sit among the other names ("sub.md"
    // before "sub/b.md"), not where the folder's own name falls.
    std::sort(out.begin(), out.end(),
              [](const DocEntry& a, const DocEntry& b) { return a.file < b.file; });
}

bool is_safe_doc_relative_path(std::string_view path) {
    if (path.find('\\') != std::string_view::npos || path.starts_with('/')) return false;
    while (true) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (segment.find(':') != std::string_view::npos) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

bool is_safe_doc_path(std::string_view path) {
    return path.size() > 2 && path.ends_with(".md") && is_safe_doc_relative_path(path);
}

bool is_safe_doc_asset_path(std::string_view path) {
    std::string lower(path.substr(path.size() - std::min<std::size_t>(path.size(), 5)));
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string_view tail = lower;
    const bool picture = tail.ends_with(".png") || tail.ends_with(".svg") ||
                         tail.ends_with(".jpg") || tail.ends_with(".jpeg") ||
                         tail.ends_with(".webp");
    return picture && is_safe_doc_relative_path(path);
}

}  // namespace tervix::app
