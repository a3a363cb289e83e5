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
    }
    return "open_file";
}

void ScriptedDialogs::push(DialogAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

DialogAnswer ScriptedDialogs::answer(const DialogRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (answers_.empty()) return std::unexpected(std::string("no scripted dialog answer left"));
    DialogAnswer next = std::move(answers_.front());
    answers_.pop_front();
    return next;
}

std::vector<DialogRequest> ScriptedDialogs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

DialogOps ScriptedDialogs::ops() {
    return [this](const DialogRequest& request) { return answer(request); };
}

}  // namespace tervix::shell
