/*
 * Provides the file work for bundles: checksumming, capped reading, copying, creating new files
 * and checking relative paths. Every read starts in open_regular, which refuses links and special
 * files by looking at the opened descriptor, and then runs in blocks through read_block. New files
 * are created exclusively, so an existing file is never overwritten, and are flushed before
 * success is reported. Errors are texts built by path_error as "reason: path", except in
 * write_new_bundle_file and for a destination without a parent, where the reason stands alone.
 */
#include "app/lib/catalog/bundle_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "base/fs.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "catalog/path_text.h"
#include "engine/parallel.h"
#include "vision/store.h"

namespace tervix::app::recovery {

namespace fs = std::filesystem;

namespace {

// O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the pipe is then
// refused by the file type check. It makes no difference to reads of a regular file.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// What identifies one state of a file's content for the changed-while-read check.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

// Opens a file of a bundle road for reading: a link as the last component (ELOOP under
// O_NOFOLLOW) and anything but a regular file answer "not a regular file".
// The descriptor is the caller's to close.
std::expected<int, std::string> open_regular(const fs::path& path, struct stat& st) {
    const int raw = ::open(path.c_str(), kReadFlags);
    if (raw < 0) {
        const int code = errno;
        if (code == ELOOP) return std::unexpected(path_error(kNotRegularText, path));
        return std::unexpected(system_error(code, path));
    }
    std::string refusal;
    // The type is asked of the open descriptor and not of the path, so the answer holds for the
    // very file that will be read, even if the name is given to another one meanwhile.
    if (::fstat(raw, &st) != 0) {
        refusal = system_error(errno, path);
    } else if (!S_ISREG(st.st_mode)) {
        refusal = path_error(kNotRegularText, path);
    }
    // The refusal text was built before this point because close may change errno.
    if (refusal.empty()) return raw;
    ::close(raw);
    return std::unexpected(std::move(refusal));
}

// One read into `block`, retried when interrupted: the bytes read (0 at the end) or -1 with errno.
ssize_t read_block(int fd, std::vector<char>& block) {
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        // End of file comes back as 0 and is not an error; errno is looked at only after a
        // negative result.
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Writes all of `bytes`, retrying short writes and interruptions; 0 or the errno.
int write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // After a short write the rest goes out in the next round: if 60 of 100 bytes were taken,
        // the pointer moves on by 60 and 40 remain.
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

}  // namespace

std::string path_error(std::string_view reason, const fs::path& path) {
    return fmt::format("{}: {}", reason, catalog::path_text(path));
}

std::string system_error(int code, const fs::path& path) {
    return path_error(std::error_code(code, std::generic_category()).message(), path);
}

std::string error_reason(std::string text, const fs::path& path) {
    const std::string ending = ": " + catalog::path_text(path);
    // Undoes path_error for the same path: "Permission denied: /a/b" with /a/b becomes "Permission
    // denied". A text with any other ending comes back unchanged.
    if (text.ends_with(ending)) text.resize(text.size() - ending.size());
    return text;
}

// The file's stamp is taken before the first read and again after the last one, and a checksum is
// answered only if both agree, so that a hash mixing old and new content is not passed on.
std::expected<FileChecksum, std::string> checksum_bundle_file(const fs::path& path) {
    struct stat before {};
    auto opened = open_regular(path, before);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const base::UniqueFd fd(*opened);
    const FileStamp first = stamp_of(before);
    vision::Sha256 hash;
    std::vector<char> block(kBundleBlockBytes);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = read_block(fd.get(), block);
        if (got < 0) return std::unexpected(system_error(errno, path));
        if (got == 0) break;
        hash.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
        total += static_cast<std::uint64_t>(got);
    }
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0) return std::unexpected(system_error(errno, path));
    // The byte count is compared as well, since a file may shrink and be restored between the two
    // stamps, or yield fewer bytes than its size promised.
    if (total != first.size || !(stamp_of(after) == first)) {
        return std::unexpected(path_error(kChangedText, path));
    }
    return FileChecksum{total, hash.finish_hex()};
}

std::vector<std::expected<FileChecksum, std::string>> checksum_bundle_entries(
    const fs::path& root, std::span<const Entry> entries) {
    // Sized in advance so that each row writes only its own element and needs no lock. Results
    // stand in the order of the entries, and a failed file leaves the others' results in place.
    std::vector<std::expected<FileChecksum, std::string>> results(entries.size());
    engine::parallel_for_each_row(entries.size(), [&](std::uint64_t i) {
        results[i] = checksum_bundle_file(root / entries[i].path);
    });
    return results;
}

bool is_safe_bundle_path(std::string_view relative) {
    // Backslash and colon are refused anywhere in the path, because on other systems they separate
    // folders or name a drive.
    if (relative.empty() || relative.find_first_of("\\:") != std::string_view::npos) return false;
    if (relative.front() == '/') return false;
    bool first = true;
    std::size_t at = 0;
    // Runs up to and including the size, so for "a/" the last round sees an empty part and skips
    // it. This check looks at the text only and touches no file.
    while (at <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        const std::string_view part = relative.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        if (part == "..") return false;
        // A "." is refused only as the first component: "./a" fails, while "a/./b" and "a//b"
        // pass.
        if (part == "." && first) return false;
        first = false;
    }
    // Only separators and "." components: nothing is named.
    return !first;
}

// The text check comes first, then each component is looked up on disk from the base downwards.
// For "a/b" that is base/a and then base/a/b, so a link in the middle is found too, not just one
// at the end. The base itself is not looked up, and a component that does not exist is an error.
std::expected<fs::path, std::string> check_bundle_path(const fs::path& base,
                                                       std::string_view relative) {
    if (!is_safe_bundle_path(relative)) {
        return std::unexpected(fmt::format("Unsafe bundle path: {}", base::utf8_lossy(relative)));
    }
    fs::path so_far = base;
    std::size_t at = 0;
    while (at <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        const std::string_view part = relative.substr(at, end - at);
        at = end + 1;
        // Empty and "." parts are dropped, so "a/./b" answers base/a/b.
        if (part.empty() || part == ".") continue;
        so_far /= std::string(part);
        struct stat st {};
        // lstat describes the link itself; stat would follow it and the test below could never see
        // one.
        if (::lstat(so_far.c_str(), &st) != 0) return std::unexpected(system_error(errno, so_far));
        if (S_ISLNK(st.st_mode)) return std::unexpected(path_error(kBundleLinkText, so_far));
    }
    return so_far;
}

std::expected<std::string, std::string> read_bundle_file(const fs::path& path,
                                                         std::uint64_t max_bytes) {
    struct stat st {};
    auto opened = open_regular(path, st);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const base::UniqueFd fd(*opened);
    const auto too_large = [&] {
        return path_error(fmt::format("file is larger than {} bytes", max_bytes), path);
    };
    // Refuses an oversized file before any memory is reserved for it, which also keeps the reserve
    // below within the cap. A file of exactly max_bytes is accepted.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(too_large());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::vector<char> block(kBundleBlockBytes);
    for (;;) {
        const ssize_t got = read_block(fd.get(), block);
        if (got < 0) return std::unexpected(system_error(errno, path));
        if (got == 0) break;
        // A file that grows while it is read is held to the same cap.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
            return std::unexpected(too_large());
        }
        bytes.append(block.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}

std::expected<void, std::string> copy_into_bundle(const fs::path& source,
                                                  const fs::path& destination) {
    struct stat st {};
    // The source is opened before anything is created, so a missing or refused source leaves no
    // folders and no empty destination behind.
    auto opened = open_regular(source, st);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const base::UniqueFd in(*opened);
    const fs::path parent = destination.parent_path();
    // A bare file name has no parent path, and there would be no folder to create or to flush.
    if (parent.empty()) return std::unexpected(std::string("no parent folder"));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(system_error(ec.value(), destination));
    // O_EXCL makes the open fail with "exists" when the name is taken, by a link as well, so
    // nothing already there is written to.
    base::UniqueFd out(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.ok()) return std::unexpected(system_error(errno, destination));
    std::vector<char> block(kBundleBlockBytes);
    for (;;) {
        const ssize_t got = read_block(in.get(), block);
        // A failed copy names the file being written, whichever side failed.
        if (got < 0) return std::unexpected(system_error(errno, destination));
        if (got == 0) break;
        if (int code = write_all(out.get(), block.data(), static_cast<std::size_t>(got));
            code != 0) {
            return std::unexpected(system_error(code, destination));
        }
    }
    if (::fsync(out.get()) != 0) return std::unexpected(system_error(errno, destination));
    // The file's own flush covers its content; the new name is an entry in the folder, which needs
    // a flush of its own to last through a power loss.
    if (auto synced = base::fsync_folder(parent); !synced) {
        return std::unexpected(system_error(synced.error().code, destination));
    }
    return {};
}

// Errors carry the bare system reason without the path, so a caller that wants the path in the
// message has to add it. The parent folder must already exist, and it is not flushed here.
std::expected<void, std::string> write_new_bundle_file(const fs::path& path,
                                                       std::string_view bytes) {
    const auto text = [](int code) {
        return std::error_code(code, std::generic_category()).message();
    };
    base::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.ok()) return std::unexpected(text(errno));
    if (int code = write_all(fd.get(), bytes.data(), bytes.size()); code != 0) {
        return std::unexpected(text(code));
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(text(errno));
    return {};
}

std::expected<void, std::string> flush_file_to_disk(const fs::path& path) {
    // Opened without O_TRUNC or O_CREAT, so the content stays as it is and a missing file is an
    // error. The flush also covers data written earlier through other descriptors of the same
    // file.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) return std::unexpected(system_error(errno, path));
    if (::fsync(fd.get()) != 0) return std::unexpected(system_error(errno, path));
    return {};
}

std::expected<void, std::string> walk_staging_folders(const fs::path& root) {
    // An explicit stack takes the place of recursion, so deep nesting costs heap memory and not
    // call stack.
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator walk(folder, ec);
        for (; !ec && walk != fs::directory_iterator(); walk.increment(ec)) {
            // symlink_status does not follow links, so a link to a folder is not entered and the
            // walk can neither leave the root through one nor run in circles.
            const fs::file_status status = walk->symlink_status(ec);
            if (ec) break;
            if (fs::is_directory(status)) pending.push_back(walk->path());
        }
        // A failed increment also ends the loop, so this test is what tells a listing that broke
        // off from one that is complete.
        if (ec) return std::unexpected(system_error(ec.value(), folder));
    }
    return {};
}

}  // namespace tervix::app::recovery
