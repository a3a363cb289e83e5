/*
 * Carries out the four panorama commands and the steps they share with stacks: a task function
 * reads the call's arguments and hands a body over, and the body answers with a record or an error
 * text. The recipe file is loaded afresh for each request that needs its settings, so no copy of
 * them is held here. The one state kept is a process-wide table of crops: a stitch enters its
 * result through publish_pano_crop, and pano_auto_crop_of sleeps on the table until the entry for
 * its id and settings appears or its time runs out.
 */
#include "app/lib/render/pano_documents.h"
#include "app/lib/readers/pano_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/names.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/lens_profile.h"
#include "app/lib/readers/manifest_frames.h"
#include "app/lib/render/document_commands.h"
#include "app/lib/render/document_frame.h"
#include "app/lib/stacks/stack_lists.h"
#include "base/json_write.h"
#include "base/text.h"
#include "catalog/scan.h"

namespace tervix::app {

namespace fs = std::filesystem;

// ---- shared by panorama and stack documents ----

std::expected<DocumentFrames, std::string> new_document_frames(
    const std::vector<std::string>& paths, std::size_t id_count) {
    // The lengths are the only sign of an unlisted id: 3 ids that give 2 paths are refused here.
    // No ids and no paths pass, and the empty answer below then keeps front() from being called on
    // an empty list.
    if (paths.size() < id_count) return std::unexpected(std::string(kFramesNotListedText));
    DocumentFrames frames;
    if (paths.empty()) return frames;
    frames.folder = fs::path(paths.front()).parent_path();
    // A bare name such as "a.jpg" has an empty parent path. Caught here it gets its own text; the
    // loop would report it as folders that differ.
    if (frames.folder.empty()) return std::unexpected(std::string(kFramesNoFolderText));
    for (const std::string& text : paths) {
        const fs::path parent = fs::path(text).parent_path();
        if (parent.empty() || parent != frames.folder) {
            return std::unexpected(std::string(kFramesFoldersDifferText));
        }
    }
    frames.frames = collect_file_names(paths);
    return frames;
}

namespace {

// For IMG_1.jpg, IMG_2.jpg and IMG_5.jpg this gives "IMG_1-IMG_5"; a single path gives its stem
// twice. Only the last extension is dropped, so "a.b.jpg" counts as "a.b".
std::string first_last_stems(const std::vector<std::string>& paths) {
    if (paths.empty()) return "-";
    return fmt::format("{}-{}", base::utf8_lossy(fs::path(paths.front()).stem().string()),
                       base::utf8_lossy(fs::path(paths.back()).stem().string()));
}

}  // namespace

// The indexes in `used` count from the start of `names`, not from `begin`: for a, b, c, d with the
// range 1 to 4 and used {2}, the answer is b, d. Neither bound is checked here; a `begin` at or
// past `end` gives an empty list.
std::vector<std::string> frames_left_out(std::span<const std::string> names, std::size_t begin,
                                         std::size_t end, const std::set<std::uint64_t>& used) {
    std::vector<std::string> left;
    for (std::size_t i = begin; i < end; ++i) {
        if (!used.contains(i)) left.push_back(names[i]);
    }
    return left;
}

std::string default_pano_name(const std::vector<std::string>& paths) {
    return "PANO_" + first_last_stems(paths);
}

// The mode "hdr" with frames from IMG_1 to IMG_3 gives "HDR_IMG_1-IMG_3".
std::string default_stack_name(std::string_view mode, const std::vector<std::string>& paths) {
    return fmt::format("{}_{}", full_upper_case(mode), first_last_stems(paths));
}

std::expected<void, std::string> with_session_register_document(const AppHooks& app,
                                                                const std::string& image_id,
                                                                const fs::path& path) {
    return with_session(
        app, [&](Session& session) { register_document_step(session, image_id, path.string()); });
}

std::expected<void, std::string> with_session_document(const AppHooks& app,
                                                       std::string_view image_id) {
    return with_session(app,
                        [&](Session& session) { bump_document_revision_step(session, image_id); });
}

// Keeps two outcomes apart: an error means the session step could not be done, while an empty
// optional is the normal answer for an id that is not listed.
std::expected<std::optional<fs::path>, std::string> with_session_lookup_entry(
    const AppHooks& app, std::string_view image_id) {
    auto listed = with_session(
        app, [&](Session& session) { return session_find_named_text(session, image_id); });
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (!*listed) return std::optional<fs::path>();
    return std::optional<fs::path>(fs::path(**listed));
}

// ---- panorama documents ----

namespace {

// path.extension() keeps its dot, so the first character is cut before the test. The size check
// turns away "name" (no extension) and "name." (a lone dot). Letter case is left to the test.
bool extension_is(const fs::path& path, bool (*test)(std::string_view)) {
    const std::string extension = path.extension().string();
    if (extension.size() < 2) return false;
    return test(std::string_view(extension).substr(1));
}

// The recipe of a listed panorama document: none when the id is not listed or its file is no
// panorama (both answered as none by the commands that describe, refused by those that change).
struct ListedDocument {
    // Empty for an unlisted id, but set for a listed photograph of another kind.
    // update_pano_document needs the difference for its refusal texts; the describing bodies look
    // at is_document alone.
    std::optional<fs::path> path;
    bool is_document = false;
};
std::expected<ListedDocument, std::string> listed_pano(const AppHooks& app,
                                                       std::string_view image_id) {
    auto path = with_session_lookup_entry(app, image_id);
    if (!path) return std::unexpected(std::move(path.error()));
    ListedDocument found{std::move(*path)};
    // is_document can be true only when path is set, which is why callers dereference path after
    // testing nothing but is_document.
    found.is_document = found.path && is_pano_document(*found.path);
    return found;
}

}  // namespace

bool is_pano_document(const fs::path& path) {
    return extension_is(path, &catalog::is_pano_extension);
}

PanoInfo pano_info_record(const fs::path& path, const PanoManifest& manifest) {
    const fs::path folder = document_folder(path);
    PanoInfo info;
    info.surface = manifest.surface;
    info.gain_compensation = manifest.gain_compensation;
    info.straighten = manifest.straighten;
    info.bands = manifest.bands;
    info.members = manifest.members;
    // Missing members are reported, not refused, so a document whose frames have been moved away
    // can still be described.
    info.missing = collect_missing_member_names(folder, manifest.members);
    info.lens_correction = manifest.lens_correction;
    info.auto_crop = manifest.auto_crop;
    const std::vector<std::string> lenses =
        collect_member_lens_texts(process_lens_database(), folder, manifest.members);
    // The list has one text for each member the database knows. With three members of which only
    // the last two are known, lens_frames is 2 and lens_profile is that of the second member.
    info.lens_frames = lenses.size();
    if (!lenses.empty()) info.lens_profile = lenses.front();
    return info;
}

std::expected<ImageRow, std::string> create_pano_document(const AppHooks& app,
                                                          const std::vector<std::string>& ids,
                                                          const std::optional<std::string>& name) {
    // The checks that need no lock come first, so a bad request is refused before the session or
    // the catalog is touched.
    if (ids.size() < 2) return std::unexpected(std::string(kPanoTooFewFramesText));
    if (name) {
        if (auto plain = check_plain_file_name(*name); !plain)
            return std::unexpected(plain.error());
    }
    auto paths = with_session(
        app, [&](Session& session) { return document_member_paths_step(session, ids); });
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto frames = new_document_frames(*paths, ids.size());
    if (!frames) return std::unexpected(std::move(frames.error()));
    frames->stem = name ? *name : default_pano_name(*paths);
    auto made = with_catalog(
        app, [&](catalog::Catalog& catalog) { return register_pano_document(catalog, *frames); });
    if (!made) return std::unexpected(std::move(made.error()));
    // The id exists only once the catalog has made the document, so this step cannot move ahead of
    // it. The row is handed out after the session has taken the id in, so that a following command
    // can find it.
    if (auto entered = with_session_register_document(app, made->image_id, made->path); !entered) {
        return std::unexpected(std::move(entered.error()));
    }
    return std::move(made->row);
}

std::expected<std::optional<PanoInfo>, std::string> pano_document_info(const AppHooks& app,
                                                                       std::string_view image_id) {
    auto listed = listed_pano(app, image_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // Asking about an ordinary photograph is no error. A panorama whose recipe cannot be loaded is
    // one, and takes the path below.
    if (!listed->is_document) return std::optional<PanoInfo>();
    auto manifest = load_pano_manifest_file(*listed->path);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    return std::optional<PanoInfo>(pano_info_record(*listed->path, *manifest));
}

// Works on its own copy of the manifest, so a refusal over the members discards the settings
// merged before it and leaves no half-changed recipe behind.
std::expected<PanoManifest, std::string> merged_pano_manifest(PanoManifest manifest,
                                                              const PanoChanges& changes) {
    if (changes.surface) manifest.surface = *changes.surface;
    if (changes.gain_compensation) manifest.gain_compensation = *changes.gain_compensation;
    if (changes.straighten) manifest.straighten = *changes.straighten;
    // A count out of range is pulled in, not refused: 0 becomes 1 and 9 becomes 6.
    if (changes.bands) manifest.bands = std::clamp(*changes.bands, kMinPanoBands, kMaxPanoBands);
    if (changes.lens_correction) manifest.lens_correction = *changes.lens_correction;
    if (changes.auto_crop) manifest.auto_crop = *changes.auto_crop;
    // The new list replaces the old one whole, order included, and each name is checked before the
    // assignment.
    if (changes.members) {
        if (changes.members->size() < 2) {
            return std::unexpected(std::string(kPanoTooFewFramesText));
        }
        for (const std::string& member : *changes.members) {
            if (auto plain = check_plain_file_name(member); !plain) {
                return std::unexpected(plain.error());
            }
        }
        manifest.members = *changes.members;
    }
    return manifest;
}

std::expected<PanoInfo, std::string> update_pano_document(const AppHooks& app,
                                                          std::string_view image_id,
                                                          const PanoChanges& changes) {
    auto listed = listed_pano(app, image_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // The path is tested before the kind: is_document is false in both cases, so the other order
    // would tell the caller of an unlisted id that it is not a panorama.
    if (!listed->path) return std::unexpected(std::string(kImageNotListedText));
    if (!listed->is_document) return std::unexpected(std::string(kNotPanoramaText));
    auto manifest = load_pano_manifest_file(*listed->path);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    auto merged = merged_pano_manifest(std::move(*manifest), changes);
    if (!merged) return std::unexpected(std::move(merged.error()));
    // Comes before the change is counted: a failure here returns with the session's count and held
    // pictures as they were.
    if (auto written = panorama_recipe_text(*listed->path, *merged); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // Goes by which settings were given, not by whether they differ: sending the present surface
    // again still counts as a change. The automatic crop alone counts nothing, so the session
    // keeps what it holds. A new setting that alters the stitched pixels must join this list.
    const bool changes_pixels = changes.surface || changes.gain_compensation ||
                                changes.straighten || changes.bands || changes.members ||
                                changes.lens_correction;
    if (changes_pixels) {
        if (auto counted = with_session_document(app, image_id); !counted) {
            return std::unexpected(std::move(counted.error()));
        }
    }
    // Built from the merged manifest, so the caller sees the values as kept: bands sent as 9 come
    // back as 6.
    return pano_info_record(*listed->path, *merged);
}

// ---- the crops the stitch publishes ----

namespace {

// Keyed by the image id and the settings text the stitch used: a crop answers only for the exact
// recipe it was found for, and going back to earlier settings finds the crop made for them.
using PanoCropKey = std::pair<std::string, std::string>;

// The mutex guards `crops`. A key that is absent means no stitch of those settings has published
// yet; a key holding none means one published without a crop. Waiters depend on the difference,
// since only the first case is worth waiting for.
struct PanoCropTable {
    std::mutex mutex;
    std::condition_variable published;
    std::map<PanoCropKey, std::optional<PanoCrop>> crops;
};

// One table for the whole process, built at the first call; the language builds it once even when
// several threads arrive together.
PanoCropTable& pano_crop_table() {
    static PanoCropTable table;
    return table;
}

}  // namespace

void publish_pano_crop(const std::string& image_id, std::string settings,
                       std::optional<PanoCrop> crop) {
    PanoCropTable& table = pano_crop_table();
    {
        std::lock_guard lock(table.mutex);
        // A stitch run again for the same settings must replace its entry, for instance a none
        // left by an earlier failure; a plain insert would keep the old one.
        table.crops.insert_or_assign(PanoCropKey(image_id, std::move(settings)), crop);
    }
    // All waiters are woken because they may wait for different keys, and notify_one could pick
    // one whose key is still absent. The lock is released by now, so a woken thread need not wait
    // for this one to let go.
    table.published.notify_all();
}

std::expected<std::optional<PanoCrop>, std::string> pano_auto_crop_of(
    const AppHooks& app, std::string_view image_id, bool even_off, std::chrono::milliseconds wait) {
    using None = std::optional<PanoCrop>;
    auto listed = listed_pano(app, image_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (!listed->is_document) return None();
    auto manifest = load_pano_manifest_file(*listed->path);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (!manifest->auto_crop && !even_off) return None();
    // The settings are read afresh, as the stitch reads them, so that they compare as its text.
    auto again = load_pano_manifest_file(*listed->path);
    if (!again) return std::unexpected(std::string(kBadPanoManifestText));
    const std::string settings = pano_settings_json(*again);

    // Fixed once, so wake-ups for other documents do not stretch the wait, and on the steady
    // clock, so setting the system time does not either. A wait of zero only looks at what is
    // already published.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    PanoCropTable& table = pano_crop_table();
    std::unique_lock lock(table.mutex);
    const PanoCropKey key(std::string(image_id), settings);
    const std::optional<PanoCrop>* found = nullptr;
    // The predicate also runs before the first sleep, so a crop published earlier is answered
    // without waiting. It runs under the lock, which is let go only while sleeping and is held
    // again on return; `found` points into the table and may be read only because of that.
    const bool matched = table.published.wait_until(lock, deadline, [&] {
        const auto entry = table.crops.find(key);
        found = entry != table.crops.end() ? &entry->second : nullptr;
        return found != nullptr;
    });
    // The order matters: after a timeout `found` is null, and only a match makes it fit to
    // dereference.
    if (!matched || !*found) return None();
    const PanoCrop whole{0.0f, 0.0f, 1.0f, 1.0f};
    // The comparison is exact: only 0, 0, 1, 1 counts as nothing to crop, while 0, 0, 1, 0.99 is
    // handed out.
    if (**found == whole) return None();
    return None(**found);
}

// ---- the commands ----

namespace {

// None becomes JSON null, a successful answer the caller can tell from both a record and an error.
std::string write_optional_pano_info(const std::optional<PanoInfo>& info) {
    return info ? write_result(*info) : std::string("null");
}

std::string write_pano_crop(const std::optional<PanoCrop>& crop) {
    if (!crop) return "null";
    std::string out;
    json::append_json(out, *crop);
    return out;
}

}  // namespace

CommandTask task_create_pano(CallMessage message) {
    // Arguments are read before the message is moved into pool_command, since its contents cannot
    // be relied on afterwards. The body then owns the ids and the name and refers to none of this
    // function's locals.
    auto ids = CreatePanoArgs::read<"imageIds">(message);
    if (!ids) return queued_error(std::move(ids.error()));
    auto name = CreatePanoArgs::read<"name">(message);
    if (!name) return queued_error(std::move(name.error()));
    return pool_command(
        std::move(message),
        [ids = std::move(*ids), name = std::move(*name)](const AppHooks& app) {
            return create_pano_document(app, ids, name);
        },
        &write_image_row);
}

CommandTask task_pano_info(CallMessage message) {
    return id_command(std::move(message), &DocumentIdArgs::read<"imageId">, &pano_document_info,
                      &write_optional_pano_info);
}

CommandTask task_update_pano(CallMessage message) {
    auto id = UpdatePanoArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    PanoChanges changes;
    // One slot serves all seven optional reads and is looked at after the last, so a bad argument
    // ends the call before any body is started and a partly read set of changes never reaches the
    // recipe.
    std::optional<std::string> failed;
    read_optional_arg(message, &UpdatePanoArgs::read<"surface">, changes.surface, failed);
    read_optional_arg(message, &UpdatePanoArgs::read<"gainCompensation">, changes.gain_compensation,
                      failed);
    read_optional_arg(message, &UpdatePanoArgs::read<"straighten">, changes.straighten, failed);
    read_optional_arg(message, &UpdatePanoArgs::read<"bands">, changes.bands, failed);
    read_optional_arg(message, &UpdatePanoArgs::read<"members">, changes.members, failed);
    read_optional_arg(message, &UpdatePanoArgs::read<"lensCorrection">, changes.lens_correction,
                      failed);
    read_optional_arg(message, &UpdatePanoArgs::read<"autoCrop">, changes.auto_crop, failed);
    if (failed) return queued_error(std::move(*failed));
    return pool_command_for(
        std::move(message), std::move(*id),
        [changes = std::move(changes)](const AppHooks& app, std::string_view id) {
            return update_pano_document(app, id, changes);
        },
        [](const PanoInfo& info) { return write_result(info); });
}

CommandTask task_pano_auto_crop(CallMessage message) {
    auto id = PanoAutoCropArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    std::optional<bool> even_off;
    std::optional<std::string> failed;
    read_optional_arg(message, &PanoAutoCropArgs::read<"evenOff">, even_off, failed);
    if (failed) return queued_error(std::move(*failed));
    // The body uses the default wait, so it can sleep for up to 300 seconds while no stitch
    // publishes. An evenOff left out counts as false.
    return pool_command_for(
        std::move(message), std::move(*id),
        [even_off = even_off.value_or(false)](const AppHooks& app, std::string_view id) {
            return pano_auto_crop_of(app, id, even_off);
        },
        &write_pano_crop);
}

}  // namespace tervix::app
