/*
 * Keeps the session's table of photograph ids and file paths, and drops what belongs to a catalog
 * once another becomes active. The functions that take a Session do no locking and run under the
 * caller's hold. Those that take the AppHooks wrap such steps in with_session and hand its error
 * text back. Each table entry carries a mark for paths read from the catalog, and that mark
 * decides which paths outlive a switch.
 */
#include "app/lib/library/session_access.h"

#include "app/lib/catalog/catalog_access.h"
#include "catalog/path_text.h"

namespace tervix::app {

bool catalog_still_active(const AppHooks& app, std::uint64_t began) {
    return queued_catalog_generation(app) == began;
}

void forget_catalog_entries(Session& session) {
    session.vision_rasters.clear();
    session.sam_embeddings.clear();
    // This total has to fall to zero together with the map it sums, or it would count embeddings
    // no longer held.
    session.sam_embedding_bytes = 0;
    // Only enter_photo_path sets this mark; the listing and document steps store false, so their
    // entries stay.
    std::erase_if(session.photo_path_table,
                  [](const auto& entry) { return entry.second.from_catalog; });
}

void forget_entries_after_switch(const AppHooks& app, std::uint64_t before) {
    // An unchanged generation returns before the session lock is taken, so a step that ended up
    // switching nothing costs no wait.
    if (catalog_still_active(app, before)) return;
    // Without a session there is nothing to drop; a poisoned one refuses every later step anyway.
    (void)with_session(app, [](Session& session) { forget_catalog_entries(session); });
}

std::string session_lock_poisoned_text() {
    return lock_poisoned_text("session");
}

std::expected<std::optional<std::string>, std::string> listed_photo_path(
    const AppHooks& app, std::string_view image_id) {
    return with_session(
        app, [&](Session& session) { return session_find_named_text(session, image_id); });
}

std::expected<void, std::string> remember_photo_path(const AppHooks& app, std::string image_id,
                                                     std::string path) {
    return with_session(app, [&](Session& session) {
        // The check and the entry share one hold of the lock, so a folder listing cannot slip in
        // between and have its path replaced by the catalog's.
        if (path_unknown_step(session, image_id)) {
            enter_photo_path(session, std::move(image_id), std::move(path));
        }
    });
}

std::expected<std::vector<std::string>, std::string> export_keywords(const AppHooks& app,
                                                                     std::string_view image_id) {
    return with_catalog(app,
                        [&](catalog::Catalog& catalog) { return catalog.keywords_of(image_id); });
}

std::optional<std::string> session_find_named_text(const Session& session, std::string_view id) {
    const auto it = session.photo_path_table.find(std::string(id));
    if (it == session.photo_path_table.end()) return std::nullopt;
    // The path is returned as a copy, so it stays usable after the session lock is released.
    return it->second.path;
}

std::vector<std::string> document_member_paths_step(const Session& session,
                                                    const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
        // The result may be shorter than the ids: for a, b, c with b unlisted it holds two paths,
        // the second being that of c. A repeated id gives its path again.
        if (auto path = session_find_named_text(session, id)) out.push_back(std::move(*path));
    }
    return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> stack_frame_paths_step(
    const Session& session, const std::vector<std::string>& ids) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    out.reserve(ids.size());
    // Unlisted ids keep their place here, so result i always belongs to ids[i].
    for (const std::string& id : ids) out.emplace_back(id, session_find_named_text(session, id));
    return out;
}

std::vector<std::pair<std::string, std::string>> folder_metadata_paths_step(
    const Session& session, const std::vector<std::string>& ids) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& id : ids) {
        if (auto path = session_find_named_text(session, id))
            out.emplace_back(id, std::move(*path));
    }
    return out;
}

void session_add_listed_photo(Session& session, std::string id, std::string path) {
    // Storing false also turns an entry that came from the catalog into a listed one, which then
    // survives a catalog switch.
    session.photo_path_table[std::move(id)] = PhotoPathEntry{std::move(path), false};
}

void register_document_step(Session& session, std::string id, std::string path) {
    session_add_listed_photo(session, std::move(id), std::move(path));
}

std::string preview_path_text_step(const Session& session, std::string_view id) {
    if (auto path = session_find_named_text(session, id)) return std::move(*path);
    return std::string(id);
}

bool path_unknown_step(const Session& session, std::string_view id) {
    return !session.photo_path_table.contains(std::string(id));
}

void enter_photo_path(Session& session, std::string id, std::string path) {
    // This replaces without looking, so remember_photo_path asks path_unknown_step first;
    // otherwise a listed path would take the catalog mark and be dropped at the next switch.
    session.photo_path_table[std::move(id)] = PhotoPathEntry{std::move(path), true};
}

void repoint_photo_paths_step(Session& session, const std::filesystem::path& from,
                              const std::filesystem::path& to) {
    const std::string base = catalog::path_text(from);
    const std::string onto = catalog::path_text(to);
    for (auto& [id, entry] : session.photo_path_table) {
        // Only the path text changes, never the id or the mark. Moving /p/old to /p/new turns
        // /p/old/x.dng into /p/new/x.dng and leaves /p/older/x.dng alone.
        if (auto moved = catalog::rebase_path(entry.path, base, onto))
            entry.path = std::move(*moved);
    }
}

}  // namespace tervix::app
