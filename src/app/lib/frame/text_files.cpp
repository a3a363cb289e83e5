/*
 * Stores and reads user-editable text files and walks user folders, turning failures into
 * ready-made texts instead of error codes. A write creates the parent folders, hands the bytes to
 * the atomic writer in base and then clears leftover temporaries. The readers all end in
 * read_bounded and differ in the words used for bytes that are not UTF-8 and, for recipes, in a
 * fixed size cap. The walk is a loop over a stack of folders that reports through callbacks.
 */
#include "app/lib/frame/text_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/lib/frame/console_log.h"
#include "base/fs.h"
#include "base/text.h"

namespace tervix::app {

namespace {

constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";
// The recipe kind's largest text (the dialect's recipe limit).
constexpr std::uint64_t kRecipeFileMaxBytes = 1048576;

}  // namespace

std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

std::string file_error_text(const std::filesystem::path& path, int code) {
    return fmt::format("{}: {}", path.string(), os_error_text(code));
}

bool file_name_taken(const std::filesystem::path& path) {
    // lstat examines the link itself. With stat, a dangling link would fail and its name would
    // look free, although something stands there.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string file_write_failure_text(std::string_view what, const std::filesystem::path& file,
                                    int code) {
    // Logged before the switch because the sentences for the known codes leave out both the
    // system's text and the number.
    console_log_default(fmt::format("{}: {}", file.string(), os_error_text(code)));
    std::string_view reason;
    switch (code) {
        case ENOSPC:
        case EDQUOT:
            reason =
                "the disk is full. Free some space on that disk, or choose another place, "
                "then try again.";
            break;
        case EROFS:
            reason = "the drive is read-only. Choose another place, then try again.";
            break;
        case EACCES:
        case EPERM:
            reason =
                "the folder does not allow writing. Allow it, or choose another place, then "
                "try again.";
            break;
        default:
            // This text gets its own full stop; the reasons chosen above already end in one, so
            // the two formats must stay apart.
            return fmt::format("{} {} could not be written: {}.", what, file.string(),
                               std::strerror(code));
    }
    return fmt::format("{} {} could not be written: {}", what, file.string(), reason);
}

std::expected<void, std::string> write_text_file_atomic(const std::filesystem::path& path,
                                                        std::string_view bytes) {
    // A bare name such as "a.txt" has an empty parent, and then there is no folder to create.
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected(os_error_text(ec.value()));
    }
    auto written = base::write_file_atomic(path, bytes);
    if (!written) {
        return std::unexpected(file_error_text(path, written.error().code));
    }
    // Reached only once the new file is in place, so nothing this cleanup meets is reported as a
    // failed write.
    base::remove_stale_temp_siblings(path, "tmp");
    return {};
}

namespace {

std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes, std::string_view kind,
                                                     std::string_view not_utf8) {
    auto text = base::read_regular_file_limited(path, max_bytes);
    // EFBIG marks a file over the cap and gets the sentence with sizes; other errors pass through
    // as the system's text.
    if (!text && text.error().code == EFBIG) {
        std::error_code ec;
        // The size is asked for again only to word the message, and the file may have changed or
        // gone since, hence the fallback to one byte over the cap. KB figures are rounded down:
        // 3000000 bytes reads as 2929 KB.
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        return std::unexpected(fmt::format("the file is {} KB; a {} file may be at most {} KB",
                                           (ec ? max_bytes + 1 : size) / 1024, kind,
                                           max_bytes / 1024));
    }
    if (!text) return std::unexpected(os_error_text(text.error().code));
    if (!base::is_valid_utf8(*text)) return std::unexpected(std::string(not_utf8));
    return std::move(*text);
}

}  // namespace

std::expected<std::string, std::string> read_text_file_bounded(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes,
                                                               std::string_view kind) {
    return read_bounded(path, max_bytes, kind, kNotUtf8Text);
}

std::expected<std::string, std::string> read_user_text_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes,
                                                            std::string_view kind) {
    return read_bounded(path, max_bytes, kind, "the file is not UTF-8 text");
}

std::expected<std::string, std::string> read_recipe_text(const std::filesystem::path& path) {
    return read_user_text_file(path, kRecipeFileMaxBytes, "recipe");
}

// The callbacks run while a folder is still being listed. Whether the walk meets an entry that
// `file` adds to or removes from that folder is unspecified, so callers that change the tree do
// better to collect the paths first.
void walk_user_folder(const std::filesystem::path& root,
                      const std::function<bool(const std::filesystem::path&)>& keep,
                      const std::function<void(const std::filesystem::path&)>& file) {
    namespace fs = std::filesystem;
    std::vector<fs::path> stack{root};
    std::set<std::pair<dev_t, ino_t>> visited;
    while (!stack.empty()) {
        const fs::path folder = std::move(stack.back());
        stack.pop_back();
        struct stat info {};
        // stat follows links, so a linked folder is recorded under the identity of the folder it
        // leads to, and a link back to a parent ends here instead of looping. The root passes the
        // same check.
        if (::stat(folder.c_str(), &info) != 0 ||
            !visited.insert({info.st_dev, info.st_ino}).second) {
            continue;
        }
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& path = it->path();
            // Asked before the entry's type is known, so `keep` must answer for folders as well as
            // files; refusing a folder leaves out everything reached through it.
            if (!keep(path)) continue;
            std::error_code kind_ec;
            // Links are followed here too: a link to a folder is stacked for walking, not handed
            // to `file`.
            const bool is_folder = it->is_directory(kind_ec);
            if (kind_ec) continue;
            if (is_folder)
                stack.push_back(path);
            else
                file(path);
        }
    }
}

}  // namespace tervix::app
