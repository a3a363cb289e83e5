#pragma once
// The plain records the catalog hands out and takes in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::catalog {

// --- Photographs -------------------------------------------------------------------------------

enum class ImageFlag { None, Pick, Reject };

// The stored text of a flag: "none", "pick", "reject".
std::string_view image_flag_text(ImageFlag flag);
// Exact, case-sensitive: "pick" and "reject" are read back, every other text is None.
ImageFlag parse_image_flag(std::string_view text);

// One image row, in the order of the image column list.
struct CatalogImage {
    std::string id;
    std::string path;
    std::string file_name;
    std::string extension;
    std::optional<int64_t> folder_id{};
    uint8_t rating = 0;
    ImageFlag flag = ImageFlag::None;
    std::optional<uint32_t> width{};
    std::optional<uint32_t> height{};
    int64_t added_at = 0;
    bool edited = false;
    std::optional<std::string> link_group{};
};

// What a brief listing holds of a photograph.
struct ImageBrief {
    std::string id;
    std::string file_name;
    std::optional<int64_t> folder_id{};
    bool edited = false;
    bool operator==(const ImageBrief&) const = default;
};

// A listing filter; an absent field adds no condition. Trashed photographs are never listed.
struct ImageFilter {
    std::optional<int64_t> collection_id{};
    std::optional<std::string> keyword{};
    bool include_hidden = false;
    std::optional<uint8_t> min_rating{};
    std::optional<ImageFlag> flag{};
    std::optional<std::string> extension{};
    std::optional<int64_t> folder_id{};
};

// --- Annotations -------------------------------------------------------------------------------

struct ExifSummary {
    std::optional<std::string> camera{};
    std::optional<std::string> lens{};
    std::optional<std::string> shot_at{};
    std::optional<uint32_t> iso{};
    std::optional<double> aperture{};
    std::optional<std::string> shutter{};
    std::optional<double> focal{};
    std::optional<double> exposure_bias{};
    std::optional<std::string> artist{};
    std::optional<std::string> copyright{};
    bool operator==(const ExifSummary&) const = default;
};

struct CachedThumbnail {
    bool rendered = false;
    std::vector<uint8_t> data;
};

// --- Folders -----------------------------------------------------------------------------------

struct FolderRef {
    int64_t id = 0;
    std::string path;
    bool operator==(const FolderRef&) const = default;
};

struct FolderSummary {
    int64_t id = 0;
    std::string path;
    int64_t last_opened = 0;
    int64_t image_count = 0;  // photographs not in the trash
};

// --- Collections -------------------------------------------------------------------------------

struct CollectionSummary {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> graph_id{};
    int64_t image_count = 0;  // members in the catalog and not in the trash
};

// What a deletion hands back and a restore takes; members ascending by image id bytes.
struct DeletedCollectionPayload {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> graph_id{};
    std::vector<std::string> members;
};

// --- File-level services -----------------------------------------------------------------------

struct SchemaVersionInfo {
    bool needs_upgrade = false;
    int64_t version = 0;
    int64_t supported_version = 0;
};

struct CatalogFileCounts {
    int64_t images = 0;
    int64_t folders = 0;
    int64_t collections = 0;
};

struct BackupReport {
    std::string path;
    uint64_t bytes = 0;
    int64_t images = 0;   // rows in the copy
    int64_t folders = 0;  // rows in the copy
    int64_t thumbnails_removed = 0;
};

struct VerifiedImage {
    std::string id;
    std::string path;
    bool trashed = false;
};

struct CatalogVerifyReport {
    int64_t schema_version = 0;
    std::vector<VerifiedImage> images;  // ascending id
};

struct CatalogStats {
    int64_t images = 0;
    int64_t folders = 0;
    int64_t collections = 0;
    int64_t thumbnails = 0;
    int64_t hidden = 0;
    int64_t thumbnail_bytes = 0;
    int64_t database_bytes = 0;
};

// The part of the file that thumbnails do not account for (0 when not positive).
int64_t irreplaceable_bytes(const CatalogStats& stats);

struct MergeSummary {
    int64_t folders_added = 0;
    int64_t images_added = 0;
    int64_t collections_added = 0;
    int64_t images_skipped = 0;
};

}  // namespace tervix::catalog
