/*
 * Creates, reads and edits stack documents, recipe files that name the frames lying beside them,
 * and exposes this as commands. An edit looks the image up in the session, refuses it when it is
 * unlisted or no stack, reads the manifest, changes the copy in memory and writes it back before
 * telling the session. Frames that are appended or picked pass one shared check, and a refused
 * frame is logged while the others go on. The task functions read their arguments first and then
 * hand the work over together with a function that writes the result as text.
 */
#include "app/lib/render/stack_documents.h"
#include "app/lib/readers/stack_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/library/rendered_files.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/library/document_registration.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/session_access.h"
#include "app/lib/render/document_commands.h"
#include "app/lib/render/document_frame.h"
#include "app/lib/render/pano_documents.h"
#include "app/lib/stacks/stack_lists.h"
#include "base/text.h"
#include "catalog/scan.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

bool has_extension(const fs::path& path, bool (*test)(std::string_view)) {
    const std::string extension = path.extension().string();
    // extension() keeps the dot, so a usable one has at least two characters: "a" gives an empty
    // text and "a." gives ".", and both answer false. The test receives the text without the dot.
    return extension.size() >= 2 && test(std::string_view(extension).substr(1));
}

// A listed document: its path (none when the listing holds none) and whether it is a stack.
struct ListedStack {
    std::optional<fs::path> path;
    bool is_stack = false;
};
// Keeps three cases apart: a failed lookup is an error, an unlisted image has no path, and a
// listed one also says whether it is a stack. Readers treat the middle case as "nothing here",
// changing commands as a refusal.
std::expected<ListedStack, std::string> listed_stack(const AppHooks& app,
                                                     std::string_view image_id) {
    auto path = with_session_lookup_entry(app, image_id);
    if (!path) return std::unexpected(std::move(path.error()));
    ListedStack found{std::move(*path)};
    // Tests the path inside `found`, because `path` was moved from on the line before.
    found.is_stack = found.path && is_stack_document(*found.path);
    return found;
}

// The document a changing command works on: refused when unlisted (`unlisted` text) or no stack.
std::expected<fs::path, std::string> changed_stack_path(const AppHooks& app,
                                                        std::string_view image_id,
                                                        std::string_view unlisted) {
    auto listed = listed_stack(app, image_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // Must come before the stack test, since an unlisted image has `is_stack` false too and would
    // get the wrong text.
    if (!listed->path) return std::unexpected(std::string(unlisted));
    if (!listed->is_stack) return std::unexpected(std::string(kNotStackText));
    return std::move(*listed->path);
}

// A frame offered to a stack: its path, or the whole "warn" line of why it has none.
using FrameCandidate = std::expected<fs::path, std::string>;

// Candidates in turn against the members as they grow; a candidate without a path logs its line,
// a refusal "{prefix}{text}". Answers how many joined.
std::size_t append_checked(const AppHooks& app, const fs::path& folder,
                           const std::vector<FrameCandidate>& candidates, std::string_view prefix,
                           StackManifest& manifest) {
    std::size_t joined = 0;
    for (const FrameCandidate& candidate : candidates) {
        if (!candidate) {
            // The error is already the whole line, so the prefix is not put before it.
            emit_log(app, "warn", candidate.error());
            continue;
        }
        // Checks against the members as they stand now, including those just added. With "a.jpg"
        // in the stack and "b.jpg" offered twice, the first joins, the second is logged as already
        // there, and the answer is 1.
        auto name = check_stack_frame(folder, *candidate, manifest.members);
        if (!name) {
            emit_log(app, "warn", fmt::format("{}{}", prefix, name.error()));
            continue;
        }
        manifest.members.push_back(std::move(*name));
        ++joined;
    }
    return joined;
}

// The file goes first: if writing it fails, the session is not touched and the error is returned.
// Between the two steps the disk already holds the new manifest while the session has not been
// told.
std::expected<void, std::string> write_changed(const AppHooks& app, std::string_view image_id,
                                               const fs::path& path,
                                               const StackManifest& manifest) {
    if (auto written = write_stack_manifest(path, manifest); !written) return written;
    kill_point(kKillStackWritten);
    return with_session_document(app, image_id);
}

}  // namespace

// Goes by the extension alone; the file is not opened and need not exist.
bool is_stack_document(const fs::path& path) {
    return has_extension(path, &catalog::is_stack_extension);
}

// Answers the bare file name, the form in which a manifest lists its members, or the reason for
// refusing. Nothing is added here; the caller appends the name.
std::expected<std::string, std::string> check_stack_frame(const fs::path& folder,
                                                          const fs::path& candidate,
                                                          const std::vector<std::string>& members) {
    // A path such as "photos/" ends in a separator and has no file name, so it stops here, before
    // the messages that need a name.
    if (!candidate.has_filename())
        return std::unexpected(std::string("that path has no file name"));
    const std::string name = base::utf8_lossy(candidate.filename().string());
    // Component by component, a trailing separator of either side not counted.
    const auto without_trailing_separator = [](fs::path path) {
        // "/p/a/" becomes "/p/a", while the root "/" has no relative part and stays as it is.
        if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
        return path;
    };
    const fs::path parent = candidate.parent_path();
    // A bare "a.jpg" has an empty parent and is refused, since it does not say which folder it
    // lies in. The comparison looks at the path text and not at the disk, so another route to the
    // same folder, through a link or "..", counts as different.
    if (parent.empty() ||
        without_trailing_separator(parent) != without_trailing_separator(folder)) {
        return std::unexpected(
            fmt::format("{} is in a different folder; a stack's frames live beside it in {}", name,
                        base::utf8_lossy(folder.string())));
    }
    // Needed because the file dialog offers recipe extensions along with photographs.
    if (is_stack_document(candidate) || has_extension(candidate, &catalog::is_pano_extension)) {
        return std::unexpected(
            fmt::format("{} is a recipe, not a photograph; it cannot be a frame", name));
    }
    // Names are compared exactly, so "A.jpg" and "a.jpg" count as two frames.
    if (std::ranges::find(members, name) != members.end()) {
        return std::unexpected(fmt::format("{} is already in the stack", name));
    }
    return name;
}

StackInfo stack_info_record(const fs::path& path, const StackManifest& manifest) {
    const fs::path folder = document_folder(path);
    StackInfo info;
    info.mode = manifest.mode;
    info.align = manifest.align;
    info.members = manifest.members;
    // This list and the next are worked out on every call from the folder and the member names, so
    // the record follows the files as they come and go.
    info.missing = collect_missing_member_names(folder, manifest.members);
    info.rendered = collect_readable_stack_members(folder, manifest.members);
    return info;
}

// Works in stages that each need the one before: frame paths from the session, the document
// through the catalog, then its entry in the session. The session and catalog calls follow one
// another and are not nested, so neither waits inside the other.
std::expected<ImageRow, std::string> create_stack_document(const AppHooks& app,
                                                           const std::vector<std::string>& ids,
                                                           const std::string& mode,
                                                           const std::optional<std::string>& name) {
    // Counts the ids as given, before any is looked up. This and the name check come first, so a
    // bad request ends without touching the session or the catalog.
    if (ids.size() < 2) return std::unexpected(std::string(kStackTooFewFramesText));
    if (name) {
        if (auto plain = check_plain_file_name(*name); !plain)
            return std::unexpected(plain.error());
    }
    auto paths = with_session(
        app, [&](Session& session) { return document_member_paths_step(session, ids); });
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto frames = new_document_frames(*paths, ids.size());
    if (!frames) return std::unexpected(std::move(frames.error()));
    // Without a given name, one is made from the mode and the frames' paths.
    frames->stem = name ? *name : default_stack_name(mode, *paths);
    // The caller is not asked about alignment: it starts from the mode and can be changed later
    // with update_stack_document.
    const bool align = stack_mode_aligns(mode);
    auto made = with_catalog(app, [&](catalog::Catalog& catalog) {
        return register_stack_document(catalog, mode, *frames, align);
    });
    if (!made) return std::unexpected(std::move(made.error()));
    // Has to follow the catalog step, which supplies the image id and path passed here.
    if (auto entered = with_session_register_document(app, made->image_id, made->path); !entered) {
        return std::unexpected(std::move(entered.error()));
    }
    return std::move(made->row);
}

std::expected<std::optional<StackInfo>, std::string> stack_document_info(
    const AppHooks& app, std::string_view image_id) {
    auto listed = listed_stack(app, image_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // An ordinary photograph or an unlisted image answers an empty value and not an error, so this
    // can be asked about any image.
    if (!listed->is_stack) return std::optional<StackInfo>();
    auto manifest = read_stack_manifest(*listed->path);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    return std::optional<StackInfo>(stack_info_record(*listed->path, *manifest));
}

// Fields left unset keep their value from the file. The edits are made on a copy in memory, so a
// refusal halfway through leaves the manifest on disk as it was. With no field set the file is
// still written again.
std::expected<StackInfo, std::string> update_stack_document(const AppHooks& app,
                                                            std::string_view image_id,
                                                            const StackChanges& changes) {
    auto path = changed_stack_path(app, image_id, kImageNotListedText);
    if (!path) return std::unexpected(std::move(path.error()));
    auto manifest = read_stack_manifest(*path);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (changes.mode) manifest->mode = *changes.mode;
    if (changes.align) manifest->align = *changes.align;
    if (changes.members) {
        // The new list replaces the old one whole, so a request that means to add one frame must
        // send the others too.
        if (changes.members->size() < 2) {
            return std::unexpected(std::string(kStackTooFewFramesText));
        }
        for (const std::string& member : *changes.members) {
            // Members are found beside the stack by name, so an entry that is more than a plain
            // file name is refused, and one bad entry refuses the whole update.
            if (auto plain = check_plain_file_name(member); !plain) {
                return std::unexpected(plain.error());
            }
        }
        manifest->members = *changes.members;
    }
    if (auto done = write_changed(app, image_id, *path, *manifest); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return stack_info_record(*path, *manifest);
}

std::expected<StackInfo, std::string> stack_append_frames(
    const AppHooks& app, std::string_view stack_id, const std::vector<std::string>& frame_ids) {
    auto path = changed_stack_path(app, stack_id, kStackNotListedText);
    if (!path) return std::unexpected(std::move(path.error()));
    auto manifest = read_stack_manifest(*path);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // The session is held just long enough to turn ids into paths; the checks and the file write
    // come after it.
    auto found = with_session(
        app, [&](Session& session) { return stack_frame_paths_step(session, frame_ids); });
    if (!found) return std::unexpected(std::move(found.error()));

    std::vector<FrameCandidate> candidates;
    for (const auto& [id, listed] : *found) {
        if (listed) {
            candidates.emplace_back(fs::path(*listed));
        } else {
            // An id without a path becomes a ready log line in place of an error, so one stale id
            // does not keep the other frames out.
            candidates.emplace_back(std::unexpect,
                                    fmt::format("Add to stack: {} is not in the open folder", id));
        }
    }
    const std::size_t joined =
        append_checked(app, document_folder(*path), candidates, "Add to stack: ", *manifest);
    // When every candidate was refused the file stays unwritten, and the call still succeeds with
    // the stack as it is.
    if (joined == 0) return stack_info_record(*path, *manifest);
    if (auto done = write_changed(app, stack_id, *path, *manifest); !done) {
        return std::unexpected(std::move(done.error()));
    }
    // One frame reads "Added 1 frame to", two read "Added 2 frames to".
    emit_log(app, "info",
             fmt::format("Added {} frame{} to {}", joined, joined == 1 ? "" : "s",
                         base::utf8_lossy(path->filename().string())));
    return stack_info_record(*path, *manifest);
}

std::expected<std::optional<StackInfo>, std::string> stack_add_picked_frames(
    const AppHooks& app, std::string_view image_id) {
    // Checked before the dialog opens, so nobody picks files for an image that cannot take them.
    auto path = changed_stack_path(app, image_id, kImageNotListedText);
    if (!path) return std::unexpected(std::move(path.error()));
    const fs::path folder = document_folder(*path);
    if (!app.pick_paths) return std::unexpected(std::string("no file dialog can be shown"));
    shell::DialogRequest request;
    request.kind = shell::DialogKind::OpenFiles;
    request.default_path = folder.string();
    // Every listed extension, documents included: a picked recipe is refused by the frame check
    // with its reason rather than hidden from the dialog.
    request.filters.push_back({"Photographs", std::vector<std::string>(
                                                  catalog::kSupportedExtensions.begin(),
                                                  catalog::kSupportedExtensions.end())});
    auto picked = app.pick_paths(request);
    if (!picked) return std::unexpected(std::move(picked.error()));
    // The outer value says whether the dialog worked, the inner one whether it gave a selection.
    // No selection answers an empty value, which the command writes as null.
    if (!*picked) return std::optional<StackInfo>();

    // Read after the dialog closes, because it may stay open for long: a manifest read earlier
    // could overwrite changes made in the meantime.
    auto manifest = read_stack_manifest(*path);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    std::vector<FrameCandidate> candidates;
    for (const std::string& pick : **picked) {
        if (pick.empty()) {
            candidates.emplace_back(std::unexpect,
                                    "Add frames skipped a pick: the pick names no path");
        } else {
            candidates.emplace_back(fs::path(pick));
        }
    }
    const std::size_t joined = append_checked(app, folder, candidates, "Add frames: ", *manifest);
    // Nothing joined means no write, but the record is still returned, which sets this case apart
    // from a dialog without a selection.
    if (joined > 0) {
        if (auto done = write_changed(app, image_id, *path, *manifest); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    return std::optional<StackInfo>(stack_info_record(*path, *manifest));
}

// ---- the commands ----

namespace {

// A plain function with a fixed argument type, so the commands below can pass its address.
std::string write_stack_info(const StackInfo& info) {
    return write_result(info);
}
std::string write_optional_stack_info(const std::optional<StackInfo>& info) {
    return info ? write_result(*info) : std::string("null");
}

}  // namespace

// The arguments are read before the message is moved into the pool call, and the first bad one
// answers the command. The lambda owns its values because it runs after this function has
// returned.
CommandTask task_create_stack(CallMessage message) {
    auto ids = CreateStackArgs::read<"imageIds">(message);
    if (!ids) return queued_error(std::move(ids.error()));
    auto mode = CreateStackArgs::read<"mode">(message);
    if (!mode) return queued_error(std::move(mode.error()));
    auto name = CreateStackArgs::read<"name">(message);
    if (!name) return queued_error(std::move(name.error()));
    return pool_command(
        std::move(message),
        [ids = std::move(*ids), mode = std::move(*mode), name = std::move(*name)](
            const AppHooks& app) { return create_stack_document(app, ids, mode, name); },
        &write_image_row);
}

CommandTask task_stack_info(CallMessage message) {
    return id_command(std::move(message), &DocumentIdArgs::read<"imageId">, &stack_document_info,
                      &write_optional_stack_info);
}

CommandTask task_update_stack(CallMessage message) {
    auto id = UpdateStackArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    StackChanges changes;
    // The three optional reads share this one slot, so a single test after them catches a failure
    // in any of them.
    std::optional<std::string> failed;
    read_optional_arg(message, &UpdateStackArgs::read<"mode">, changes.mode, failed);
    read_optional_arg(message, &UpdateStackArgs::read<"align">, changes.align, failed);
    read_optional_arg(message, &UpdateStackArgs::read<"members">, changes.members, failed);
    if (failed) return queued_error(std::move(*failed));
    // The id travels beside the lambda and is handed back to it as a view when the work runs.
    return pool_command_for(
        std::move(message), std::move(*id),
        [changes = std::move(changes)](const AppHooks& app, std::string_view id) {
            return update_stack_document(app, id, changes);
        },
        &write_stack_info);
}

CommandTask task_stack_append(CallMessage message) {
    auto id = StackAppendArgs::read<"stackId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto frames = StackAppendArgs::read<"frameIds">(message);
    if (!frames) return queued_error(std::move(frames.error()));
    return pool_command_for(
        std::move(message), std::move(*id),
        [frames = std::move(*frames)](const AppHooks& app, std::string_view id) {
            return stack_append_frames(app, id, frames);
        },
        &write_stack_info);
}

// Shares its argument and writer with task_stack_info, so the caller gets either a stack record or
// null.
CommandTask task_stack_add_frames(CallMessage message) {
    return id_command(std::move(message), &DocumentIdArgs::read<"imageId">,
                      &stack_add_picked_frames, &write_optional_stack_info);
}

}  // namespace tervix::app
