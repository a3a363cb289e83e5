/*
 * Derives image keys from path text alone, so equal text yields an equal key, and settles a clash
 * by hashing longer text until the catalog reports a free key.
 */
#include "catalog/image_keys.h"

#include <fmt/core.h>

#include "base/fnv.h"
#include "catalog/catalog.h"
#include "catalog/path_text.h"

namespace tervix::catalog {

std::string image_key_for_text(std::string_view text) {
    constexpr std::uint64_t kLow48 = (std::uint64_t{1} << 48) - 1;
    return fmt::format("img_{:012x}", base::fnv1a64(text) & kLow48);
}

std::string image_key_for_path(const std::filesystem::path& path) {
    return image_key_for_text(path_text(path));
}

CatalogResult<std::string> unique_image_key(Catalog& catalog, const std::filesystem::path& path) {
    const std::string text = path_text(path);
    std::string key = image_key_for_text(text);
    // Only a free key or a failed lookup ends the loop; the key is not reserved.
    for (std::uint64_t n = 2;; ++n) {
        auto taken = catalog.image_exists(key);
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (!*taken) return key;
        key = image_key_for_text(fmt::format("{}#{}", text, n));
    }
}

}  // namespace tervix::catalog
