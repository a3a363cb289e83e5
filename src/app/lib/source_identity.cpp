/*
 * Derives values that identify the current content of a source file, for use as fingerprints and
 * key text. file_revision supplies length and write time, file_head_hash adds a hash of the first
 * bytes, and source_fingerprint and source_identity combine them. source_identity_key adds the
 * session's generation number for the image. The head hashes are kept in one memo for the whole
 * process, guarded by its mutex, so an unchanged file is usually not read again.
 */
#include "app/lib/source_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "app/lib/folder_listing.h"
#include "app/lib/session_access.h"
#include "app/session.h"
#include "base/fnv.h"
#include "io/color/input_color_key.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochFrom1601 = 11'644'473'600;

// `hashes` may be touched only while `mutex` is held.
struct HeadHashMemo {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint64_t> hashes;
};

// The function-local static is created on first use, and the language makes that creation
// thread-safe.
HeadHashMemo& head_hash_memo() {
    static HeadHashMemo memo;
    return memo;
}

// Length and write time are part of the key, so a changed file misses its old entry and is hashed
// again. The \x1f separators keep the fields apart, and "-" stands for a missing write time.
std::string memo_key(const fs::path& path, std::uint64_t length,
                     std::optional<std::int64_t> write_ticks) {
    return fmt::format("{}\x1f{}\x1f{}", path.native(), length,
                       write_ticks ? std::to_string(*write_ticks) : std::string("-"));
}

std::optional<std::uint64_t> hash_file_head(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<char> head(kHeadHashBytes);
    std::size_t got = 0;
    // read() may return fewer bytes than asked, so the loop goes on until the buffer is full or
    // the file ends.
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Only the bytes really read are hashed, not the zero filling of the buffer. An empty file
    // therefore gets the hash of empty text, not a failure.
    return base::fnv1a64(std::string_view(head.data(), got));
}

}  // namespace

std::optional<FileRevision> file_revision(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileRevision revision;
    revision.length = static_cast<std::uint64_t>(st.st_size);
    // Counts 100-nanosecond steps since 1601. The Unix epoch plus 250 ns gives 116444736000000000
    // + 2, the remaining 50 ns being cut off.
    revision.write_ticks =
        (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kUnixEpochFrom1601) * 10'000'000 +
        st.st_mtim.tv_nsec / 100;
    return revision;
}

std::optional<std::uint64_t> file_head_hash(const fs::path& path, std::uint64_t length,
                                            std::optional<std::int64_t> write_ticks) {
    HeadHashMemo& memo = head_hash_memo();
    const std::string key = memo_key(path, length, write_ticks);
    {
        // The lock covers only the lookup and is released before the file is read, so slow storage
        // does not hold up other callers. Two threads may then hash the same file, and the later
        // one just stores under the same key.
        std::lock_guard lock(memo.mutex);
        if (auto it = memo.hashes.find(key); it != memo.hashes.end()) return it->second;
    }
    const auto hash = hash_file_head(path);
    // A failure is not remembered, so the next call tries the file again.
    if (!hash) return std::nullopt;
    std::lock_guard lock(memo.mutex);
    // The size is tested before inserting, so the memo can reach kHeadHashMemoLimit + 1 entries.
    // The next store then empties it completely; lost entries only cost another read.
    if (memo.hashes.size() >= kHeadHashMemoLimit + 1) memo.hashes.clear();
    memo.hashes[key] = *hash;
    return hash;
}

std::size_t file_head_hash_memo_size() {
    HeadHashMemo& memo = head_hash_memo();
    std::lock_guard lock(memo.mutex);
    return memo.hashes.size();
}

// Returns 0 for an empty path or a file that cannot be examined. A file whose head cannot be read
// still gets a fingerprint from length and write time, with "none" in place of the hash.
std::uint64_t source_fingerprint(const fs::path& path) {
    if (path.empty()) return 0;
    const auto revision = file_revision(path);
    if (!revision) return 0;
    const auto head = file_head_hash(path, revision->length, revision->write_ticks);
    const std::string text = fmt::format("{}|{}|{}", revision->length, revision->write_ticks,
                                         head ? std::to_string(*head) : std::string("none"));
    return base::fnv1a64(text);
}

// The develop options come first in the text, so a change to one of them changes the identity even
// when the file stays the same.
std::string source_identity(std::string_view image_id, const std::optional<fs::path>& source,
                            const SourceDevelopOptions& options) {
    std::string identity = fmt::format("{}|wb{}|mat{}|hl{}|dq{}|cs{}|", image_id, options.camera_wb,
                                       options.camera_matrix, options.highlight_mode,
                                       options.demosaic, options.sharpening);
    if (!source) return identity + "no-source";
    const auto revision = file_revision(*source);
    // "unknown" stays in place when the file cannot be examined, and for the head alone when only
    // reading fails, so the text keeps its shape.
    std::string revision_text = "unknown";
    std::string head_text = "unknown";
    if (revision) {
        revision_text = fmt::format("{}@{}", revision->length, revision->write_ticks);
        if (auto head = file_head_hash(*source, revision->length, revision->write_ticks)) {
            head_text = std::to_string(*head);
        }
    }
    identity += fmt::format("{}|revision={}|head={}", io::input_color_cache_key(*source),
                            revision_text, head_text);
    return identity;
}

std::string source_identity_key(const AppHooks& app, std::string_view image_id,
                                const SourceDevelopOptions& options) {
    const auto entry = photo_source_path(app, image_id);
    std::uint64_t generation = 0;
    // An image without a table entry and a session that cannot be read both end as generation 0.
    // The file itself is examined after this callback has returned.
    auto read = with_session(app, [&](Session& session) {
        auto it = session.source_generation_table.find(std::string(image_id));
        return it == session.source_generation_table.end() ? std::uint64_t{0} : it->second;
    });
    if (read) generation = *read;
    const std::optional<fs::path> source =
        entry ? std::optional<fs::path>(entry->path) : std::nullopt;
    return fmt::format("{}|g{}", source_identity(image_id, source, options), generation);
}

}  // namespace tervix::app
