// Render cache eviction by key prefix, and the limit of the cached model-denoise results.
//
// Cache keys are built so that everything derived from one document or one node shares a leading
// part, which lets a whole family of entries be dropped by that part. None of these take a lock:
// their callers hold the lock that guards the cache (the session lock for the session's caches).
// Removing an entry only releases the cache's reference; a result still used elsewhere lives on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/lib/library/session.h"

namespace tervix::app {

// ---- eviction by key prefix ----

// Removes every entry whose key begins with `prefix`, byte for byte (a shorter key never
// matches; the empty prefix removes everything).
void evict_by_key_prefix(std::unordered_map<std::string, SharedImage>& cache,
                         std::string_view prefix);
// The list form: removes the matching keys and keeps the order of the others.
void evict_by_key_prefix(std::vector<std::string>& keys, std::string_view prefix);
// Applies the prefix to the session's first result map, first key list, second result map and
// second key list, in this order.
void session_cache_visit(Session& session, std::string_view prefix);

// ---- the model-denoise results ----

// Keys of model-denoise results begin with this mark.
inline constexpr std::string_view kDenoiseKeyMark = "denoise@";
// With this many results cached, all are dropped before a new one is stored.
inline constexpr std::size_t kMostDenoiseResults = 8;
// All are dropped before a new one is stored when the cached total plus the new one would pass
// this many bytes (exactly this many is kept).
inline constexpr std::uint64_t kMostDenoiseBytes = 268'435'456;

// The map the model-denoise results are kept in beside the other vision rasters (the session's
// `vision_rasters`): key -> the shared picture and its stamp. An entry under a denoise key holds
// an engine::RgbaImage.
using DenoiseResults = std::unordered_map<std::string, SharedRasterEntry>;

// A key at least as long as the mark and beginning with it.
bool is_denoise_key(std::string_view key);
// The bytes a result takes: its sample count times 4 (none for an empty entry).
std::uint64_t denoise_result_bytes(const SharedRasterEntry& result);
// Removes every entry under a denoise key.
void purge_denoise_entries(DenoiseResults& results);
std::size_t count_denoise_entries(const DenoiseResults& results);
// The sum of the sizes under denoise keys, saturating at the largest 64-bit value.
std::uint64_t denoise_entries_bytes(const DenoiseResults& results);
// Stores a new result under its key (replacing an entry of the same key), first purging all
// denoise results when 8 or more are cached or the total would pass the byte limit. A result
// larger than the limit on its own is still stored, after the purge.
void store_denoise_result(DenoiseResults& results, std::string key, SharedRasterEntry result);

}  // namespace tervix::app
