#pragma once
// Proxy cache files: the linear-light pixels of a composite source (panorama or stack document and
// its member files) kept between runs as "<key>.tprx", named by a key that changes whenever the
// document's text or a member's colour handling, length or modification time changes. A proxy
// appears in one step (a flushed "<key>.partial" renamed into place), so readers see either no
// file or a complete one. The folder is held to a size limit by deleting the oldest proxies.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/buffers.h"

namespace tervix::app {

inline constexpr std::string_view kProxyMagic = "TERVPRX1";
inline constexpr std::string_view kProxyExtension = ".tprx";
inline constexpr std::string_view kProxyPartialExtension = ".partial";
inline constexpr std::uint64_t kProxyHeaderBytes = 16;
inline constexpr std::uint64_t kProxyBufferBytes = 65536;
// Pixels are read into the picture this many bytes at a time.
inline constexpr std::uint64_t kProxyReadChunk = 8ull << 20;
inline constexpr std::uint64_t kProxyFolderLimit = 4294967296ull;  // 4 GiB
inline constexpr std::string_view kProxyReadLabel = "proxy pixels and read buffer";

// ---------------------------------------------------------------------------------------------
// Keys and paths
// ---------------------------------------------------------------------------------------------

// 16 lower-case hex digits of the FNV-1a 64 hash of a key text.
std::string proxy_key_of_text(std::string_view text);
// The key of a document, its member names (relative to the document's folder) and a caller's
// extra text.
std::string make_proxy_key(const std::filesystem::path& document,
                           std::span<const std::string> members, std::string_view extra);
// folder / "<key>.tprx".
std::filesystem::path proxy_file_path(const std::filesystem::path& folder, std::string_view key);

// ---------------------------------------------------------------------------------------------
// Reading and writing
// ---------------------------------------------------------------------------------------------

// (width, height) of a usable proxy (magic, non-zero sides, exact length), from its 16 bytes.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_proxy_file(
    const std::filesystem::path& folder, std::string_view key);
// The proxy's picture, none when there is no usable proxy, or "{memory error}: {path}" when the
// memory for it was refused.
std::expected<std::optional<engine::RgbaImage>, std::string> read_proxy_file(
    const std::filesystem::path& folder, std::string_view key);
// Stores the picture (silently nothing on failure, the partial file removed), then prunes the
// folder to kProxyFolderLimit.
void write_proxy_file(const std::filesystem::path& folder, std::string_view key,
                      const engine::RgbaImage& image);

// ---------------------------------------------------------------------------------------------
// The folder
// ---------------------------------------------------------------------------------------------

// The next proxy of a walk over a proxy folder's listing, in the order the system lists it: the
// first entry whose extension is ".tprx" (letter case counts, so a ".partial" file or a ".TPRX"
// one never is, and neither is a hidden file named ".tprx", which has no extension); none at the
// end of the listing or when the listing cannot go on.
std::optional<std::filesystem::path> next_proxy_file(std::filesystem::directory_iterator& walk);
// Deletes the oldest proxies once the newest-first running total of sizes passes limit; the
// newest is always kept.
void prune_proxy_folder(const std::filesystem::path& folder, std::uint64_t limit);
// Called between files; true stops the clearing.
using ProxyCancelCheck = bool (*)(void* context);
// Called after each file with (deleted so far, total).
using ProxyProgress = void (*)(void* context, std::uint64_t deleted, std::uint64_t total);
// Deletes every proxy; the number deleted, or "canceled; stopped after {} of {} files".
std::expected<std::uint64_t, std::string> clear_proxy_folder(const std::filesystem::path& folder,
                                                             ProxyCancelCheck cancel,
                                                             ProxyProgress progress, void* context);
// (number of proxies, their total size in bytes).
std::pair<std::uint64_t, std::uint64_t> proxy_folder_usage(const std::filesystem::path& folder);

}  // namespace tervix::app
