/*
 * Pairs a failure kind with a payload string and turns the pair into one display line on request.
 * The fixed wording is not stored: text() adds it from the kind, so a payload that already carries
 * its prefix would show it twice.
 */
#include "vision/errors.h"

#include <cstring>
#include <utility>

#include <fmt/core.h>

namespace tervix::vision {

std::string VisionError::text() const {
    switch (kind) {
        case VisionErrorKind::Download:
            return fmt::format("model download failed: {}", payload);
        case VisionErrorKind::Checksum:
            return fmt::format("checksum mismatch for {}: the download is not the file we pinned",
                               payload);
        case VisionErrorKind::NotInstalled:
            return fmt::format("model not installed: {}", payload);
        case VisionErrorKind::Inference:
            return fmt::format("inference failed: {}", payload);
        case VisionErrorKind::Io:
            return fmt::format("io: {}", payload);
        case VisionErrorKind::Canceled:
            return "canceled";
    }
    // Reached only by a kind outside the six enumerators, since each of those returns above.
    return payload;
}

VisionError download_error(std::string text) {
    return {VisionErrorKind::Download, std::move(text)};
}
VisionError checksum_error(std::string file_name) {
    return {VisionErrorKind::Checksum, std::move(file_name)};
}
VisionError not_installed_error(std::string text) {
    return {VisionErrorKind::NotInstalled, std::move(text)};
}
VisionError inference_error(std::string runtime_message) {
    return {VisionErrorKind::Inference, std::move(runtime_message)};
}
VisionError io_error(std::string system_text) {
    return {VisionErrorKind::Io, std::move(system_text)};
}
VisionError canceled_error() {
    return {VisionErrorKind::Canceled, {}};
}
// On Linux, code 2 gives the payload "No such file or directory (os error 2)", which text() shows
// behind "io: ". The formatted copy does not depend on the buffer strerror returns.
VisionError io_error_from_errno(int code) {
    return io_error(fmt::format("{} (os error {})", std::strerror(code), code));
}

}  // namespace tervix::vision
