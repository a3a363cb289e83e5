/*
 * Reads, writes and picks script files for the interface. Each command reads its arguments first,
 * then hands a body that owns its copies to run_blocking, and answers with a JSON string, null or
 * an error text. The plain functions do the file and dialog work and the tasks only wrap them.
 * Reading and writing share one size cap.
 */
#include "app/lib/services/script_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/args.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

std::string read_failure(const std::string& path, std::string_view reason) {
    return fmt::format("could not read {}: {}", path, reason);
}

std::string write_failure(const std::string& path, std::string_view reason) {
    return fmt::format("could not write {}: {}", path, reason);
}

// Both pick commands come through here and differ only in `save`. The result has three outcomes: a
// failure becomes the command's error, an empty optional becomes null, and a path becomes a JSON
// string.
CommandTask pick_script_path(CallMessage message, bool save) {
    auto body = [app = message.app, window = message.window_label, save]() -> CommandResult {
        auto picked = pick_script_file(*app, window, save);
        if (!picked) return std::unexpected(std::move(picked.error()));
        if (!*picked) return CommandValue::null();
        return CommandValue::json(json::json_string_literal(**picked));
    };
    auto running = run_blocking(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> pick_script_file(const AppHooks& app,
                                                                        const std::string& window,
                                                                        bool save) {
    // Without a picker hook this is an error, not an empty result, so the caller can tell it from
    // a dialog closed without a choice.
    if (!app.pick_path) {
        return std::unexpected(std::string("the application handle is not available"));
    }
    shell::DialogRequest request;
    request.kind = save ? shell::DialogKind::SaveFile : shell::DialogKind::OpenFile;
    if (save) request.default_path = "script.tervix";
    request.filters.push_back(shell::DialogFilter{"Tervix scripts", {"tervix", "py"}});
    if (!window.empty()) request.window_label = window;
    auto path = ask_for_path(app, request);
    if (!path) return std::unexpected(std::move(path.error()));
    if (!*path) return std::optional<std::string>();
    // A file name on disk may hold bytes that are not UTF-8, while the answer travels as JSON
    // text, hence the lossy conversion.
    return std::optional<std::string>(base::utf8_lossy((*path)->string()));
}

std::expected<std::string, std::string> read_script_file(const std::string& path) {
    auto text = base::read_regular_file_limited(path, kMaxScriptBytes);
    if (!text) {
        // Only EFBIG is reworded, to state the limit; other errors keep their own message.
        const std::string reason =
            text.error().code == EFBIG
                ? fmt::format("the file is larger than {} bytes", kMaxScriptBytes)
                : text.error().message;
        return std::unexpected(read_failure(path, reason));
    }
    // The text is sent on as a JSON string, so bytes that are not UTF-8 are refused here and not
    // altered silently.
    if (!base::is_valid_utf8(*text)) {
        return std::unexpected(read_failure(path, "stream did not contain valid UTF-8"));
    }
    return std::move(*text);
}

std::expected<void, std::string> write_script_file(const std::string& path,
                                                   const std::string& text) {
    // Checked before the disk is touched. A text of exactly kMaxScriptBytes still passes.
    if (text.size() > kMaxScriptBytes) {
        return std::unexpected(
            write_failure(path, fmt::format("the text is larger than {} bytes", kMaxScriptBytes)));
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused even when it points to a regular
    // file. A path that does not exist makes lstat fail and passes, which lets new files be
    // created.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return std::unexpected(write_failure(path, "not a regular file"));
    }
    const fs::path target(path);
    // A bare name such as "a.py" has no parent path, so the current folder is checked; "x/a.py"
    // gives "x".
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    struct stat folder_st {};
    // stat follows links, so a linked folder is accepted; a missing one is reported with the
    // system's reason before any writing starts.
    if (::stat(folder.c_str(), &folder_st) != 0) {
        return std::unexpected(write_failure(path, std::strerror(errno)));
    }
    if (auto written = base::write_file_atomic(target, text); !written) {
        return std::unexpected(write_failure(path, written.error().message));
    }
    return {};
}

CommandTask task_read_script(CallMessage message) {
    auto path = ReadScriptArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto body = [path = std::move(*path)]() -> CommandResult {
        auto text = read_script_file(path);
        if (!text) return std::unexpected(std::move(text.error()));
        return CommandValue::json(json::json_string_literal(*text));
    };
    auto running = run_blocking(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_write_script(CallMessage message) {
    auto path = WriteScriptArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    // Arguments are read in order, so when both are bad the error is the one for "path".
    auto text = WriteScriptArgs::read<"text">(message);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto body = [path = std::move(*path), text = std::move(*text)]() -> CommandResult {
        auto written = write_script_file(path, text);
        if (!written) return std::unexpected(std::move(written.error()));
        return CommandValue::null();
    };
    auto running = run_blocking(std::move(body));
    co_return co_await std::move(running);
}

// Not a coroutine itself: it returns the shared helper's task, with false choosing the open
// dialog.
CommandTask task_pick_script(CallMessage message) {
    return pick_script_path(std::move(message), false);
}

CommandTask task_pick_script_save(CallMessage message) {
    return pick_script_path(std::move(message), true);
}

}  // namespace tervix::app
