/*
 * Turns a dialog request into an answer the UI can read. Each picker task builds its request from
 * the calling message and hands it to one shared coroutine, which shows the dialog through the
 * application's hook and answers JSON text, null or an error. Apart from that, a folder that
 * exists can be passed to the desktop to be shown.
 */
#include "app/lib/catalog/pickers.h"

#include <sys/stat.h>

#include <utility>

#include <fmt/core.h>

#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/picked_paths.h"
#include "app/shell/opener.h"
#include "base/json_write.h"
#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

std::expected<std::optional<fs::path>, std::string> ask_for_path(
    const AppHooks& app, const shell::DialogRequest& request) {
    // The hook may be unset, and calling it then would throw, so this test comes first.
    if (!app.pick_path) return std::unexpected(std::string(kNoDialogText));
    auto picked = app.pick_path(request);
    if (!picked) return std::unexpected(std::move(picked.error()));
    // Two layers are told apart: an error was returned above, while an empty inner value means the
    // user cancelled, which is a success without a path.
    if (!*picked) return std::optional<fs::path>();
    auto path = picked_path_to_file_path(**picked);
    if (!path) return std::unexpected(std::move(path.error()));
    return std::optional<fs::path>(std::move(*path));
}

constexpr const char* kExportFolderTitle = "Choose the folder to write the files into";

shell::DialogRequest dialog_for(shell::DialogKind kind, const CallMessage& message) {
    shell::DialogRequest request;
    request.kind = kind;
    // Without a label the request keeps its default, so the dialog is not tied to an empty window
    // name.
    if (!message.window_label.empty()) request.window_label = message.window_label;
    return request;
}

std::string shown_path(const fs::path& path) {
    // Meant for display: once a byte has been replaced, the text no longer leads back to the same
    // file.
    return base::utf8_lossy(catalog::path_text(path));
}

shell::DialogFilter lut_file_filter() {
    return {"Cube LUT", {"cube", "CUBE"}};
}

shell::DialogFilter image_file_filter() {
    // Every extension in lower case and then in upper case: a dialog that matches letter case
    // exactly still shows "X.GIF" and "X.WEBP".
    shell::DialogFilter filter{
        "Images", {"jpg", "jpeg", "png", "tif", "tiff", "heic", "heif", "webp", "gif", "exr",
                   "dng", "nef",  "cr2", "cr3", "arw",  "raf",  "rw2",  "orf",  "pef", "srw",
                   "3fr", "iiq",  "erf", "nrw", "srf",  "sr2",  "crw",  "rwl",  "raw", "ori",
                   "fff", "mrw",  "kdc", "dcr", "mos",  "mef",  "arq",  "sti",  "mdc", "gpr"}};
    // The count is taken before the loop because the list grows inside it; testing against the
    // live size would never end. With 40 entries, "jpg" at index 0 gets its twin "JPG" at index
    // 40.
    const std::size_t lower = filter.extensions.size();
    for (std::size_t i = 0; i < lower; ++i) {
        filter.extensions.push_back(base::unicode_upper(filter.extensions[i]));
    }
    return filter;
}

namespace {

// Asks on the blocking pool (the dialog blocks its thread) and answers the path or null.
CommandTask pick_one(CallMessage message, shell::DialogRequest request) {
    // The body owns its request and its hold on the application, as it runs apart from this
    // coroutine's own statements.
    auto body = [app = message.app, request = std::move(request)]() -> CommandResult {
        auto picked = ask_for_path(*app, request);
        if (!picked) return std::unexpected(std::move(picked.error()));
        if (!*picked) return CommandValue::null();
        return CommandValue::json(json::json_string_literal(shown_path(**picked)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

shell::DialogRequest request_of(shell::DialogKind kind, std::optional<shell::DialogFilter> filter,
                                const CallMessage& message) {
    shell::DialogRequest request = dialog_for(kind, message);
    if (filter) request.filters.push_back(std::move(*filter));
    return request;
}

}  // namespace

CommandTask task_pick_export_folder(CallMessage message) {
    // The request is built first because it reads the window label from the message, which is
    // moved away below.
    auto request = request_of(shell::DialogKind::OpenFolder, std::nullopt, message);
    // Named for what the folder is for: the folder picker's own wording is about a folder of
    // photographs to open.
    request.title = kExportFolderTitle;
    return pick_one(std::move(message), std::move(request));
}

CommandTask task_pick_image_file(CallMessage message) {
    auto request = request_of(shell::DialogKind::OpenFile, image_file_filter(), message);
    return pick_one(std::move(message), std::move(request));
}

CommandTask task_pick_lut_file(CallMessage message) {
    auto request = request_of(shell::DialogKind::OpenFile, lut_file_filter(), message);
    return pick_one(std::move(message), std::move(request));
}

std::expected<void, std::string> open_folder_in_explorer(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is accepted. A missing path and a regular
    // file get the same refusal.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::unexpected(fmt::format("{} is not a folder", path));
    }
    return shell::open_with_desktop(path);
}

}  // namespace tervix::app
