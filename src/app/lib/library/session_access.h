// The timed session lock as the commands use it, and the operations on the session's photograph
// path table (photograph id -> file path, filled by folder listings). `with_session` runs one
// operation with the Session locked: "session lock poisoned" when an earlier holder unwound, a
// memory refusal raised by the operation as its text; the buffers of the session's caches are
// registered with the memory budget before and after the operation; waits and holds above 50 ms
// are reported by the lock itself (app/lib/frame/locks.h).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_caches.h"
#include "engine/memory.h"

namespace tervix::app {

// The text of a missing or poisoned session.
std::string session_lock_poisoned_text();

template <class Op>
auto with_session(const AppHooks& app, Op&& op,
                  std::source_location where = std::source_location::current()) {
    using Raw = std::invoke_result_t<Op, Session&>;
    using Out = typename detail::LockedResult<Raw>::type;
    if (!app.session) return Out(std::unexpect, session_lock_poisoned_text());
    auto guard = app.session->session.lock(where);
    if (!guard) return Out(std::unexpect, std::move(guard.error()));
    Session& session = **guard;
    // The budget learns of the cached buffers before the operation and again after it (also
    // after a refusal), so what the operation put into the caches is counted before the release.
    retain_cached_buffers(session);
    Out out = [&]() -> Out {
        try {
            if constexpr (std::is_void_v<Raw>) {
                std::forward<Op>(op)(session);
                return Out();
            } else {
                return Out(std::forward<Op>(op)(session));
            }
        } catch (const engine::MemoryError& refusal) {
            return Out(std::unexpect, refusal.message());
        }
    }();
    retain_cached_buffers(session);
    return out;
}

// ---- put steps of work that ran unlocked ----

// Whether the catalog of generation `began` is still the active one (no lock taken).
bool catalog_still_active(const AppHooks& app, std::uint64_t began);

// The put step of a result computed without the lock since the catalog generation `began` (read
// with `queued_catalog_generation` before the work started): runs `op` under the session lock
// only while that catalog is still the active one, so a result made for a catalog switched away
// meanwhile is dropped instead of being kept under ids that now name other photographs. Answers
// whether it was kept.
template <class Op>
std::expected<bool, std::string> put_unless_catalog_switched(
    const AppHooks& app, std::uint64_t began, Op&& op,
    std::source_location where = std::source_location::current()) {
    return with_session(
        app,
        [&](Session& session) {
            if (!catalog_still_active(app, began)) return false;
            std::forward<Op>(op)(session);
            return true;
        },
        where);
}

// ---- the catalog's own entries ----

// Drops what the session holds under the active catalog's photograph ids, which another catalog
// may give to other photographs: the rasters by photograph (masks, mattes, fills, depth), the
// image embeddings and the paths read from the catalog. Paths of open folders and of documents
// the session made stay.
void forget_catalog_entries(Session& session);

// The switch's half of the put steps, run by every step that can make another catalog the active
// one, after the catalog lock is released: when the generation is no longer `before`, the
// catalog's own entries are dropped under the session lock. A put step that passed its check just
// before the switch finishes before this takes the lock, so its entry goes too; one that checks
// afterwards sees the new generation and keeps nothing.
void forget_entries_after_switch(const AppHooks& app, std::uint64_t before);

// ---- a photograph's facts, each one hold of its lock ----

// The listed path of a photograph; none when unlisted; "session lock poisoned".
std::expected<std::optional<std::string>, std::string> listed_photo_path(const AppHooks& app,
                                                                         std::string_view image_id);
// Enters the path read from the catalog for an unlisted photograph.
std::expected<void, std::string> remember_photo_path(const AppHooks& app, std::string image_id,
                                                     std::string path);
// The photograph's keywords, sorted by text; the catalog's text on failure.
std::expected<std::vector<std::string>, std::string> export_keywords(const AppHooks& app,
                                                                     std::string_view image_id);

// ---- operations on the photograph path table (run inside with_session) ----

// The stored path of a photograph id.
std::optional<std::string> session_find_named_text(const Session& session, std::string_view id);
// The paths of the listed ids, in list order (unlisted ids skipped).
std::vector<std::string> document_member_paths_step(const Session& session,
                                                    const std::vector<std::string>& ids);
// One entry per id, in list order: the id with its path or none.
std::vector<std::pair<std::string, std::optional<std::string>>> stack_frame_paths_step(
    const Session& session, const std::vector<std::string>& ids);
// (id, path) of the listed ids, in list order (unlisted ids skipped).
std::vector<std::pair<std::string, std::string>> folder_metadata_paths_step(
    const Session& session, const std::vector<std::string>& ids);
// Enters a photograph of an open folder's listing (replacing an entry of the same id).
void session_add_listed_photo(Session& session, std::string id, std::string path);
// Enters a document (panorama, stack, baked composite) a command has just made and the catalog
// took in, so later commands find its file; an entry of the same id is replaced.
void register_document_step(Session& session, std::string id, std::string path);
// The label of a preview: the photograph's path when the table holds the id, else the id.
std::string preview_path_text_step(const Session& session, std::string_view id);
// True when the table holds no path for the id.
bool path_unknown_step(const Session& session, std::string_view id);
// Enters the path read from the photograph's catalog record.
void enter_photo_path(Session& session, std::string id, std::string path);
// Every path at or below `from` (by components) moves below `to` with the same remaining
// components; other paths stay.
void repoint_photo_paths_step(Session& session, const std::filesystem::path& from,
                              const std::filesystem::path& to);

}  // namespace tervix::app
