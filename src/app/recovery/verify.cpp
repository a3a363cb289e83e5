/*
 * Verification runs in two stages that add to one report. The first compares the files on disk
 * with the manifest: allowed and unique names, presence, size and checksum, and files nobody
 * listed. The second runs only when each listed file passed, and compares what the bundle's
 * catalog and edits refer to with what the manifest claims. Findings go three ways: an error ends
 * the examination, a problem makes the bundle incomplete, and a note merely informs. Restoring
 * runs the same verification first and builds its result with the same summary function.
 */
#include "app/recovery/verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include <fmt/core.h>

#include "app/lib/catalog/bundle_files.h"
#include "app/lib/vision/bundle_scans.h"
#include "app/recovery/inventory.h"
#include "app/recovery/notes.h"
#include "catalog/path_text.h"
#include "engine/parallel.h"

namespace tervix::app::recovery {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kShownStrays = 3;

bool is_staging_name(const fs::path& bundle) {
    // The extension of the last component: after its last dot, when that dot is not the first
    // character ("x.partial", not ".partial"). A trailing separator names the same folder.
    fs::path last = bundle.filename();
    // For "a/x.partial/" the filename is empty, and the parent path "a/x.partial" supplies the
    // name.
    if (last.empty()) last = bundle.parent_path().filename();
    const std::string& name = last.native();
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "partial";
}

// Two absent values count as equal, so an asset without a checksum on both sides matches; absent
// against present does not.
bool same_optional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a == b;
}

}  // namespace

// The manifest's own name is not accepted, so a manifest that lists itself is refused.
bool is_allowed_entry_path(std::string_view path) {
    return path == kCatalogEntry || path.starts_with("graphs/") || path.starts_with("presets/") ||
           path.starts_with(kMasksPrefix) || path.starts_with(kLayerCopiesPrefix);
}

std::expected<Manifest, std::string> read_bundle_manifest(const fs::path& bundle) {
    // The path is checked before anything is opened, and the size limit applies to the read
    // itself, so an oversized manifest never reaches the parser.
    auto file = check_bundle_path(bundle, kManifestName);
    if (!file) return std::unexpected(std::move(file.error()));
    auto bytes = read_bundle_file(*file, kMaxManifestBytes);
    if (!bytes) {
        // The reason with the bundle folder, not the manifest inside it.
        return std::unexpected(path_error(error_reason(std::move(bytes.error()), *file), bundle));
    }
    auto manifest = parse_recovery_manifest(*bytes);
    if (!manifest) return std::unexpected(path_error(manifest.error(), bundle));
    return std::move(*manifest);
}

// Runs on several threads at once during verification, so it must touch nothing but its arguments.
// The path check comes first: an entry with a refused path is never opened.
std::optional<std::string> check_bundle_entry(const fs::path& bundle, const Entry& entry) {
    auto resolved = check_bundle_path(bundle, entry.path);
    if (!resolved) return std::move(resolved.error());
    auto sum = checksum_bundle_file(*resolved);
    if (!sum) return std::move(sum.error());
    if (sum->bytes != entry.bytes || sum->sha256 != entry.sha256) {
        return fmt::format("{}: checksum or size differs", entry.path);
    }
    return std::nullopt;
}

std::expected<VerifyReport, std::string> verify_recovery_bundle_impl(const fs::path& bundle) {
    if (is_staging_name(bundle)) {
        return std::unexpected(std::string("Unfinished recovery staging directory"));
    }
    struct stat st {};
    if (::lstat(bundle.c_str(), &st) != 0) return std::unexpected(system_error(errno, bundle));
    if (S_ISLNK(st.st_mode)) {
        return std::unexpected(std::string("Choose the bundle itself, not a symbolic link"));
    }
    auto manifest = read_bundle_manifest(bundle);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (manifest->schema != kBundleSchema) {
        return std::unexpected(fmt::format("Unsupported recovery schema {}", manifest->schema));
    }

    VerifyReport report;
    report.manifest = std::move(*manifest);
    const Manifest& m = report.manifest;
    // Starts with the manifest's name, since that file is in the bundle without being an entry and
    // would otherwise be reported as a stray.
    std::set<std::string> listed{std::string(kManifestName)};
    // Points into `m.files`, so the manifest must not be changed or moved while these are in use.
    std::vector<const Entry*> present;
    for (const Entry& entry : m.files) {
        // A disallowed or repeated path is an error, not a problem: the manifest itself cannot be
        // relied on to describe the bundle.
        if (!is_allowed_entry_path(entry.path) || !listed.insert(entry.path).second) {
            return std::unexpected(
                fmt::format("Unexpected or duplicate bundle file: {}", entry.path));
        }
        struct stat entry_st {};
        // Only a safe path is examined on disk; an unsafe one is refused by the per-file check.
        if (is_safe_bundle_path(entry.path) &&
            ::lstat((bundle / entry.path).c_str(), &entry_st) != 0) {
            // A missing file is left out of `present`, so it is reported once and not again by the
            // checksum pass.
            report.problems.push_back(
                fmt::format("{}: listed in the manifest but not in the bundle", entry.path));
        } else {
            present.push_back(&entry);
        }
    }
    // One slot per entry lets the threads write without a lock, and reading the slots in order
    // afterwards keeps the problems in manifest order whichever thread finishes first.
    std::vector<std::optional<std::string>> checks(present.size());
    engine::parallel_for_each_row(present.size(), [&](std::uint64_t i) {
        checks[i] = check_bundle_entry(bundle, *present[i]);
    });
    for (auto& check : checks) {
        if (check) report.problems.push_back(std::move(*check));
    }
    if (!listed.contains(std::string(kCatalogEntry))) {
        return std::unexpected(std::string("Bundle has no catalog snapshot"));
    }
    // Taken before strays are looked for, so unlisted files alone do not prevent the deep checks.
    const bool clean_listing = report.problems.empty();

    std::vector<std::string> found;
    if (auto listing = list_bundle_files(bundle, bundle, found); !listing) {
        return std::unexpected(std::move(listing.error()));
    }
    std::vector<std::string> strays;
    for (std::string& path : found) {
        if (!listed.contains(path)) strays.push_back(std::move(path));
    }
    if (!strays.empty()) {
        const std::size_t n = strays.size();
        std::string shown;
        // With 5 strays the text names three and ends in "and 2 more"; with exactly 3 it names
        // them all and adds nothing.
        for (std::size_t i = 0; i < std::min(n, kShownStrays); ++i) {
            if (i > 0) shown += ", ";
            shown += strays[i];
        }
        report.problems.push_back(fmt::format(
            "The bundle holds {} file{} its manifest does not list: {}{}. Something wrote into the "
            "bundle after it was made; move those out of it and verify again",
            n, n == 1 ? "" : "s", shown,
            n > kShownStrays ? fmt::format(", and {} more", n - kShownStrays) : ""));
    }
    // The deep checks read the catalog and edits inside the bundle. With a listed file missing or
    // damaged they would add misleading follow-on problems.
    if (!clean_listing) return report;

    // Deep checks.
    auto ids = collect_bundle_mask_ids(bundle, m.files);
    if (!ids) return std::unexpected(std::move(ids.error()));
    std::set<std::string> required;
    std::set<std::string> companions;
    for (std::uint64_t id : *ids) {
        required.insert(bundle_mask_path(id));
        companions.insert(bundle_full_res_mask_path(id));
    }
    std::set<std::string> masks;
    for (const Entry& entry : m.files) {
        if (entry.path.starts_with(kMasksPrefix)) masks.insert(entry.path);
    }
    // Each referenced id must have its mask listed, and its full-resolution companion may be
    // listed too. If the edits refer to id 7 alone, a missing mask for 7 fails, a missing
    // companion for 7 passes, and a mask for 8 fails as unreferenced.
    const bool masks_match =
        std::ranges::all_of(required, [&](const std::string& p) { return masks.contains(p); }) &&
        std::ranges::all_of(masks, [&](const std::string& p) {
            return required.contains(p) || companions.contains(p);
        });
    if (!masks_match) {
        report.problems.push_back(
            "Required baked selection or inpaint inputs differ from their "
            "saved references");
    }

    // Pairs of path and error text, gathered here and later split into missing originals and other
    // problems.
    std::vector<std::pair<std::string, std::string>> issues;
    std::vector<std::pair<std::string, bool>> hint_assets;
    std::vector<std::string> vanished;
    auto inventory = inventory_bundle_edits(bundle, m.files);
    if (!inventory) {
        // An inventory that cannot be built is a problem, so a report still comes back. The lists
        // above then stay empty and the steps after this branch add nothing.
        report.problems.push_back(std::move(inventory.error()));
    } else {
        if (inventory->catalog_schema != m.catalog_schema || inventory->images != m.images ||
            inventory->graphs != m.graphs || inventory->takes != m.takes ||
            inventory->presets != m.presets) {
            report.problems.push_back("Catalog schema or edit counts differ from the manifest");
        }
        std::map<std::string, const Asset*> by_path;
        bool shared_path = false;
        for (const Asset& asset : m.assets) {
            // The emplace stands first so that it runs for each asset even once a duplicate was
            // seen. A repeated path keeps its first asset in the map.
            shared_path = !by_path.emplace(asset.path, &asset).second || shared_path;
        }
        // Comparing sizes catches manifest assets that the edits no longer refer to, which the
        // loop over the inventory below would not meet.
        if (shared_path || inventory->assets.size() != by_path.size()) {
            report.problems.push_back("Source inventory differs from the saved references");
        }
        hint_assets = collect_asset_path_states(inventory->assets);
        if (!m.finish_pictures_kept) {
            if (const std::uint64_t n = count_layer_copy_assets(inventory->assets); n > 0) {
                report.notes.push_back(layer_copies_not_kept_note(n));
            }
        }
        for (const Asset& record : inventory->assets) {
            const bool layer_picture = is_layer_copy_picture(record.path);
            // When the manifest says the pictures were kept, each one the edits use needs an entry
            // whose `source` is exactly its path.
            if (m.finish_pictures_kept && layer_picture &&
                std::ranges::none_of(m.files, [&](const Entry& entry) {
                    return entry.path.starts_with(kLayerCopiesPrefix) &&
                           entry.source == record.path;
                })) {
                report.problems.push_back(fmt::format(
                    "{}: required Finish input is not retained in the bundle", record.path));
            }
            const Asset* match = nullptr;
            if (auto at = by_path.find(record.path); at != by_path.end()) {
                match = at->second;
            } else {
                // An asset found under another path is recognised by its references, checksum and
                // size together. Both checksums must be present, or two unreadable assets of equal
                // size could pass for the same one.
                auto other = std::ranges::find_if(m.assets, [&](const Asset& asset) {
                    return asset.references == record.references && asset.sha256 && record.sha256 &&
                           *asset.sha256 == *record.sha256 && asset.bytes == record.bytes;
                });
                if (other != m.assets.end()) match = &*other;
            }
            const bool same_refs = match != nullptr && match->references == record.references;
            if (same_refs && same_optional(match->sha256, record.sha256) &&
                match->bytes == record.bytes && !match->error && !record.error) {
                continue;
            }
            // Only an asset with unchanged references can be excused below. One without a match,
            // or used by different edits than recorded, goes on to the issues.
            if (same_refs) {
                // Collected here and reported as a single note after the loop, not as one problem
                // per file.
                if (record.error && is_vanished_trashed_file(record.path)) {
                    vanished.push_back(record.path);
                    continue;
                }
                // A bundle made without these pictures cannot supply them, so a missing or changed
                // one is a note. If they were kept, the same state falls through and becomes an
                // issue.
                if (layer_picture && !m.finish_pictures_kept) {
                    report.notes.push_back(record.error ? layer_copy_missing_note(record.path)
                                                        : layer_copy_changed_note(record.path));
                    continue;
                }
            }
            // The asset's own error is preferred; the general text covers readable assets that
            // differ from the manifest.
            issues.emplace_back(
                record.path,
                record.error
                    ? *record.error
                    : fmt::format("{}: missing inventory, changed source or incomplete capture",
                                  record.path));
        }
        if (!vanished.empty()) report.notes.push_back(vanished_trash_note(vanished));
    }
    MissingOriginals originals = missing_originals_report(issues);
    for (std::string& problem : originals.problems) report.problems.push_back(std::move(problem));
    // Hints are notes, because a file with the same name elsewhere does not settle what is
    // missing.
    for (std::string& hint : same_name_hints(originals.missing, hint_assets)) {
        report.notes.push_back(std::move(hint));
    }
    // Moved only now, since the hints above still read this list.
    report.missing_originals = std::move(originals.missing);
    return report;
}

RecoverySummary recovery_summary(const fs::path& path, const Manifest& manifest,
                                 std::vector<std::string> problems, std::vector<std::string> notes,
                                 std::vector<std::string> missing_originals) {
    RecoverySummary summary;
    summary.path = catalog::path_text(path);
    // Has to be read before the list is moved into the summary further down.
    summary.complete = problems.empty();
    summary.images = manifest.images;
    summary.graphs = manifest.graphs;
    summary.takes = manifest.takes;
    summary.presets = manifest.presets;
    summary.assets = manifest.assets.size();
    // Counts entries, not assets: two masks and one layer picture give 3.
    summary.required_inputs =
        static_cast<std::uint64_t>(std::ranges::count_if(manifest.files, [](const Entry& entry) {
            return entry.path.starts_with(kMasksPrefix) ||
                   entry.path.starts_with(kLayerCopiesPrefix);
        }));
    summary.app_version = manifest.app_version;
    summary.problems = std::move(problems);
    summary.notes = std::move(notes);
    summary.missing_originals = std::move(missing_originals);
    return summary;
}

std::string recovery_summary_text(const RecoverySummary& summary) {
    return indent_json_text(write_result(summary));
}

}  // namespace tervix::app::recovery
