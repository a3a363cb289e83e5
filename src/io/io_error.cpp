/*
 * Builds and converts the errors of image reading and writing. System failures are sorted into a
 * few kinds, wrapped in an ImageIoError, given a path and at last rendered as text. Conversions to
 * and from the engine's error type keep only a memory error as it is; other errors cross over as
 * text. Nothing here throws an error on purpose: the functions return values for the caller to
 * pass on.
 */
#include "io/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"

namespace tervix::io {

namespace {

IoErrorKind kind_of_errno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            return IoErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return IoErrorKind::PermissionDenied;
        case ENOMEM:
            return IoErrorKind::OutOfMemory;
        default:
            return IoErrorKind::Other;
    }
}

}  // namespace

IoError IoError::from_errno(int error_number) {
    return {kind_of_errno(error_number),
            fmt::format("{} (os error {})", std::strerror(error_number), error_number)};
}

IoError IoError::from_error_code(const std::error_code& code) {
    // A generic or system category value is an errno number here, so it can be sorted by kind.
    // Another category numbers its errors in its own way, so only its message is kept and the kind
    // is Other.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        return from_errno(code.value());
    }
    return {IoErrorKind::Other, code.message()};
}

IoError IoError::unexpected_eof() {
    return {IoErrorKind::UnexpectedEof, "failed to fill whole buffer"};
}

std::string ImageIoError::fmt() const {
    struct Visitor {
        std::string operator()(const Memory& v) const { return v.error.message(); }
        std::string operator()(const Io& v) const { return "io error: " + v.error.message; }
        std::string operator()(const Codec& v) const {
            return "image decode/encode failed: " + v.message;
        }
        std::string operator()(const Unsupported&) const {
            return "unsupported or unrecognized image format";
        }
        std::string operator()(const UnsupportedDetail& v) const {
            return "unsupported: " + v.detail;
        }
        std::string operator()(const NotFound&) const {
            return "io error: no such file or directory";
        }
        // The inner error is rendered first and the path follows it, as in "io error: no such file
        // or directory: a/b.png".
        std::string operator()(const Context& v) const { return v.inner->fmt() + ": " + v.path; }
    };
    return std::visit(Visitor{}, value);
}

const engine::MemoryError* ImageIoError::memory_error() const {
    if (const auto* m = std::get_if<Memory>(&value)) return &m->error;
    // A wrapped memory error is found through the context. The pointer leads into this error or
    // its shared inner one, so it must not outlive them.
    if (const auto* c = std::get_if<Context>(&value)) return c->inner->memory_error();
    return nullptr;
}

std::string path_display(const std::filesystem::path& path) {
    return base::utf8_lossy(path.native());
}

ImageIoError with_path_context(const std::filesystem::path& path, ImageIoError error) {
    if (error.is<ImageIoError::Context>()) return error;
    // The system's own text is dropped for a missing file, so the message reads the same whichever
    // errno reported it.
    if (const auto* io = std::get_if<ImageIoError::Io>(&error.value);
        io && io->error.kind == IoErrorKind::NotFound) {
        return ImageIoError::Context{
            path_display(path), std::make_shared<const ImageIoError>(ImageIoError::NotFound{})};
    }
    return ImageIoError::Context{path_display(path),
                                 std::make_shared<const ImageIoError>(std::move(error))};
}

engine::EngineError image_error_to_engine_error(const ImageIoError& error) {
    // Only a bare Memory passes unchanged. A Context goes the other way, and its whole text, path
    // included, becomes the label.
    if (const auto* m = std::get_if<ImageIoError::Memory>(&error.value)) {
        return engine::EngineError::from_memory(m->error);
    }
    return engine::EngineError::from_memory(engine::MemoryError::alloc_failed(error.fmt()));
}

ImageIoError engine_error_to_image_error(const engine::EngineError& error) {
    if (error.kind == engine::EngineError::Kind::Memory) return ImageIoError(error.memory);
    return ImageIoError::unsupported_detail(error.message());
}

std::optional<ImageIoError> band_order_error(std::uint64_t band_width, std::uint64_t band_height,
                                             std::uint64_t first_row, std::uint64_t filled,
                                             std::uint64_t width, std::uint64_t height) {
    // `filled <= height` is tested before the subtraction, which would otherwise wrap. With height
    // 50 and 40 rows filled, a band of 10 rows fits and one of 11 is refused.
    if (first_row == filled && band_width == width && filled <= height &&
        band_height <= height - filled)
        return std::nullopt;
    return ImageIoError::unsupported_detail(
        fmt::format("a band of {} by {} at row {} does not follow row {} of a {} by {} frame",
                    band_width, band_height, first_row, filled, width, height));
}

bool is_memory_text(const ImageIoError& error) {
    return engine::is_out_of_memory_text(error.fmt());
}

}  // namespace tervix::io
