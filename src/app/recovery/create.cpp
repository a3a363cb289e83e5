/*
 * Builds a bundle in a staging folder beside the destination and moves it into place as the last
 * step, so the destination name does not appear on a half-written bundle.
 * create_recovery_bundle_impl checks the paths and makes the staging folder, then fill_staging
 * works in a fixed order: catalog snapshot, graph and preset files, masks, kept pictures,
 * checksums, manifest, move. Each copy adds an entry to one shared list with its size and checksum
 * blank, and these are filled in once the list is final. Later steps read the staged copies, so
 * they describe what the bundle holds.
 */
#include "app/recovery/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "app/graphstore/graph_store.h"
#include "app/lib/catalog/bundle_files.h"
#include "app/lib/catalog/catalog_backups.h"
#include "app/lib/catalog/leftovers.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/readers/smart_rasters.h"
#include "app/lib/vision/bundle_scans.h"
#include "app/recovery/inventory.h"
#include "app/recovery/notes.h"
#include "app/recovery/verify.h"
#include "base/fs.h"
#include "base/json.h"
#include "catalog/path_text.h"
#include "vision/store.h"

namespace tervix::app::recovery {

namespace fs = std::filesystem;

namespace {

// Written to the manifest as they stand, to tell a reader what was left out. Changing a name here
// changes that text and not what is copied.
constexpr std::string_view kCacheKinds[] = {"previews", "proxies", "thumbnails", "depth rasters",
                                            "matte rasters"};

// Looks at the name itself without following a link, so a dangling link also counts as taken.
bool lexists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// True when `inner` is `outer` or lies below it, component by component.
bool path_within(const fs::path& inner, const fs::path& outer) {
    // Whole components are compared, so "/a/bc" is not within "/a/b", though the text starts the
    // same. "/a/b/c" is, because `outer` runs out first.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    // A trailing empty component of `outer` ("/a/b/") does not count.
    return o == outer.end() || (std::next(o) == outer.end() && o->empty());
}

// Settings read under the catalog lock with the snapshot.
struct SnapshotFacts {
    // Filled in by the callback that holds the catalog, and read after the lock is gone.
    bool keep = true;
    fs::path vision;
};

// Any failure returns at once and leaves the staging folder as it is; the caller adds the folder's
// location to the error text.
std::expected<RecoverySummary, std::string> fill_staging(const WithCatalog& with_catalog,
                                                         const fs::path& live_catalog,
                                                         const fs::path& app_data,
                                                         const fs::path& destination,
                                                         const fs::path& staging) {
    // Snapshot and settings: the only part that needs the catalog.
    std::vector<Entry> files;
    SnapshotFacts facts;
    const fs::path snapshot = staging / kCatalogEntry;
    // The settings are read under the same lock as the snapshot, so the two belong together even
    // if the catalog changes right after. Nothing slow that can wait belongs in this callback,
    // since the catalog is held meanwhile.
    auto taken = with_catalog([&](catalog::Catalog& open) -> std::expected<void, std::string> {
        auto copy = backup_catalog_to(open, snapshot, false);
        if (!copy) return std::unexpected(std::move(copy.error()));
        facts.keep = keep_baked_in_backups(open);
        facts.vision = catalog_model_store_dir(open, app_data);
        return {};
    });
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (auto flushed = flush_file_to_disk(snapshot); !flushed) {
        return std::unexpected(std::move(flushed.error()));
    }
    // Size 0 and an empty checksum are placeholders until checksum_bundle_entries has run.
    files.push_back(Entry{std::string(kCatalogEntry), 0, "", catalog::path_text(live_catalog)});

    if (auto copied = copy_app_data_edits(app_data, staging, files); !copied) {
        return std::unexpected(std::move(copied.error()));
    }

    // Needs the snapshot and the app-data files in place, since the ids are collected from the
    // staged files listed so far.
    auto ids = collect_bundle_mask_ids(staging, files);
    if (!ids) return std::unexpected(std::move(ids.error()));
    for (std::uint64_t id : *ids) {
        const fs::path source = smart_mask_source_path(facts.vision, id);
        const std::string relative = bundle_mask_path(id);
        // A mask that cannot be copied ends the whole bundle, unlike the companion below, which
        // may be absent.
        if (auto copied = copy_into_bundle(source, staging / relative); !copied) {
            return std::unexpected(std::move(copied.error()));
        }
        files.push_back(Entry{relative, 0, "", catalog::path_text(source)});
        const fs::path companion = full_matte_raster_path(facts.vision, id);
        struct stat st {};
        // The companion is copied only when it exists as a regular file; its absence is no error
        // and adds no entry.
        if (::stat(companion.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const std::string companion_relative = bundle_full_res_mask_path(id);
            if (auto copied = copy_into_bundle(companion, staging / companion_relative); !copied) {
                return std::unexpected(std::move(copied.error()));
            }
            files.push_back(Entry{companion_relative, 0, "", catalog::path_text(companion)});
        }
    }

    auto inventory = inventory_bundle_edits(staging, files);
    if (!inventory) return std::unexpected(std::move(inventory.error()));

    if (facts.keep) {
        for (const Asset& asset : inventory->assets) {
            if (!is_layer_copy_picture(asset.path)) continue;
            const fs::path picture{asset.path};
            struct stat st {};
            // A picture that cannot be examined fails the bundle when pictures are kept. lstat is
            // used so that a link is seen as one and refused below.
            if (::lstat(picture.c_str(), &st) != 0) {
                return std::unexpected(system_error(errno, picture));
            }
            if (S_ISLNK(st.st_mode)) {
                return std::unexpected(
                    path_error("recovery refuses linked Finish inputs", picture));
            }
            // The name comes from a digest and not from the picture's own file name. The folder
            // must agree with kLayerCopiesPrefix, by which the copies are found again below.
            const std::string relative =
                fmt::format("vision/layercopies/{}.tif", vision::sha256_of(asset.path));
            if (auto copied = copy_into_bundle(picture, staging / relative); !copied) {
                return std::unexpected(std::move(copied.error()));
            }
            // The source is the asset's path exactly as the inventory gives it, because the match
            // after the checksums compares the two texts.
            files.push_back(Entry{relative, 0, "", asset.path});
        }
    }

    // The sums are matched to `files` by index, so no entry may be added, removed or reordered
    // between this call and the end of the loop.
    auto sums = checksum_bundle_entries(staging, files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!sums[i]) return std::unexpected(std::move(sums[i].error()));
        files[i].bytes = sums[i]->bytes;
        files[i].sha256 = std::move(sums[i]->sha256);
    }
    // A picture now held in the bundle takes the size and checksum of its copy. Its error is
    // cleared as well, otherwise the notes and problems below would still report it.
    for (Asset& asset : inventory->assets) {
        auto kept = std::ranges::find_if(files, [&](const Entry& entry) {
            return entry.path.starts_with(kLayerCopiesPrefix) && entry.source == asset.path;
        });
        if (kept == files.end()) continue;
        asset.bytes = kept->bytes;
        asset.sha256 = kept->sha256;
        asset.error.reset();
    }

    Manifest manifest;
    manifest.schema = kBundleSchema;
    manifest.catalog_schema = inventory->catalog_schema;
    manifest.app_version = std::string(kBundleAppVersion);
    manifest.source_catalog = catalog::path_text(live_catalog);
    manifest.source_app_data = catalog::path_text(app_data);
    // Both lists are moved into the manifest here, so the code below must read manifest.assets and
    // no longer the inventory.
    manifest.files = std::move(files);
    manifest.assets = std::move(inventory->assets);
    manifest.optional_caches_omitted.assign(std::begin(kCacheKinds), std::end(kCacheKinds));
    manifest.images = inventory->images;
    manifest.graphs = inventory->graphs;
    manifest.takes = inventory->takes;
    manifest.presets = inventory->presets;
    manifest.finish_pictures_kept = facts.keep;

    std::vector<std::string> notes;
    std::vector<std::string> vanished;
    std::vector<std::pair<std::string, std::string>> pairs;
    // Sorts the assets that still have an error into three groups. A layer copy left out by the
    // setting becomes a note, a vanished trashed file joins one shared note, and the rest go on to
    // missing_originals_report. The setting is tested first, so a layer copy that was not kept is
    // not also listed as vanished.
    for (const Asset& asset : manifest.assets) {
        if (!asset.error) continue;
        if (!facts.keep && is_layer_copy_picture(asset.path)) {
            notes.push_back(layer_copy_missing_note(asset.path));
        } else if (is_vanished_trashed_file(asset.path)) {
            vanished.push_back(asset.path);
        } else {
            pairs.emplace_back(asset.path, *asset.error);
        }
    }
    if (!vanished.empty()) notes.push_back(vanished_trash_note(vanished));
    MissingOriginals originals = missing_originals_report(pairs);
    const std::vector<std::pair<std::string, bool>> healthy =
        collect_asset_path_states(manifest.assets);
    // The hints are drawn from the missing originals and the path states of all assets, so this
    // has to run before originals.missing is moved into the summary.
    for (std::string& hint : same_name_hints(originals.missing, healthy)) {
        notes.push_back(std::move(hint));
    }
    if (!facts.keep) {
        if (const std::uint64_t n = count_layer_copy_assets(manifest.assets); n > 0) {
            notes.push_back(layer_copies_not_kept_note(n));
        }
    }

    // Written after the checksums are known and not listed among its own files.
    if (auto written =
            write_new_bundle_file(staging / kManifestName, write_recovery_manifest(manifest));
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    if (auto walked = walk_staging_folders(staging); !walked) {
        return std::unexpected(std::move(walked.error()));
    }
    kill_point(kKillBundleStaged);
    // The name was free at the start, but copying takes time and something may have appeared there
    // since. The move itself also refuses to replace, which covers the moment between this check
    // and the move.
    if (lexists(destination)) return std::unexpected(path_error("already exists", destination));
    if (auto moved = base::move_no_replace(staging, destination); !moved) {
        return std::unexpected(system_error(moved.error().code, destination));
    }
    // The folder is flushed so that the new name reaches the disk. The result is ignored, because
    // the bundle is already in place by then.
    fs::path parent = destination.parent_path();
    if (parent.empty()) parent = ".";
    (void)base::fsync_folder(parent);
    return recovery_summary(destination, manifest, std::move(originals.problems), std::move(notes),
                            std::move(originals.missing));
}

}  // namespace

// Keeping is the default: an unreadable or absent setting, text that is not JSON, or a value that
// is not a boolean all answer true. Only a stored false turns it off.
bool keep_baked_in_backups(catalog::Catalog& catalog) {
    auto stored = catalog.get_meta("ui_settings");
    if (!stored || !*stored) return true;
    auto value = json::parse_json_value(**stored);
    if (!value) return true;
    const json::JsonValue* prefs = value->find("prefs");
    const json::JsonValue* keep = prefs != nullptr ? prefs->find("keepBakedInBackups") : nullptr;
    if (keep == nullptr || keep->if_bool() == nullptr) return true;
    return *keep->if_bool();
}

// Copies the graph and preset folders under one hold of the graph store lock, so files written
// under that lock cannot change between the two. On failure `files` may already hold some entries,
// so the caller must give up the list.
std::expected<void, std::string> copy_app_data_edits(const fs::path& app_data,
                                                     const fs::path& staging,
                                                     std::vector<Entry>& files) {
    // The callback returns nothing, so its result leaves through this variable, which starts as
    // success.
    std::expected<void, std::string> outcome;
    const bool ran = graphstore::with_graph_store_lock([&] {
        for (std::string_view name : {kGraphsFolder, kPresetsFolder}) {
            const fs::path folder = app_data / name;
            struct stat st {};
            // A folder that is not there is skipped, as there may be no graphs or presets yet.
            // stat follows links, so the lstat after it is what shows a linked folder, which is
            // refused.
            if (::stat(folder.c_str(), &st) != 0) continue;
            if (::lstat(folder.c_str(), &st) != 0) {
                outcome = std::unexpected(system_error(errno, folder));
                return;
            }
            if (S_ISLNK(st.st_mode)) {
                outcome = std::unexpected(path_error(kLinkedAppDataText, folder));
                return;
            }
            std::vector<std::string> listed;
            if (auto listing = list_bundle_files(app_data, folder, listed); !listing) {
                outcome = std::unexpected(std::move(listing.error()));
                return;
            }
            // The listed paths are relative to the app-data folder, so the same text places the
            // copy under staging and names it in the manifest.
            for (const std::string& relative : listed) {
                auto source = check_bundle_path(app_data, relative);
                if (!source) {
                    outcome = std::unexpected(std::move(source.error()));
                    return;
                }
                if (auto copied = copy_into_bundle(*source, staging / relative); !copied) {
                    outcome = std::unexpected(std::move(copied.error()));
                    return;
                }
                files.push_back(Entry{relative, 0, "", catalog::path_text(*source)});
            }
        }
    });
    // When the callback did not run, `outcome` still says success with nothing copied, so this has
    // to be checked first.
    if (!ran) return std::unexpected(std::string(kGraphLockPoisonedText));
    return outcome;
}

// Cheap checks come before any writing: the name must be free, the parent folder must exist, and
// the bundle must lie outside the app-data folder.
std::expected<RecoverySummary, std::string> create_recovery_bundle_impl(
    const WithCatalog& with_catalog, const fs::path& live_catalog, const fs::path& app_data,
    const fs::path& destination) {
    if (lexists(destination)) {
        return std::unexpected(path_error("already exists; choose a new bundle name", destination));
    }
    fs::path parent = destination.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    // Resolving both paths keeps a link or ".." from hiding that they overlap: with app data at
    // "/d/app", a destination "/d/x/../app/b" has the parent "/d/app" and is refused.
    const fs::path resolved_parent = fs::canonical(parent, ec);
    if (ec) return std::unexpected(system_error(ec.value(), parent));
    const fs::path resolved_app_data = fs::canonical(app_data, ec);
    if (ec) return std::unexpected(system_error(ec.value(), app_data));
    if (path_within(resolved_parent, resolved_app_data)) {
        return std::unexpected(std::string(kOutsideAppDataText));
    }
    // Staging folders of earlier bundles here whose process is gone are removed; this one is noted
    // while it exists, for the next start to remove should it be left.
    (void)remove_stale_staging_folders(parent);
    // A sibling of the destination, so the final move stays within one folder.
    const fs::path staging = base::sibling_temp_path(destination, kPartialTag);
    const WorkPathNote note(resolved_app_data, staging);
    // mkdir fails on an existing name, so the staging folder starts out empty. The note is made
    // before it, which leaves no moment when the folder exists unrecorded.
    if (::mkdir(staging.c_str(), 0755) != 0) return std::unexpected(system_error(errno, staging));
    auto summary =
        fill_staging(with_catalog, live_catalog, resolved_app_data, destination, staging);
    if (!summary) {
        return std::unexpected(fmt::format("{}. The unfinished staging folder is left at {}",
                                           summary.error(), catalog::path_text(staging)));
    }
    return summary;
}

}  // namespace tervix::app::recovery
