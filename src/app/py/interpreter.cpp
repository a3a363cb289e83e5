/*
 * Prepares and runs a Python child process: it picks an interpreter, makes a private folder for
 * the scripts and spawns the program with pipes on its standard streams. WorkFolder and Child each
 * own what they hold, a folder on disk or a process with its pipe ends, and release it on
 * destruction, so an early error return cleans up by itself. A moved-from object holds an empty
 * path or -1 and releases nothing. Folders left by a run that could not clean up are found later
 * through the owner file written into each one.
 */
#include "app/py/interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "base/fs.h"

extern char** environ;

namespace tervix::app::py {
namespace fs = std::filesystem;

namespace {

// The copy of a child's extra descriptor is numbered from here: above the standard streams and
// kChildExtraFd.
constexpr int kExtraCopyFloor = 10;

std::string errno_text(int code) {
    return std::strerror(code);
}

bool executable_file(const fs::path& path) {
    // stat follows links, so a python3 that is a symbolic link passes. The regular-file test is
    // needed because folders usually carry the execute bit too.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A folder of this user that nobody else may write, or the reason it is not.
std::expected<void, std::string> check_private_folder(const fs::path& folder) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused as not a folder, even if it
    // points to a good one.
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    if (st.st_uid != ::geteuid()) {
        return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
    }
    // Only the write bits of group and others count: mode 0755 passes, 0775 does not.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::unexpected(fmt::format("{} may be written by other users", folder.string()));
    }
    return {};
}

void remove_quietly(const fs::path& path) {
    // The error_code form does not throw, which matters because this runs in a destructor and in a
    // noexcept move.
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace

std::string python_start_error_text(std::string_view reason) {
    return fmt::format(
        "could not start python: {}. Python 3 must be installed and on PATH (as python or "
        "python3).",
        reason);
}

std::expected<fs::path, std::string> find_python(std::string_view search_path,
                                                 const std::optional<fs::path>& preferred) {
    std::vector<std::string> tried;
    if (preferred) {
        // A setting that does not fit does not end the search; it is only noted for the error
        // text, and PATH is tried next.
        if (preferred->is_absolute() && executable_file(*preferred)) return *preferred;
        tried.push_back(fmt::format("the setting {}", preferred->string()));
    }
    std::size_t start = 0;
    // The <= lets the last entry be handled like the others. For "/a:/b" (size 5) start goes 0, 3,
    // 6 and the loop ends; an empty text makes one pass that finds nothing.
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) end = search_path.size();
        const std::string_view entry = search_path.substr(start, end - start);
        // Only absolute entries: an empty or relative entry would name the current folder.
        if (!entry.empty() && entry.front() == '/') {
            const fs::path candidate = fs::path(entry) / "python3";
            if (executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    tried.push_back(search_path.empty() ? "python3 on PATH (PATH is empty)"
                                        : fmt::format("python3 on PATH ({})", search_path));
    const fs::path system_python = "/usr/bin/python3";
    if (executable_file(system_python)) return system_python;
    tried.push_back(system_python.string());
    std::string list;
    for (std::size_t i = 0; i < tried.size(); ++i) {
        if (i > 0) list += ", ";
        list += tried[i];
    }
    return std::unexpected(
        python_start_error_text(fmt::format("no interpreter found (tried {})", list)));
}

std::expected<fs::path, std::string> find_python_from_environment() {
    const char* path = std::getenv("PATH");
    const char* setting = std::getenv("TERVIX_PYTHON");
    std::optional<fs::path> preferred;
    // A setting that is present but empty counts as not set.
    if (setting && *setting) preferred = fs::path(setting);
    return find_python(path ? path : "", preferred);
}

// ---- work folders ----

std::expected<fs::path, std::string> private_base_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        // A runtime folder that fails the check is passed over without an error, and the home
        // folder is used.
        if (check_private_folder(runtime)) return fs::path(runtime);
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::unexpected(std::string("no home directory"));
    const fs::path cache = fs::path(home) / ".cache";
    const fs::path base = cache / "tervix";
    // mkdir makes one level at a time, so the parent comes first. EEXIST is accepted here and
    // below although the name could belong to a file or a link; for the base folder, the check
    // after it settles that.
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("{}: {}", cache.string(), errno_text(errno)));
    }
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("{}: {}", base.string(), errno_text(errno)));
    }
    if (auto checked = check_private_folder(base); !checked) {
        return std::unexpected(checked.error());
    }
    return base;
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    // Without this test a self-move would delete the object's own folder. Otherwise the folder
    // held so far is removed from disk before the new path is taken over.
    if (this != &other) {
        if (!path_.empty()) remove_quietly(path_);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

WorkFolder::~WorkFolder() {
    if (!path_.empty()) remove_quietly(path_);
}

std::expected<WorkFolder, std::string> WorkFolder::make(std::string_view prefix) {
    auto base = private_base_folder();
    if (!base) return std::unexpected(base.error());
    std::string pattern = (*base / fmt::format("{}-XXXXXX", prefix)).string();
    // mkdtemp replaces the X characters inside pattern itself, so afterwards pattern holds the
    // real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(fmt::format("{}: {}", pattern, errno_text(errno)));
    }
    WorkFolder folder;
    // Set before the remaining steps, so that if one fails the destructor removes the new folder.
    folder.path_ = pattern;
    if (auto checked = check_private_folder(folder.path_); !checked) {
        return std::unexpected(checked.error());
    }
    // So that a folder a killed run leaves is known for the program's own (its owner gone).
    if (auto owned = folder.write_file(kOwnerFileName, fmt::format("{}\n", ::getpid())); !owned) {
        return std::unexpected(owned.error());
    }
    return folder;
}

namespace {

// "<prefix>-" and six characters of mkdtemp's.
bool is_work_folder_name(std::string_view name) {
    for (std::string_view prefix : {kConsoleFolderPrefix, kBatchFolderPrefix}) {
        // The 7 is the hyphen plus six characters: "tervix-py" has 9, so a matching name such as
        // "tervix-py-Ab12Cd" has 16.
        if (name.size() == prefix.size() + 7 && name.starts_with(prefix) &&
            name[prefix.size()] == '-') {
            return true;
        }
    }
    return false;
}

// The process named by a work folder's owner file, or 0 when it has none that reads.
std::int64_t work_folder_owner(const fs::path& folder) {
    auto text = base::read_regular_file_limited(folder / kOwnerFileName, 32);
    if (!text) return 0;
    std::string_view digits = *text;
    if (digits.ends_with('\n')) digits.remove_suffix(1);
    // At most ten digits are accepted, so the sum below cannot overflow 64 bits. A file holding
    // "4242\n" gives 4242; a sign, a space or a second line gives 0.
    if (digits.empty() || digits.size() > 10) return 0;
    std::int64_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

}  // namespace

std::size_t remove_stale_work_folders(const fs::path& parent) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_work_folder_name(it->path().filename().string())) continue;
        struct stat st {};
        // lstat again, so a link with a fitting name is skipped rather than followed.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::int64_t owner = work_folder_owner(it->path());
        // An unreadable owner file gives 0 and the folder stays. It also stays when the number now
        // belongs to an unrelated running process.
        if (owner <= 0 || base::process_exists(owner)) continue;
        std::error_code gone;
        // On an error remove_all returns the largest value of its type, which is above 0, so the
        // error code has to be tested as well.
        if (fs::remove_all(it->path(), gone) > 0 && !gone) ++removed;
    }
    return removed;
}

std::expected<fs::path, std::string> WorkFolder::write_file(std::string_view name,
                                                            std::string_view bytes) const {
    const fs::path target = path_ / name;
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", target.string(), errno_text(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO is reported in its place.
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(fmt::format("{}: {}", target.string(), errno_text(code)));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so this result decides success too.
    if (::close(fd) != 0) {
        return std::unexpected(fmt::format("{}: {}", target.string(), errno_text(errno)));
    }
    return target;
}

std::expected<WorkFolder, std::string> make_driver_folder(std::string_view prefix) {
    auto folder = WorkFolder::make(prefix);
    if (!folder) return std::unexpected(folder.error());
    if (auto written = folder->write_file("tervix.py", client_module_text()); !written) {
        return std::unexpected(written.error());
    }
    if (auto written = folder->write_file("driver.py", driver_text()); !written) {
        return std::unexpected(written.error());
    }
    // The move is needed: folder is an expected and WorkFolder cannot be copied.
    return std::move(*folder);
}

// ---- the child ----

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped before the new one is taken over.
        reset();
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::exchange(other.in_, -1);
        out_ = std::exchange(other.out_, -1);
    }
    return *this;
}

Child::~Child() {
    reset();
}

void Child::reset() {
    close_stdin();
    if (out_ >= 0) ::close(std::exchange(out_, -1));
    kill();
}

void Child::close_stdin() {
    // Storing -1 makes a second call harmless; closing the same number again could hit a
    // descriptor opened since.
    if (in_ >= 0) ::close(std::exchange(in_, -1));
}

void Child::kill() {
    // More than a shortcut: kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
}

// Returns the raw waitpid status, to be read with WIFEXITED and its relatives; on Linux exit code
// 3 arrives as 768. pid_ is cleared even on failure, so later calls do not touch a number the
// system may have given away.
int Child::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    return got < 0 ? -1 : status;
}

bool Child::write_all(std::string_view bytes) const {
    if (in_ < 0) return false;
    // A child that has gone would raise SIGPIPE: blocked here, and a pending one taken away.
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // The mask belongs to the calling thread, and a SIGPIPE caused by write goes to that same
    // thread, so other threads are not affected.
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    bool ok = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!ok) {
        const timespec zero{};
        // Must come before the old mask is restored, or the pending signal would be delivered at
        // that moment. The zero timeout makes it return at once when nothing is pending.
        while (sigtimedwait(&pipe_only, nullptr, &zero) > 0) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

std::expected<Child, std::string> Child::start(const ChildSpec& spec) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // O_CLOEXEC keeps both pipes out of children that other threads start meanwhile. The dup2
    // copies made in the child do not carry the flag, so they survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return std::unexpected(python_start_error_text(errno_text(errno)));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        // Saved first because close may overwrite errno.
        const int code = errno;
        ::close(in[0]);
        ::close(in[1]);
        return std::unexpected(python_start_error_text(errno_text(code)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child in the order they are added. The copies must come before the
    // closing step below, which closes the originals numbered above the kept range.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (spec.discard_stderr) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The extra descriptor goes through a copy numbered above every descriptor the actions above
    // write, so none of them can overwrite it first.
    int extra = -1;
    if (spec.extra_fd >= 0) {
        extra = ::fcntl(spec.extra_fd, F_DUPFD_CLOEXEC, kExtraCopyFloor);
        if (extra < 0) {
            const int code = errno;
            posix_spawn_file_actions_destroy(&actions);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            return std::unexpected(python_start_error_text(errno_text(code)));
        }
        posix_spawn_file_actions_adddup2(&actions, extra, kChildExtraFd);
    }
    // Nothing but the standard streams (and the extra one) reaches the child, whoever opened
    // what.
    posix_spawn_file_actions_addclosefrom_np(&actions, extra >= 0 ? kChildExtraFd + 1 : 3);
    // The folder changes before the exec, so a relative program path would be looked up from
    // spec.cwd; find_python returns absolute paths.
    if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The signal mask and ignored signals pass through exec. The child therefore starts with
    // nothing blocked and with SIGPIPE and SIGINT at their defaults, whatever the calling thread
    // has set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_text;
    argv_text.push_back(spec.program.filename().string());
    argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_text is complete, since a growing vector moves its strings
    // and would leave them dangling. The same holds for envp below.
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [key, value] : spec.env_add) {
            // The '=' test compares whole names: with key TERVIX_API_PORT, "TERVIX_API_PORT=1" is
            // dropped but "TERVIX_API_PORT_X=1" stays. Leaving the old entry in would give the
            // child two values for one name.
            if (text.size() > key.size() && text.starts_with(key) && text[key.size()] == '=') {
                replaced = true;
            }
        }
        if (!replaced) env_text.emplace_back(text);
    }
    for (const auto& [key, value] : spec.env_add) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // This process must drop the child's ends. While it held out[1], a reader of the other end
    // would not see end of file after the child exits; while it held in[0], writing to a dead
    // child would not fail.
    if (extra >= 0) ::close(extra);
    ::close(in[0]);
    ::close(out[1]);
    // posix_spawn returns the error code itself rather than setting errno.
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return std::unexpected(python_start_error_text(errno_text(rc)));
    }
    Child child;
    child.pid_ = pid;
    child.in_ = in[1];
    child.out_ = out[0];
    return child;
}

}  // namespace tervix::app::py
