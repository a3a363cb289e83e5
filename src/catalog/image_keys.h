#pragma once
// Image keys: the catalog id of a photograph and the file stem of its edit graph, "img_" and 12
// lower-case hexadecimal digits: the low 48 bits of the FNV-1a 64 hash of its path's UTF-8 text.

#include <filesystem>
#include <string>
#include <string_view>

#include "catalog/error.h"

namespace tervix::catalog {

class Catalog;

// "img_" + the low 48 bits of FNV-1a 64 of the text (the empty text gives img_9ce484222325).
std::string image_key_for_text(std::string_view text);
// The key of the path's text (lossy UTF-8).
std::string image_key_for_path(const std::filesystem::path& path);
// The path's key when the catalog has no photograph with it; otherwise the key of the path's
// text followed by "#2", "#3", ... that is free.
CatalogResult<std::string> unique_image_key(Catalog& catalog, const std::filesystem::path& path);

}  // namespace tervix::catalog
