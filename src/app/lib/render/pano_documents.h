// Panorama documents: the recipe files beside their frames that the library lists as one
// photograph. Creating one (a free name, the catalog row, the open-folder entry), describing it,
// changing its settings and handing out the crop its last stitch published. The steps shared with
// stack documents (the frames of a new document, member names, the change count) live here too.
// Every body takes the session lock and the catalog lock one after the other, never nested.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/library/document_registration.h"
#include "app/lib/readers/manifest_frames.h"
#include "app/lib/readers/pano_manifest.h"

namespace tervix::app {

// ---- shared by panorama and stack documents ----

inline constexpr std::string_view kFramesNotListedText = "some frames are not in the open folder";
inline constexpr std::string_view kFramesNoFolderText = "frames have no folder";
inline constexpr std::string_view kFramesFoldersDifferText = "all frames must be in the same folder";
inline constexpr std::string_view kImageNotListedText = "that image is not in the open folder";


// The frames of a new document from the listed paths of `id_count` ids (unlisted ids left out of
// `paths`): every path must be listed and all share one parent folder (compared by components).
// The members are the file names as text (bytes that are not UTF-8 replaced). The stem is left
// empty for the caller.
std::expected<DocumentFrames, std::string> new_document_frames(
    const std::vector<std::string>& paths, std::size_t id_count);

// "PANO_{first stem}-{last stem}" of the frames' paths in order.
std::string default_pano_name(const std::vector<std::string>& paths);
// "{MODE}_{first stem}-{last stem}", the mode in full Unicode upper case.
std::string default_stack_name(std::string_view mode, const std::vector<std::string>& paths);

// The names of the frames at the indexes begin .. end - 1 that `used` lacks, ascending; the
// range lies within `names`.
std::vector<std::string> frames_left_out(std::span<const std::string> names, std::size_t begin,
                                         std::size_t end, const std::set<std::uint64_t>& used);


// Registers a document the catalog has just taken in under `image_id`, so the later commands
// find it; the text of the session lock.
std::expected<void, std::string> with_session_register_document(const AppHooks& app,
                                                                const std::string& image_id,
                                                                const std::filesystem::path& path);
// Counts one change for the document: the session drops what it holds for the id (decoded
// sources, results) and its change count, part of the document's picture key, goes up by one.
std::expected<void, std::string> with_session_document(const AppHooks& app,
                                                       std::string_view image_id);
// The listed path of the id; none when the open-folder listing holds none.
std::expected<std::optional<std::filesystem::path>, std::string> with_session_lookup_entry(
    const AppHooks& app, std::string_view image_id);

// ---- panorama documents ----

inline constexpr std::string_view kPanoTooFewFramesText = "a panorama needs at least two frames";
inline constexpr std::string_view kNotPanoramaText = "that image is not a panorama";
inline constexpr std::string_view kBadPanoManifestText = "bad panorama manifest";

bool is_pano_document(const std::filesystem::path& path);

// The panel's record of a document: the manifest's settings, the members missing from the folder,
// and the lens profile of the first member the lens database knows (with how many it knows).
PanoInfo pano_info_record(const std::filesystem::path& path, const PanoManifest& manifest);

// create_pano: a document for two or more listed frames of one folder, named `name` or after its
// first and last frames; the new photograph's row.
std::expected<ImageRow, std::string> create_pano_document(const AppHooks& app,
                                                          const std::vector<std::string>& ids,
                                                          const std::optional<std::string>& name);

// pano_info: none for an id the listing does not hold or a file that is no panorama document.
std::expected<std::optional<PanoInfo>, std::string> pano_document_info(const AppHooks& app,
                                                                       std::string_view image_id);

// The settings update_pano changes; absent ones stay.
struct PanoChanges {
    std::optional<std::string> surface;
    std::optional<bool> gain_compensation;
    std::optional<bool> straighten;
    std::optional<std::uint32_t> bands;  // held to 1..6
    std::optional<std::vector<std::string>> members;
    std::optional<bool> lens_correction;
    std::optional<bool> auto_crop;
};

// The manifest with the changes merged in; "a panorama needs at least two frames" for fewer than
// two members, a member name's refusal for a name that is no plain file name.
std::expected<PanoManifest, std::string> merged_pano_manifest(PanoManifest manifest,
                                                              const PanoChanges& changes);
// update_pano: merges, writes the whole manifest back (also with no change given) and, unless
// only the automatic crop was given, counts a change for the document.
std::expected<PanoInfo, std::string> update_pano_document(const AppHooks& app,
                                                          std::string_view image_id,
                                                          const PanoChanges& changes);

// ---- the crops the stitch publishes ----

// x, y, width, height as fractions of the stitched picture.
using PanoCrop = std::array<float, 4>;

// Enters the crop the stitch of `image_id` found for the settings text (pano_settings_json of the
// recipe it stitched; none when the stitch failed), replacing the one entered for the same id and
// settings (crops of the id's other settings stay), and wakes every waiting pano_auto_crop.
void publish_pano_crop(const std::string& image_id, std::string settings,
                       std::optional<PanoCrop> crop);

inline constexpr std::chrono::seconds kPanoCropWait{300};

// pano_auto_crop: none for an unlisted id, a file that is no panorama document, a recipe whose
// automatic crop is off (unless `even_off`), a failed stitch, the whole picture, or when no stitch
// of the recipe's current settings publishes within `wait`; else the published crop.
std::expected<std::optional<PanoCrop>, std::string> pano_auto_crop_of(
    const AppHooks& app, std::string_view image_id, bool even_off,
    std::chrono::milliseconds wait = kPanoCropWait);

}  // namespace tervix::app
