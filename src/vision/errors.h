// The one error of the vision models: six kinds with fixed display texts; at a command's boundary
// an error becomes its text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tervix::vision {

enum class VisionErrorKind : std::uint8_t {
    Download,      // "model download failed: {}"
    Checksum,      // "checksum mismatch for {}: the download is not the file we pinned"
    NotInstalled,  // "model not installed: {}"
    Inference,     // "inference failed: {}"
    Io,            // "io: {}" (the system error's own text)
    Canceled,      // "canceled"
};

struct VisionError {
    VisionErrorKind kind = VisionErrorKind::Io;
    std::string payload;  // empty for Canceled

    // The display text.
    std::string text() const;
};

template <class T = void>
using VisionResult = std::expected<T, VisionError>;

VisionError download_error(std::string text);
VisionError checksum_error(std::string file_name);
VisionError not_installed_error(std::string text);
VisionError inference_error(std::string runtime_message);
VisionError io_error(std::string system_text);
VisionError canceled_error();
// Io from an errno value: the system's text for it.
VisionError io_error_from_errno(int code);

// The text of the one refusal of the plan check.
inline constexpr std::string_view kInconsistentSourceText =
    "the model source has inconsistent files, pins, or sizes";

}  // namespace tervix::vision
