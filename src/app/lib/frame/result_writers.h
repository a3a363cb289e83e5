// Command result writers: the records that list commands answer with, and the one routine per
// result type that turns a command's value into the JSON text of its answer.
//
// Every answer is compact JSON (base/json_write.h): a record is one object whose keys follow its
// table below, each exactly once, none left out (an absent optional value is null); a list is an
// array in exactly the order the command built it (the writer neither sorts nor drops
// duplicates); texts are JSON strings with the standard escapes; 32-bit floats are written from
// the float itself in their shortest form ("0.1", "1.0"), null when not finite; byte lists are
// arrays of small numbers. Writing cannot fail: every value has a JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervix::app {

// ---- records of photograph lists ----

// One photograph in a photograph list. Keys: renderedBake, phoneRendered, renderedFrames,
// bakedFrom, id, name, stars, flag, edited, missing, link_group.
struct ImageRow {
    bool rendered_bake = false;    // the three library flags: the UI treats a photograph with any
    bool phone_rendered = false;   // of them set as an already rendered picture
    bool rendered_frames = false;  //
    std::optional<std::string> baked_from;  // raw file name recorded by the bake that made it
    std::string id;                         // image key
    std::string name;                       // file name
    std::uint8_t stars = 0;                 // rating
    std::optional<std::string> flag;        // "pick", "reject", or none
    bool edited = false;                    // has saved edits
    bool missing = false;                   // its file is missing
    std::optional<std::string> link_group;  // its link group
};

// One photograph of a catalog folder listing. Keys: id, name, folder_id, edited.
struct CatalogImageRow {
    std::string id;
    std::string name;
    std::optional<std::int64_t> folder_id;
    bool edited = false;
};

// Photographs of a listing as columns, for a large listing: {"ids": [...], "names": [...],
// "folder_ids": [... (null without a folder)], "edited": [0 or 1, ...]}, each array in the
// listing's order, so that every key is written once rather than once a photograph.
std::string write_catalog_image_columns(const std::vector<CatalogImageRow>& rows);

// Metadata of one photograph, 22 keys in member order.
struct ImageMetadata {
    std::optional<std::string> baked_from;
    std::string id;
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::uint8_t stars = 0;
    std::string flag;
    bool edited = false;
    std::optional<std::string> camera;
    std::optional<std::string> lens;
    std::optional<std::string> shot_at;
    std::optional<std::uint32_t> iso;
    std::optional<std::string> aperture;
    std::optional<std::string> shutter;
    std::optional<std::string> focal;
    std::optional<std::string> exposure_bias;
    std::optional<std::string> artist;
    std::optional<std::string> copyright;
    bool sidecar = false;
};

// One metadata field. Keys: group, name, value.
struct MetadataField {
    std::string group;
    std::string name;
    std::string value;
};

// ---- records of folders, collections and catalogs ----

struct SubfolderRow {  // name, path
    std::string name;
    std::string path;
};

struct FolderRow {  // id, name, path, count, last_opened
    std::int64_t id = 0;
    std::string name;
    std::string path;
    std::int64_t count = 0;
    std::int64_t last_opened = 0;
};

// One opened folder. Keys: name, path, images, subfolders, unlisted (the number of pictures of
// the folder that the library does not list: catalog::kUnlistedPictureExtensions).
struct FolderListing {
    std::string name;
    std::string path;
    std::vector<ImageRow> images;
    std::vector<SubfolderRow> subfolders;
    std::uint64_t unlisted = 0;
};

// The stored place in the library. Keys: tree_root, active_folder, active_image ("" for none).
struct UiSession {
    std::string tree_root;
    std::string active_folder;
    std::string active_image;
};

// The catalog's row counts. Keys: images, folders, collections.
struct CatalogCounts {
    std::int64_t images = 0;
    std::int64_t folders = 0;
    std::int64_t collections = 0;
};

struct MissingFolderRow {  // path, missing
    std::string path;
    std::vector<std::string> missing;
};

struct CollectionRow {  // id, name, count, has_look
    std::int64_t id = 0;
    std::string name;
    std::int64_t count = 0;
    bool has_look = false;
};

struct RecentCatalog {  // path, name, exists, active
    std::string path;
    std::string name;
    std::optional<bool> exists;
    std::optional<bool> active;
};

// ---- records of presets, documents and tone profiles ----

struct DocEntry {  // file, title
    std::string file;
    std::string title;
};

struct PresetEntry {  // category, name, path, builtin
    std::string category;
    std::string name;
    std::string path;
    bool builtin = false;
};

// One tone-profile file. Keys: path, file (its name without the extension), name, curve (the
// curve as JSON text; null when unreadable), error (null when read).
struct ToneProfileEntry {
    std::string path;
    std::string file;
    std::string name;
    std::optional<std::string> curve;
    std::optional<std::string> error;
};

// ---- records of pixel tracing ----

struct TraceColor {  // r, g, b, luma
    float r = 0;
    float g = 0;
    float b = 0;
    float luma = 0;
};

// One node passed by a traced pixel. Keys: id, node_type, enabled, input, output, coverage,
// moves.
struct TraceStep {
    std::string id;
    std::string node_type;
    bool enabled = false;
    std::optional<TraceColor> input;
    std::optional<TraceColor> output;
    std::optional<float> coverage;
    bool moves = false;
};

// ---- event payloads ----

// The "denoise-progress" payload. Keys: image_id, done, total, full.
struct DenoiseProgress {
    std::string image_id;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool full = false;
};

std::string denoise_progress_payload(const DenoiseProgress& progress);

// ---- single records ----

std::string write_folder_listing(const FolderListing& listing);  // open_folder
std::string write_catalog_counts(const CatalogCounts& counts);   // catalog_summary
// load_ui_session, folder_session ("null" for none)
std::string write_ui_session(const std::optional<UiSession>& session);
// image_metadata ("null" for none)
std::string write_image_metadata_reply(const std::optional<ImageMetadata>& record);
// last_session_folder ("null" for none)
std::string write_folder_row(const std::optional<FolderRow>& folder);
// bake_composite, create_pano, create_stack
std::string write_image_row(const ImageRow& row);

// ---- write_command_result: one instance per result type ----
// Takes the command's list (moved in; released after writing) and answers its JSON text. It is
// instantiated for exactly the result types below (result_writers.cpp), with the commands that
// answer each.

template <class T>
std::string write_command_result(std::vector<T> values);

extern template std::string write_command_result(std::vector<PresetEntry>);      // preset_list
extern template std::string write_command_result(std::vector<CatalogImageRow>);  // catalog_images
// missing_images, trashed_images, load_collection
extern template std::string write_command_result(std::vector<ImageRow>);
extern template std::string write_command_result(std::vector<MissingFolderRow>);  // folders_missing
// recent_catalogs, forget_recent_catalog, clear_recent_catalogs
extern template std::string write_command_result(std::vector<RecentCatalog>);
extern template std::string write_command_result(std::vector<FolderRow>);      // list_folders
extern template std::string write_command_result(std::vector<CollectionRow>);  // list_collections
extern template std::string write_command_result(std::vector<DocEntry>);       // list_docs
extern template std::string write_command_result(std::vector<MetadataField>);  // image_metadata_all
extern template std::string write_command_result(std::vector<ImageMetadata>);  // folder_metadata
extern template std::string write_command_result(std::vector<SubfolderRow>);   // list_subfolders
extern template std::string write_command_result(std::vector<TraceStep>);      // trace_pixel
extern template std::string write_command_result(
    std::vector<ToneProfileEntry>);  // tone_profile_list
// folders_with_hidden, hidden_folder_paths, forget_missing_photos, folders_with_trash,
// image_keywords, all_keywords, keyword_images, edited_folders
extern template std::string write_command_result(std::vector<std::string>);
extern template std::string write_command_result(std::vector<float>);         // chroma_histogram
extern template std::string write_command_result(std::vector<std::uint8_t>);  // region_select

}  // namespace tervix::app
