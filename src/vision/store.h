// The model store on disk: <base>/models/<id> holds a model's files and its "installed.json";
// <id>.old holds the previous installation while an update swaps folders, .<id>.staging the one
// being assembled (never read here). Every file is checked against its SHA-256 pin; files already
// verified at their present size and last-write time are not read again (one process-wide table).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vision/catalog.h"
#include "vision/errors.h"

namespace tervix::vision {

// "installed.json": the version installed and the files with their pins.
struct InstallRecord {
    std::string version;
    std::vector<ModelFile> files;
};

// Install records larger than this count as unreadable.
inline constexpr std::uint64_t kMaxInstallRecordBytes = 1u << 20;
// Bytes read per call while hashing.
inline constexpr std::size_t kPinBlockBytes = 64 * 1024;

// ---- layout ----

std::filesystem::path models_root(const std::filesystem::path& base);  // <base>/models
std::filesystem::path model_dir(const std::filesystem::path& base, std::string_view id);
std::filesystem::path model_dir(const std::filesystem::path& base, const ModelSource& source);
std::filesystem::path model_old_dir(const std::filesystem::path& base, std::string_view id);
std::filesystem::path model_staging_dir(const std::filesystem::path& base, std::string_view id);
// <base>/models/<id>/<name> for every file, in catalogue order.
std::vector<std::filesystem::path> model_file_paths(const std::filesystem::path& base,
                                                    const ModelSource& source);

// ---- pins ----

// The lower-case hexadecimal SHA-256 of 32 bytes.
std::string sha256_hex(std::span<const std::uint8_t, 32> digest);

// A running SHA-256 over bytes fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal digits; the hash starts over.
    std::string finish_hex();

private:
    void* ctx_;
};
// The SHA-256 of a text, as 64 lower-case hexadecimal digits.
std::string sha256_of(std::string_view bytes);
// Whether the file's SHA-256 equals the pin (case-insensitively). A file that cannot be opened is
// false; a read failure while hashing is Io.
VisionResult<bool> file_matches_pin(const std::filesystem::path& path, std::string_view pin);
// Every named file of the folder matches its pin (an empty list: true; a failure: false).
bool all_files_match_pins(const std::filesystem::path& folder, std::span<const ModelFile> files);

// ---- install records ----

// The record of an "installed.json" text (the object or its two-element array form); none when
// it cannot be read. Other keys are ignored.
std::optional<InstallRecord> parse_install_record(std::string_view text);
// The text the installer writes: two-space indentation, "version" first.
std::string install_record_json(const InstallRecord& record);
// The version installed in a model folder: the record's when it is usable for the source and
// every file matches the record's pins, else the catalogue version when every file matches the
// catalogue's pins, else none.
std::optional<std::string> read_install_record(const std::filesystem::path& folder,
                                               const ModelSource& source);

// ---- the store ----

// Settles a folder left by an interrupted update (a valid ".old" comes back in place of a
// missing folder; it goes when the folder is valid), then reads the model folder's record.
std::optional<std::string> installed_model_version(const std::filesystem::path& base,
                                                   const ModelSource& source);
bool is_model_installed(const std::filesystem::path& base, const ModelSource& source);
// Deletes the model's folder when it exists (the ".old" folder is left alone).
VisionResult<> remove_model_files(const std::filesystem::path& base, std::string_view id);

}  // namespace tervix::vision
