// File dialogs: the desktop's file chooser in native mode, the page's own prompt in browser mode,
// a scripted queue in tests. A dialog blocks its caller (never the main thread) until the user
// answers; cancelling is an absent path, not an error.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::shell {

// OpenFiles picks one or more existing files at once.
enum class DialogKind { OpenFile, OpenFolder, SaveFile, OpenFiles };

struct DialogFilter {
    std::string name;                     // "Python scripts"
    std::vector<std::string> extensions;  // without the dot: {"py"}
};

struct DialogRequest {
    DialogKind kind = DialogKind::OpenFile;
    std::string title;
    std::string default_path;  // folder to start in, or (save) the suggested file
    std::vector<DialogFilter> filters;
    std::string window_label = "main";  // the window the dialog belongs to
};

// The chosen path, nothing when the user cancelled, or why no dialog could be shown.
using DialogAnswer = std::expected<std::optional<std::string>, std::string>;
using DialogOps = std::function<DialogAnswer(const DialogRequest&)>;
// The chosen paths of an OpenFiles dialog (at least one), nothing when the user cancelled.
using DialogPicks = std::expected<std::optional<std::vector<std::string>>, std::string>;
using DialogManyOps = std::function<DialogPicks(const DialogRequest&)>;

// A page's answer naming more paths than this is refused (and cancels the dialog).
inline constexpr std::size_t kMaxDialogPaths = 10000;

// "open_file", "open_folder", "save_file", "open_files": the kind as the pages see it.
std::string_view dialog_kind_name(DialogKind kind);

// A queue of prepared answers, handed out in order to both kinds of asking (a one-path dialog
// takes the first of several prepared paths, a several-files dialog one prepared path as a list
// of one); every request is recorded. An empty queue answers with the error "no scripted dialog
// answer left".
class ScriptedDialogs {
public:
    void push(DialogAnswer answer);
    void push_paths(DialogPicks answer);
    DialogAnswer answer(const DialogRequest& request);
    DialogPicks answer_many(const DialogRequest& request);
    std::vector<DialogRequest> requests() const;
    DialogOps ops();
    DialogManyOps many_ops();

private:
    DialogPicks next(const DialogRequest& request);

    mutable std::mutex mutex_;
    std::deque<DialogPicks> answers_;
    std::vector<DialogRequest> requests_;
};

}  // namespace tervix::shell
