// The page set the shell serves: a table of {path, brotli-compressed bytes} compiled into the
// executable at build time, looked up by request path and decompressed on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tervix::shell {

// One embedded file. `path` starts with "/" ("/index.html", "/assets/index-3f2a.js").
struct Asset {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
};

// The whole page set; the entries live in static storage for the whole process.
struct AssetTable {
    std::span<const Asset> entries;
};

// Largest decompressed asset accepted; a larger one is a build fault, refused with an error.
inline constexpr std::size_t kMaxAssetBytes = 64u << 20;

// The asset path a request target names: the target without query and fragment; "/" means
// "/index.html". Percent escapes are not decoded (the page set has none).
std::string_view asset_path_of_target(std::string_view target);

// The entry for `path`, or nullptr.
const Asset* find_asset(const AssetTable& table, std::string_view path);

// The decompressed bytes of an entry, or the decoder's complaint.
std::expected<std::string, std::string> decompress_asset(const Asset& asset);

// The Content-Type for a path by its extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

// Compresses `bytes` with brotli at the given quality (0..11); used by the build's generator and
// by tests that make small tables.
std::expected<std::string, std::string> compress_brotli(std::string_view bytes, int quality);

}  // namespace tervix::shell
