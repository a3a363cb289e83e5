// The built-in catalogue of the eleven vision models (data/vision/models.json, embedded at build
// time): what each model is called, its licence and version, its files and downloads with their
// SHA-256 pins and sizes; the file-name rule and the consistency check of a download plan.
//
// TERVIX_MODEL_CATALOG=<file> names a JSON array of records of the same form whose records
// replace the built-in ones of the ids they name (test servers, site mirrors); other ids of the
// file are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vision/errors.h"

namespace tervix::vision {

enum class ModelKind : std::uint8_t {
    File,  // the main download is the first file; every further file is one extra download
    Zip,   // the main download is a ZIP archive holding the files
};

struct ModelFile {
    std::string name;
    std::string sha256;
};

struct ExtraDownload {
    std::string name;  // the file it is saved as
    std::vector<std::string> urls;
    std::string sha256;
    std::uint64_t bytes = 0;
};

struct ModelSource {
    std::string id;  // also the model's folder name
    std::string label;
    std::string license;
    std::string version;  // "2025.03"
    std::vector<std::string> urls;
    std::string archive_sha256;
    std::vector<ModelFile> files;  // in the order the runners address them
    std::vector<ExtraDownload> extra;
    std::uint64_t archive_bytes = 0;
    ModelKind kind = ModelKind::File;
};

// What is downloaded and checked for one model (label and licence left behind).
struct ModelDownloadPlan {
    std::string id;
    std::string version;
    std::vector<std::string> urls;
    std::string archive_sha256;
    std::vector<ModelFile> files;
    std::vector<ExtraDownload> extra;
    std::uint64_t archive_bytes = 0;
    ModelKind kind = ModelKind::File;
};

// The order in which every model is removed, copied and moved.
inline constexpr std::array<std::string_view, 11> kStoreModelIds = {"sam2_1_hiera_tiny",
                                                                    "mobile_sam",
                                                                    "birefnet_dynamic",
                                                                    "birefnet_lite",
                                                                    "lama",
                                                                    "vitmatte",
                                                                    "depth_anything_v2_small",
                                                                    "depth_anything_3_mono_large",
                                                                    "moge_2_vits_normal",
                                                                    "scunet_color_real_psnr",
                                                                    "florence_2_base"};

// Catalogue files larger than this are refused unread.
inline constexpr std::uint64_t kMaxCatalogBytes = 1u << 20;
inline constexpr std::string_view kCatalogVariable = "TERVIX_MODEL_CATALOG";

// ---- the catalogue ----

// The process's catalogue: the built-in records with the overrides of TERVIX_MODEL_CATALOG
// (read once; an unreadable or malformed file is reported on stderr and ignored).
std::span<const ModelSource> model_catalog();
// The record of an id (byte-for-byte), or none.
const ModelSource* find_model_source(std::string_view id);

// Reads a catalogue text: a JSON array of records keyed by the field names above, kind "file" or
// "zip". The reader's message on failure.
std::expected<std::vector<ModelSource>, std::string> parse_model_catalog(std::string_view text);
// The built-in records with every record of `overrides` whose id is built in put in its place.
std::vector<ModelSource> merge_model_catalog(std::vector<ModelSource> builtin,
                                             std::span<const ModelSource> overrides);
// The built-in catalogue's text.
std::string_view builtin_catalog_text();

// ---- rules ----

// Model ids and file names: not empty, ".", "..", "archive.zip" or "installed.json"; only ASCII
// letters, digits, '-', '.' and '_'.
bool is_valid_model_file_name(std::string_view name);
// Exactly 64 hexadecimal digits, either case.
bool is_sha256_hex(std::string_view text);
// Equal length and equal ignoring ASCII case.
bool same_pin(std::string_view a, std::string_view b);

ModelDownloadPlan model_download_plan(const ModelSource& source);
// The archive's bytes plus every extra download's (a plain sum).
std::uint64_t model_download_bytes(const ModelSource& source);
// The same for a plan, saturating.
std::uint64_t plan_download_bytes(const ModelDownloadPlan& plan);
// Download with kInconsistentSourceText when the plan does not hold together.
VisionResult<> validate_model_source(const ModelDownloadPlan& plan);

}  // namespace tervix::vision
