// The full-resolution size of a photograph without decoding it: the shorter side the preview
// scale divides by. Answers from the catalog's record of an earlier full decode, then the images
// row, then a probe of the file's head (remembered in the images row). Never fails: no answer
// when nothing can tell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/preview/source_identity.h"
#include "io/tiff/tiff_probe.h"

namespace tervix::app {

// Bytes of a file's head the probe reads (the cost estimate's header window).
inline constexpr std::uint64_t kDimensionProbeBytes = 8'388'608;

// The displayed size read from the file's first kDimensionProbeBytes; for a larger file whose
// head tells nothing, the zero-padded RAW probe of the cost estimate. None when neither tells.
std::optional<io::ImageSize> probe_file_dimensions(const std::filesystem::path& path);

// The shorter side of the photograph as the full-resolution decode gives it: the decoded_dims row
// for its source identity, else the images row's width and height, else a probe of the file the
// session lists for it (written back to the images row when a catalog is open).
std::optional<float> decoded_dimensions(const AppHooks& app, std::string_view image_id,
                                        const SourceDevelopOptions& options);

// After a full-resolution decode: the decoded size stored for the source identity, and the
// images row's size replaced when its shorter side is less than half the decoded one (a size
// taken from a reduced preview). Only an open catalog is written; every failure is dropped.
void record_decoded_dims(const AppHooks& app, std::string_view image_id,
                         const std::string& identity, std::uint64_t decoded_width,
                         std::uint64_t decoded_height);

}  // namespace tervix::app
