/*
 * Reads, writes, moves and copies files so that a target name does not show half-written content.
 * Writers put the bytes in a temporary file, sync it, then move it into place and sync the folder;
 * the variants differ in whether an existing target is replaced or refused. A generated temporary
 * name carries the writer's process id, which lets the clean-up functions remove leftovers of
 * processes that no longer run. Failures come back as a path with an errno value, so errno is
 * saved before a clean-up call can change it.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace tervix::base {
namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunk = 1 << 20;

// Closes a descriptor on every path out of a function.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports the error close() gives (a deferred write error on some systems).
    int close_checked() {
        int rc = ::close(fd);
        // Cleared even when close() failed, so the destructor does not close a number that another
        // thread may have been given meanwhile.
        fd = -1;
        return rc == 0 ? 0 : errno;
    }
};

// A bare name such as "a.txt" has an empty parent, and opening an empty path fails, so the current
// folder stands in.
fs::path parent_or_dot(const fs::path& p) {
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Writes every byte, retrying short writes and EINTR. Returns 0 or errno.
int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Creates a new file exclusively, writes `bytes`, fsyncs and closes. Removes it on failure. With
// a `mode` the file takes exactly those permission bits (the umask does not apply).
FsResult<> write_synced_new(const fs::path& path, std::string_view bytes,
                            std::optional<unsigned> mode = std::nullopt) {
    // An existing name fails here, before the clean-up below, so a file this call did not create
    // is not unlinked.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.fd < 0) return std::unexpected(fs_error_from_errno(path, errno));
    int err = 0;
    // From here each step runs only while `err` is 0, which keeps the first failure. The mode is
    // set while the file is still empty, so the bytes are never stored under other permission
    // bits.
    if (mode && ::fchmod(fd.fd, static_cast<mode_t>(*mode & 07777)) != 0) err = errno;
    if (err == 0) err = write_all(fd.fd, bytes.data(), bytes.size());
    if (err == 0 && ::fsync(fd.fd) != 0) err = errno;
    if (err == 0) err = fd.close_checked();
    if (err != 0) {
        ::unlink(path.c_str());
        return std::unexpected(fs_error_from_errno(path, err));
    }
    return {};
}

}  // namespace

std::string FsError::text() const {
    return fmt::format("{}: {}", path, message);
}

FsError fs_error_from_errno(const fs::path& path, int code) {
    return FsError{path.string(), code, std::strerror(code)};
}

// For "a.json" and tag "tmp" the name looks like "a.json.4321-1700000000000000000-0.tmp": process
// id, nanoseconds, counter. The counter separates calls that see the same clock value, and staying
// in the file's folder suits a later rename, which cannot cross file systems.
// parse_sibling_temp_name depends on this layout.
fs::path sibling_temp_path(const fs::path& file, std::string_view tag) {
    static std::atomic<uint64_t> counter{0};
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::string name = fmt::format("{}.{}-{}-{}.{}", file.filename().string(), ::getpid(),
                                   ns < 0 ? 0 : ns, counter.fetch_add(1), tag);
    return file.parent_path() / name;
}

namespace {

// Decimal digits only, 1 to `most` of them.
bool all_digits(std::string_view text, std::size_t most) {
    if (text.empty() || text.size() > most) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<SiblingTempName> parse_sibling_temp_name(std::string_view name,
                                                       std::string_view tag) {
    if (name.size() < tag.size() + 1 || !name.ends_with(tag)) return std::nullopt;
    name.remove_suffix(tag.size());
    if (!name.ends_with('.')) return std::nullopt;
    name.remove_suffix(1);
    // The stamp is found from the right because the file name may itself contain dots:
    // "a.json.4321-17-0" splits into "a.json" and "4321-17-0".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view stamp = name.substr(dot + 1);
    const std::size_t first = stamp.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = stamp.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view pid = stamp.substr(0, first);
    // A third dash would fall into the last part and fail the digit test. Ten digits at most also
    // keep the process id computed below within 64 bits.
    if (!all_digits(pid, 10) || !all_digits(stamp.substr(first + 1, second - first - 1), 20) ||
        !all_digits(stamp.substr(second + 1), 20)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : pid) value = value * 10 + (c - '0');
    if (value <= 0 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return SiblingTempName{name.substr(0, dot), value};
}

bool process_exists(std::int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    const auto id = static_cast<pid_t>(pid);
    // Signal 0 tests for existence without sending anything; EPERM means the process exists but
    // may not be signalled.
    return id == ::getpid() || ::kill(id, 0) == 0 || errno == EPERM;
}

namespace {

// Removes from `folder` the stale temporaries with `tag` of the files `accept_file` takes.
template <class Accept>
std::size_t remove_stale_temps_in(const fs::path& folder, std::string_view tag,
                                  const Accept& accept_file) {
    std::size_t removed = 0;
    std::error_code ec;
    // A folder that cannot be opened or read further ends the loop without an error; the count
    // covers what was removed until then.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto temp = parse_sibling_temp_name(name, tag);
        // A live process id, this process's own included, protects its temporaries, as they may
        // still be in use. An id since reused by another process therefore keeps an old leftover
        // in place.
        if (!temp || !accept_file(temp->file) || process_exists(temp->pid)) continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a matching name is left alone, as
        // is a folder.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace

std::size_t remove_stale_sibling_temps(const fs::path& folder, std::string_view tag,
                                       bool (*accept_file)(std::string_view)) {
    return remove_stale_temps_in(folder, tag, [accept_file](std::string_view file) {
        return accept_file == nullptr || accept_file(file);
    });
}

std::size_t remove_stale_temp_siblings(const fs::path& file, std::string_view tag) {
    const std::string name = file.filename().string();
    return remove_stale_temps_in(parent_or_dot(file), tag,
                                 [&name](std::string_view other) { return other == name; });
}

namespace {

// The descriptor's bytes to its end; more than `max_bytes` is EFBIG, found by reading at most one
// byte past the limit (a file that grows while it is read is not read further).
FsResult<std::string> read_to_end(const fs::path& path, int fd, std::uint64_t max_bytes) {
    std::string out;
    char buf[65536];
    for (;;) {
        const std::uint64_t room = max_bytes - out.size();
        // With a limit of 10 and nothing read, 11 bytes are requested, so an eleventh shows the
        // excess; with all 10 read, 1 is requested and a result of 0 means the end. The + 1 cannot
        // overflow, since it applies when the room is smaller than the buffer.
        const std::size_t want =
            room >= sizeof buf ? sizeof buf : static_cast<std::size_t>(room) + 1;
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fs_error_from_errno(path, errno));
        }
        if (n == 0) break;
        if (static_cast<std::uint64_t>(n) > max_bytes - out.size())
            return std::unexpected(fs_error_from_errno(path, EFBIG));
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

FsResult<std::string> read_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return std::unexpected(fs_error_from_errno(path, errno));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return std::unexpected(fs_error_from_errno(path, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(fs_error_from_errno(path, EISDIR));
    return read_to_end(path, fd.fd, UINT64_MAX);
}

FsResult<std::string> read_regular_file_limited(const fs::path& path, std::uint64_t max_bytes) {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the type test then
    // refuses it. Testing the descriptor rather than the path makes sure the file tested is the
    // file read.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0) return std::unexpected(fs_error_from_errno(path, errno));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return std::unexpected(fs_error_from_errno(path, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(fs_error_from_errno(path, EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(fs_error_from_errno(path, EINVAL));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(fs_error_from_errno(path, EFBIG));
    return read_to_end(path, fd.fd, max_bytes);
}

FsResult<> fsync_folder(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) return std::unexpected(fs_error_from_errno(folder, errno));
    // EINVAL is how a file system says it cannot sync a folder, and is accepted as nothing more to
    // do.
    if (::fsync(fd.fd) != 0 && errno != EINVAL)
        return std::unexpected(fs_error_from_errno(folder, errno));
    return {};
}

FsResult<> fsync_file(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return std::unexpected(fs_error_from_errno(file, errno));
    if (::fsync(fd.fd) != 0) return std::unexpected(fs_error_from_errno(file, errno));
    return {};
}

namespace {

// Writes the synced temporary `tmp` and renames it over `target`; on failure the target is
// untouched and the temporary gone.
FsResult<> replace_through(const fs::path& target, const fs::path& tmp, std::string_view bytes,
                           std::optional<unsigned> mode) {
    // The bytes are synced before the rename, so that after a crash the target name does not point
    // at a half-written file; the folder sync at the end makes the rename itself durable.
    if (auto r = write_synced_new(tmp, bytes, mode); !r) return r;
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(fs_error_from_errno(target, err));
    }
    return fsync_folder(parent_or_dot(target));
}

}  // namespace

FsResult<> write_file_atomic(const fs::path& target, std::string_view bytes) {
    return replace_through(target, sibling_temp_path(target, "tmp"), bytes, std::nullopt);
}

FsResult<> write_file_atomic_with_mode(const fs::path& target, std::string_view bytes,
                                       unsigned mode) {
    return replace_through(target, sibling_temp_path(target, "tmp"), bytes, mode);
}

// The caller's `tmp` must not exist yet, because it is created exclusively, and must lie on the
// target's file system, because rename() does not cross one.
FsResult<> write_file_atomic_via(const fs::path& target, const fs::path& tmp,
                                 std::string_view bytes) {
    return replace_through(target, tmp, bytes, std::nullopt);
}

FsResult<> write_file_new(const fs::path& target, std::string_view bytes) {
    struct stat st {};
    // Saves writing a temporary that is bound to be refused. move_no_replace tests again, as the
    // target can still appear in between. With lstat a dangling link counts as existing too.
    if (::lstat(target.c_str(), &st) == 0)
        return std::unexpected(fs_error_from_errno(target, EEXIST));
    fs::path tmp = sibling_temp_path(target, "tmp");
    if (auto r = write_synced_new(tmp, bytes); !r) return r;
    if (auto r = move_no_replace(tmp, target); !r) {
        ::unlink(tmp.c_str());
        return r;
    }
    return {};
}

FsResult<> move_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return fsync_folder(parent_or_dot(to));
    int err = errno;
    // Only these codes lead to the fallback. With EEXIST the error names the destination, since
    // that is the path in the way.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return std::unexpected(fs_error_from_errno(err == EEXIST ? to : from, err));
    // The file system does not know RENAME_NOREPLACE: link() refuses an existing name, so a
    // link + unlink pair moves a file without replacing anything.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return std::unexpected(fs_error_from_errno(from, errno));
    if (S_ISDIR(st.st_mode)) {
        // Folders cannot be hard-linked; check then rename (a narrow window remains).
        struct stat tst {};
        if (::lstat(to.c_str(), &tst) == 0) return std::unexpected(fs_error_from_errno(to, EEXIST));
        if (::rename(from.c_str(), to.c_str()) != 0)
            return std::unexpected(fs_error_from_errno(from, errno));
        return fsync_folder(parent_or_dot(to));
    }
    if (::link(from.c_str(), to.c_str()) != 0)
        return std::unexpected(fs_error_from_errno(errno == EEXIST ? to : from, errno));
    // For a moment both names refer to the file. If the old one cannot be removed, the new one is
    // taken back; errno is saved first because that unlink may change it.
    if (::unlink(from.c_str()) != 0) {
        int uerr = errno;
        ::unlink(to.c_str());
        return std::unexpected(fs_error_from_errno(from, uerr));
    }
    return fsync_folder(parent_or_dot(to));
}

FsResult<> copy_no_overwrite(const fs::path& from, const fs::path& to) {
    struct stat tst {};
    if (::lstat(to.c_str(), &tst) == 0) return std::unexpected(fs_error_from_errno(to, EEXIST));
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return std::unexpected(fs_error_from_errno(from, errno));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return std::unexpected(fs_error_from_errno(from, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(fs_error_from_errno(from, EISDIR));

    fs::path tmp = sibling_temp_path(to, "tmp");
    // The copy takes the source's permission bits, less those the umask clears; set-user-id and
    // similar bits are masked off.
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    if (out.fd < 0) return std::unexpected(fs_error_from_errno(tmp, errno));
    // `err` is passed by value, so the caller's errno is captured before the close and unlink here
    // can overwrite it.
    auto fail = [&](const fs::path& p, int err) -> FsResult<> {
        if (out.fd >= 0) out.close_checked();
        ::unlink(tmp.c_str());
        return std::unexpected(fs_error_from_errno(p, err));
    };
    std::string buf(kCopyChunk, '\0');
    for (;;) {
        ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(from, errno);
        }
        if (n == 0) break;
        if (int err = write_all(out.fd, buf.data(), static_cast<size_t>(n)); err != 0)
            return fail(tmp, err);
    }
    if (::fsync(out.fd) != 0) return fail(tmp, errno);
    if (int err = out.close_checked(); err != 0) return fail(tmp, err);
    if (auto r = move_no_replace(tmp, to); !r) {
        ::unlink(tmp.c_str());
        return r;
    }
    return {};
}

FsResult<fs::path> preserve_damaged_copy(const fs::path& file) {
    auto bytes = read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string prefix = file.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(parent_or_dot(file), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || !name.starts_with(prefix) || !name.ends_with(".broken"))
            continue;
        auto other = read_file(it->path());
        // A copy with identical bytes from an earlier call is reused, so repeated calls on the
        // same damage do not pile up files. Copies that cannot be read are passed over.
        if (other && *other == *bytes) return file.parent_path() / name;
    }
    fs::path copy = sibling_temp_path(file, "broken");
    // The original itself becomes the ".broken" copy and a fresh duplicate takes its old name, so
    // on success the bytes exist under both.
    if (auto moved = move_no_replace(file, copy); !moved) return std::unexpected(moved.error());
    if (auto back = copy_no_overwrite(copy, file); !back) {
        // Put the file back under its own name rather than leave it only under the copy's name.
        (void)move_no_replace(copy, file);
        return std::unexpected(back.error());
    }
    return copy;
}

// Loads both files whole. False also covers a file that cannot be read, so it does not prove that
// the contents differ.
bool same_file_bytes(const fs::path& a, const fs::path& b) {
    auto ra = read_file(a);
    if (!ra) return false;
    auto rb = read_file(b);
    return rb && *ra == *rb;
}

}  // namespace tervix::base
