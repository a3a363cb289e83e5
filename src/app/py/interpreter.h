// The Python interpreter as a child process: finding python3, a private work folder holding the
// client module and the driver, and the child started from an argument vector (never through a
// shell) with piped standard input and output. Every descriptor this side opens is close-on-exec;
// the child gets only its standard streams (and the one extra descriptor its spec names).
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervix::app::py {

// The two Python files carried inside the program, written out byte for byte.
std::string_view client_module_text();  // tervix.py
std::string_view driver_text();         // driver.py

// "could not start python: {reason}. Python 3 must be installed and on PATH (as python or
// python3)."
std::string python_start_error_text(std::string_view reason);

// The interpreter to run: `preferred` (a user setting; an absolute path to an executable file)
// when given, else "python3" on `search_path` (the PATH text), else /usr/bin/python3. None found:
// the start error naming what was tried.
std::expected<std::filesystem::path, std::string> find_python(
    std::string_view search_path, const std::optional<std::filesystem::path>& preferred);
// find_python with PATH and the setting TERVIX_PYTHON from the environment.
std::expected<std::filesystem::path, std::string> find_python_from_environment();

// A folder only this user can enter: made with mkdtemp under $XDG_RUNTIME_DIR (when that is an
// absolute folder of this user that nobody else may write), else under ~/.cache/tervix (made
// 0700 and checked the same way); removed with its files when the object goes.
class WorkFolder {
public:
    WorkFolder() = default;
    WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();
    const std::filesystem::path& path() const { return path_; }

    // `prefix` names the folder ("tervix-py" gives "tervix-py-XXXXXX"); the system's text on
    // failure.
    static std::expected<WorkFolder, std::string> make(std::string_view prefix);
    // Writes a new file of the folder (O_EXCL, never through a link, mode 0600).
    std::expected<std::filesystem::path, std::string> write_file(std::string_view name,
                                                                 std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

// A work folder holding tervix.py and driver.py.
std::expected<WorkFolder, std::string> make_driver_folder(std::string_view prefix);

// The prefixes of the program's work folders: the Python console's and batch mode's.
inline constexpr std::string_view kConsoleFolderPrefix = "tervix-py";
inline constexpr std::string_view kBatchFolderPrefix = "tervix-batch";
// Each work folder holds this file with the id of the process that made it ("<pid>\n").
inline constexpr std::string_view kOwnerFileName = ".tervix-owner";
// Removes from `parent` (private_base_folder) the work folders a stopped run left:
// "<prefix>-XXXXXX" for each of the two prefixes, real folders whose owner file names a process
// that no longer runs. A folder without that file is never touched. Answers how many went.
std::size_t remove_stale_work_folders(const std::filesystem::path& parent);

// The folder a private work folder is made in (see WorkFolder); created when missing.
std::expected<std::filesystem::path, std::string> private_base_folder();

// The descriptor number the child gets ChildSpec::extra_fd under.
inline constexpr int kChildExtraFd = 3;

struct ChildSpec {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program's own name
    std::filesystem::path cwd;
    std::vector<std::pair<std::string, std::string>> env_add;  // over the inherited environment
    bool discard_stderr = false;                               // else inherited
    // A descriptor of this process handed to the child as kChildExtraFd (none: -1).
    int extra_fd = -1;
};

// A running child with a pipe to its standard input and one from its standard output.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // kills and reaps a child still running

    static std::expected<Child, std::string> start(const ChildSpec& spec);

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }
    // Closes the child's standard input (the driver ends after its last request).
    void close_stdin();
    // Hands the reading end over (the caller closes it).
    int release_stdout() { return std::exchange(out_, -1); }
    // Writes every byte, retrying interrupted writes; false on failure.
    bool write_all(std::string_view bytes) const;
    // SIGKILL, then reaps; harmless when already gone.
    void kill();
    // Waits for the exit; its status (or -1).
    int wait();

private:
    void reset();
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

}  // namespace tervix::app::py
