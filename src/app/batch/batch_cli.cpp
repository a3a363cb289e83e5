/*
 * Runs one script from arguments to exit code: it settles the script and the catalog, opens the
 * catalog, serves it through a local API, and starts a Python interpreter that gets one request
 * line and answers with one reply line. The order matters. The server has to listen before the
 * child starts, because its port and token go into the child's environment, and it is stopped only
 * after the child has been waited for. Failures on the way go through one helper that prints the
 * reason and gives exit code 1.
 */
#include "app/batch/batch_cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "app/api/transport.h"
#include "app/batch/dispatch.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/frame/app_paths.h"
#include "app/py/console.h"
#include "app/py/interpreter.h"
#include "app/recovery/restore.h"
#include "base/json_write.h"
#include "base/text.h"
#include "catalog/catalog.h"

namespace tervix::app::batch {
namespace {

namespace fs = std::filesystem;

// stat follows symbolic links, so a link to nothing counts as missing, and so does a path that
// cannot be examined.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first line the interpreter writes (without its line end), none at the end of the stream
// before any byte, or the read's error text.
std::expected<std::optional<std::string>, std::string> read_reply_line(int fd) {
    std::string line;
    char buffer[8'192];
    bool any = false;
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any byte arrives; that is not a failure, so the
        // read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        if (n == 0) break;
        any = true;
        const std::string_view got(buffer, static_cast<std::size_t>(n));
        const std::size_t nl = got.find('\n');
        // Without a line end nl is npos and the whole chunk is taken; with one, the bytes after it
        // are dropped.
        line.append(got.substr(0, nl));
        // Checked after each chunk, so an endless line is refused once it is at most one buffer
        // past the limit.
        if (line.size() > py::kDriverReplyLineLimit) {
            return std::unexpected(std::string("the Python reply is too long"));
        }
        if (nl != std::string_view::npos) break;
    }
    // A lone line end gives an empty text, while a stream that closes without a byte gives none.
    if (!any) return std::optional<std::string>();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Checked on the joined line, since one character may be split between two reads.
    if (!base::is_valid_utf8(line))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(line));
}

int fail(std::string_view reason) {
    // Sends out what was printed earlier, so that it comes before the reason when both streams go
    // to the same place.
    std::fflush(stdout);
    fmt::print(stderr, "tervix -x: {}\n", reason);
    return 1;
}

}  // namespace

std::optional<std::string> batch_script_argument(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() >= 2 && arg.starts_with("--")) continue;
        // "--catalog PATH" alone names no script: its value is taken only when more follows.
        const bool catalog_value = i > 0 && args[i - 1] == "--catalog";
        if (catalog_value && i + 1 == args.size()) return std::nullopt;
        return arg;
    }
    return std::nullopt;
}

fs::path batch_catalog_path(const std::vector<std::string>& args, const fs::path& app_data) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--catalog") continue;
        // A "--catalog" in last place has no value, so the active catalog is used.
        if (i + 1 >= args.size()) break;
        const fs::path named(args[i + 1]);
        return is_folder(named) ? named / "catalog.sqlite" : named;
    }
    return read_active_catalog_pointer(app_data);
}

fs::path batch_graphs_folder(const fs::path& catalog, const fs::path& app_data) {
    const fs::path beside = catalog.parent_path() / "graphs";
    return is_folder(beside) ? beside : app_data / "graphs";
}

int run_batch(const std::vector<std::string>& args) {
    const auto script = batch_script_argument(args);
    if (!script) return fail(kBatchUsageText);
    if (!entry_exists(*script)) return fail(fmt::format("no script at {}", *script));
    const auto app_data = default_app_data_dir();
    if (!app_data) return fail("no home directory");
    // Edits, presets and the catalog pointer are read from the folder whatever the catalog.
    if (auto unfinished = recovery::unfinished_restore_text(*app_data)) return fail(*unfinished);
    const fs::path catalog_path = batch_catalog_path(args, *app_data);
    if (!entry_exists(catalog_path)) {
        return fail(fmt::format("no catalog at {}", catalog_path.string()));
    }
    // A version that cannot be read is passed over here, which leaves the open below to give its
    // own error.
    if (auto version = catalog::catalog_schema_version(catalog_path);
        version && version->version < catalog::kCurrentSchemaVersion) {
        return fail(fmt::format(
            "{} was written by an older Tervix (catalog schema v{}); this build reads v{}. Open "
            "the catalog once in the Tervix app, which offers a backup and updates it, then try "
            "again.",
            catalog_path.string(), version->version, catalog::kCurrentSchemaVersion));
    }
    auto opened = catalog::Catalog::open_existing(catalog_path);
    if (!opened) return fail(opened.error().message());
    auto state = std::make_shared<BatchState>(batch_graphs_folder(catalog_path, *app_data),
                                              *app_data, std::move(*opened));
    const std::string token = make_token();
    auto server = api_listen(token, batch_api_handler(state));
    if (!server) return fail(server.error());
    // The work folders of runs that were stopped go first.
    if (auto base = py::private_base_folder()) (void)py::remove_stale_work_folders(*base);
    // The child runs driver.py from this folder and has it as its working directory, so the object
    // stays in scope until the function returns.
    auto folder = py::make_driver_folder(py::kBatchFolderPrefix);
    if (!folder) return fail(folder.error());
    auto python = py::find_python_from_environment();
    if (!python) return fail(python.error());
    py::ChildSpec spec;
    spec.program = *python;
    // "-u" turns off Python's output buffering, so printed text appears as the script runs; "-P"
    // keeps Python from putting the folder of driver.py at the front of sys.path.
    spec.args = {"-u", "-P", (folder->path() / "driver.py").string()};
    spec.cwd = folder->path();
    spec.env_add = {{"TERVIX_API_PORT", std::to_string((*server)->port())},
                    {"TERVIX_API_TOKEN", token}};
    // The script writes to this program's standard output itself, as it prints: however much it
    // prints, none of it passes through the driver's replies.
    std::fflush(stdout);
    spec.extra_fd = STDOUT_FILENO;
    auto child = py::Child::start(spec);
    if (!child) return fail(child.error());
    std::error_code ec;
    // The child starts in the driver folder, where a relative "edit.py" would name another file.
    // If no absolute path can be made, the path is sent as given.
    const fs::path absolute = fs::absolute(*script, ec);
    const std::string path_text = base::utf8_lossy((ec ? fs::path(*script) : absolute).string());
    // A refused write means the interpreter ended before reading the request; what it wrote (if
    // anything) is still read below, so such an interpreter reads as one that gave no reply.
    (void)child->write_all(py::streamed_run_request_line(path_text, 1, py::kChildExtraFd));
    // Ends the child's input before the reply is awaited; otherwise an interpreter that reads to
    // the end of its input and this program could wait for each other.
    child->close_stdin();
    // The descriptor now belongs to this function. It is closed before the wait, so the child
    // cannot hang on a full pipe that nobody reads.
    const int out_fd = child->release_stdout();
    auto line = read_reply_line(out_fd);
    ::close(out_fd);
    child->wait();
    (*server)->stop();
    // The reply is judged only after the child has ended and the server has stopped, so these
    // early returns leave neither running.
    if (!line) return fail(line.error());
    if (!*line) return fail("python produced no reply");
    // The 1 is the same number that went into the request line.
    auto reply = py::read_driver_reply(**line, 1);
    if (!reply) return fail(reply.error());
    if (!*reply) return fail("python produced no reply");
    if (!(*reply)->out.empty()) {
        std::fwrite((*reply)->out.data(), 1, (*reply)->out.size(), stdout);
        std::fflush(stdout);
    }
    if (!(*reply)->err.empty()) {
        std::fwrite((*reply)->err.data(), 1, (*reply)->err.size(), stderr);
        std::fflush(stderr);
    }
    // Either error text in the reply or its err_written mark gives 1, so a script that ran to its
    // end can still exit with 1.
    return (*reply)->err.empty() && !(*reply)->err_written ? 0 : 1;
}

}  // namespace tervix::app::batch
