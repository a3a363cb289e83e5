#pragma once
// ImageIoError: the one error type of image decoding, encoding and image metadata, with the path
// context that the public decode entry points attach exactly once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "engine/errors.h"
#include "engine/memory.h"

namespace tervix::io {

// A system I/O failure: its kind (what callers test) and the system's display message.
enum class IoErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    UnexpectedEof,
    OutOfMemory,
    WriteZero,
    Other
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;

    // From an errno value: ENOENT and ENOTDIR are the not-found kind (the POSIX counterparts of the
    // missing file, path, drive and network-name codes).
    static IoError from_errno(int error_number);
    static IoError from_error_code(const std::error_code& code);
    // A read that ended before the wanted number of bytes.
    static IoError unexpected_eof();
};

class ImageIoError {
public:
    struct Memory {
        engine::MemoryError error;
    };
    struct Io {
        IoError error;
    };
    struct Codec {
        std::string message;  // the codec's own display text
    };
    struct Unsupported {};
    struct UnsupportedDetail {
        std::string detail;
    };
    struct NotFound {};
    struct Context {
        std::string path;                           // display form of the path
        std::shared_ptr<const ImageIoError> inner;  // never a Context itself
    };
    using Value =
        std::variant<Memory, Io, Codec, Unsupported, UnsupportedDetail, NotFound, Context>;

    ImageIoError(Memory v) : value(std::move(v)) {}
    ImageIoError(Io v) : value(std::move(v)) {}
    ImageIoError(Codec v) : value(std::move(v)) {}
    ImageIoError(Unsupported v) : value(v) {}
    ImageIoError(UnsupportedDetail v) : value(std::move(v)) {}
    ImageIoError(NotFound v) : value(v) {}
    ImageIoError(Context v) : value(std::move(v)) {}
    ImageIoError(engine::MemoryError e) : value(Memory{std::move(e)}) {}

    static ImageIoError codec(std::string message) { return Codec{std::move(message)}; }
    static ImageIoError unsupported() { return Unsupported{}; }
    static ImageIoError unsupported_detail(std::string detail) {
        return UnsupportedDetail{std::move(detail)};
    }
    static ImageIoError io(IoError error) { return Io{std::move(error)}; }

    // The display text: "{}" (memory), "io error: {}", "image decode/encode failed: {}",
    // "unsupported or unrecognized image format", "unsupported: {}",
    // "io error: no such file or directory", "{inner}: {path}".
    std::string fmt() const;
    // The memory error when this is (or wraps) ImageIoError::Memory.
    const engine::MemoryError* memory_error() const;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }

    Value value;
};

// Attaches the path once: a Context stays unchanged, a not-found I/O error becomes
// Context(path, NotFound), every other error Context(path, error).
ImageIoError with_path_context(const std::filesystem::path& path, ImageIoError error);

// The display form of a path (characters that cannot be shown are replaced with U+FFFD).
std::string path_display(const std::filesystem::path& path);

// Memory(e) -> EngineError Memory(e); every other error -> EngineError Memory of AllocFailed
// labelled with the error's text.
engine::EngineError image_error_to_engine_error(const ImageIoError& error);
// A band handed to a writer of a width x height frame that has its rows up to `filled`: none when
// it follows them (as wide, its top row `filled`, ending inside the frame), else UnsupportedDetail
// "a band of {} by {} at row {} does not follow row {} of a {} by {} frame".
std::optional<ImageIoError> band_order_error(std::uint64_t band_width, std::uint64_t band_height,
                                             std::uint64_t first_row, std::uint64_t filled,
                                             std::uint64_t width, std::uint64_t height);
// Whether the error's text says that memory ran out (engine::is_out_of_memory_text).
bool is_memory_text(const ImageIoError& error);
// The way back: EngineError Memory(e) -> Memory(e); every other engine error -> UnsupportedDetail
// with the engine error's text ("unsupported: {}").
ImageIoError engine_error_to_image_error(const engine::EngineError& error);

}  // namespace tervix::io
