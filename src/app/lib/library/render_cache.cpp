/*
 * Drops cached results by the leading part of their key and bounds the denoise results. A visit to
 * the session's caches applies one prefix to two maps and two key lists. Storing a denoise result
 * first measures what is cached, purges if a limit is reached, and then inserts; other rasters in
 * the same map are neither counted nor removed.
 */
#include "app/lib/library/render_cache.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/buffers.h"

namespace tervix::app {

namespace {

// Compares with the maximum minus b because a + b could wrap before it was tested.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace

void evict_by_key_prefix(std::unordered_map<std::string, SharedImage>& cache,
                         std::string_view prefix) {
    std::erase_if(cache, [prefix](const auto& entry) { return entry.first.starts_with(prefix); });
}

void evict_by_key_prefix(std::vector<std::string>& keys, std::string_view prefix) {
    std::erase_if(keys, [prefix](const std::string& key) { return key.starts_with(prefix); });
}

void session_cache_visit(Session& session, std::string_view prefix) {
    // Each map is cleaned together with its key list; otherwise the list would keep keys whose
    // entries are gone.
    evict_by_key_prefix(session.render_cache_a, prefix);
    evict_by_key_prefix(session.render_cache_a_order, prefix);
    evict_by_key_prefix(session.render_cache_b, prefix);
    evict_by_key_prefix(session.render_cache_b_order, prefix);
}

bool is_denoise_key(std::string_view key) {
    return key.starts_with(kDenoiseKeyMark);
}

std::uint64_t denoise_result_bytes(const SharedRasterEntry& result) {
    // The cast is unchecked, so pass only entries stored under a denoise key. 8,000,000 samples
    // give 32,000,000 bytes.
    const auto* image = static_cast<const engine::RgbaImage*>(result.raster.get());
    const std::uint64_t samples = image ? image->data.size() : 0;
    return samples > std::numeric_limits<std::uint64_t>::max() / 4
               ? std::numeric_limits<std::uint64_t>::max()
               : samples * 4;
}

void purge_denoise_entries(DenoiseResults& results) {
    std::erase_if(results, [](const auto& entry) { return is_denoise_key(entry.first); });
}

std::size_t count_denoise_entries(const DenoiseResults& results) {
    return static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(),
                      [](const auto& entry) { return is_denoise_key(entry.first); }));
}

std::uint64_t denoise_entries_bytes(const DenoiseResults& results) {
    std::uint64_t total = 0;
    for (const auto& [key, result] : results)
        if (is_denoise_key(key)) total = saturating_add(total, denoise_result_bytes(result));
    return total;
}

void store_denoise_result(DenoiseResults& results, std::string key, SharedRasterEntry result) {
    const std::size_t count = count_denoise_entries(results);
    const std::uint64_t bytes =
        saturating_add(denoise_entries_bytes(results), denoise_result_bytes(result));
    // With 200,000,000 bytes cached, a new result of 68,435,456 lands exactly on the limit and
    // purges nothing; one sample more drops them all. An entry about to be replaced still counts.
    if (count >= kMostDenoiseResults || bytes > kMostDenoiseBytes) purge_denoise_entries(results);
    results.insert_or_assign(std::move(key), std::move(result));
}

}  // namespace tervix::app
