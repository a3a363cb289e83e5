// Small jobs that commands and source openers run outside the catalog lock: the matting model of
// a "subject" smart prompt, the readiness of a full-resolution noise reduction on disk, and the
// stack merge run as a cancellable operation with progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vision/catalog.h"

namespace tervix::app {

// ---- the subject matte model ----

// Whether the model of that id is installed.
using ModelInstalled = std::function<bool(std::string_view id)>;

// The catalogue entry of the model that mattes a "subject" prompt: a "+vitmatte" ending is
// dropped from the key; a SAM model ("sam2_1_hiera_tiny", "mobile_sam") gets none; an installed
// "birefnet_lite" or "birefnet_dynamic" named exactly is itself; otherwise "birefnet_dynamic"
// when installed, else "birefnet_lite" when installed, else none.
const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const ModelInstalled& installed);
// The same with the model store's folder deciding what is installed.
const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const std::filesystem::path& models);

// ---- the full-resolution noise reduction on disk ----

struct DenoiseFullStatus {
    std::optional<std::string> version;  // the raster key, 16 hex digits, only when ready
    std::uint64_t width = 0;             // 0 when no size was found
    std::uint64_t height = 0;
    bool ready = false;
};

// The photograph's full source size, asked only when no record gives one; none when unknown.
using SourceSize = std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>()>;

// Whether the full-resolution raster of (fingerprint, source key) is ready: the size from its
// record file (read under a 512-byte limit) or else from the source; the raster under its key a
// regular file (a folder or a link is not) of at least 33 bytes and, with a record, of the
// record's "bytes". Every problem reads as not ready.
DenoiseFullStatus denoise_full_status_check(const std::filesystem::path& vision,
                                            std::uint64_t fingerprint, std::string_view source_key,
                                            const SourceSize& source_size);

}  // namespace tervix::app
