// What an image file offers besides its picture, for the UI before it builds nodes on it: the
// passes and Cryptomatte layers of an OpenEXR render, the alpha channel, further pages and layer
// data of a TIFF. Problems of the file are answers (none), never failures.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/lib/frame/records/results_jobs.h"
#include "io/tiff_pages.h"

namespace tervix::app {

// By the extension (case-insensitive): "exr", "tif" or "tiff"; none for anything else, for a file
// that cannot be read, and for a TIFF with nothing to offer.
std::optional<FilePasses> describe_file_passes(const std::filesystem::path& path);
// The labels of a TIFF's further pages after the first `skip` ones: "page " and the page's
// position in the directory chain plus one ("page 2" for the second directory), in order.
std::vector<std::string> page_pass_labels(std::span<const io::TiffPageInfo> pages,
                                          std::size_t skip);
// The answer's JSON, or null.
std::string file_passes_json(const std::optional<FilePasses>& passes);

}  // namespace tervix::app
