// File dialogs: the desktop's file chooser in native mode, the page's own prompt in browser mode,
// a scripted queue in tests. A dialog blocks its caller (never the main thread) until the user
// answers; cancelling is an absent path, not an error.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::shell {

enum class DialogKind { OpenFile, OpenFolder, SaveFile };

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

// "open_file", "open_folder", "save_file": the kind as the pages see it.
std::string_view dialog_kind_name(DialogKind kind);

// A queue of prepared answers, handed out in order; every request is recorded. An empty queue
// answers with the error "no scripted dialog answer left".
class ScriptedDialogs {
public:
    void push(DialogAnswer answer);
    DialogAnswer answer(const DialogRequest& request);
    std::vector<DialogRequest> requests() const;
    DialogOps ops();

private:
    mutable std::mutex mutex_;
    std::deque<DialogAnswer> answers_;
    std::vector<DialogRequest> requests_;
};

}  // namespace tervix::shell
