/*
 * Both calls share one thread-local slot, so a kind is found only on the thread that noted it.
 */
#include "app/lib/frame/failure_kinds.h"

namespace tervix::app {
namespace {

struct FailureNote {
    std::string text;
    std::string kind;
};

thread_local FailureNote t_note;

}  // namespace

void note_failure_kind(std::string_view text, std::string_view kind) {
    t_note.text.assign(text);
    t_note.kind.assign(kind);
}

std::string take_failure_kind(std::string_view text) {
    FailureNote note = std::move(t_note);
    t_note = {};
    // Refused when empty, because find matches an empty text anywhere.
    if (note.kind.empty() || note.text.empty() || text.find(note.text) == std::string_view::npos)
        return {};
    return std::move(note.kind);
}

}  // namespace tervix::app
