#include "app/shell/dialogs.h"

namespace tervix::shell {

std::string_view dialog_kind_name(DialogKind kind) {
    switch (kind) {
        case DialogKind::OpenFile:
            return "open_file";
        case DialogKind::OpenFolder:
            return "open_folder";
        case DialogKind::SaveFile:
            return "save_file";
        case DialogKind::OpenFiles:
            return "open_files";
    }
    return "open_file";
}

void ScriptedDialogs::push(DialogAnswer answer) {
    if (!answer) return push_paths(std::unexpected(std::move(answer.error())));
    if (!*answer) return push_paths(std::optional<std::vector<std::string>>());
    push_paths(std::optional(std::vector<std::string>{std::move(**answer)}));
}

void ScriptedDialogs::push_paths(DialogPicks answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

DialogPicks ScriptedDialogs::next(const DialogRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (answers_.empty()) return std::unexpected(std::string("no scripted dialog answer left"));
    DialogPicks next = std::move(answers_.front());
    answers_.pop_front();
    return next;
}

DialogAnswer ScriptedDialogs::answer(const DialogRequest& request) {
    DialogPicks picked = next(request);
    if (!picked) return std::unexpected(std::move(picked.error()));
    if (!*picked || (*picked)->empty()) return std::optional<std::string>();
    return std::optional(std::move((*picked)->front()));
}

DialogPicks ScriptedDialogs::answer_many(const DialogRequest& request) {
    return next(request);
}

std::vector<DialogRequest> ScriptedDialogs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

DialogOps ScriptedDialogs::ops() {
    return [this](const DialogRequest& request) { return answer(request); };
}

DialogManyOps ScriptedDialogs::many_ops() {
    return [this](const DialogRequest& request) { return answer_many(request); };
}

}  // namespace tervix::shell
