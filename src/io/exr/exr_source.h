#pragma once
// The bytes of one OpenEXR file as the OpenEXR library reads them: a whole file held in memory or
// an open file read through the 8,192-byte buffered reader. Both library halves read through it:
// the core's header parse (its read callback) and the pixel reader (an Imf::IStream over it).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "io/file_reader.h"
#include "io/io_error.h"

namespace tervix::io {

class ExrSource {
public:
    // Borrows the bytes, which must outlive the source.
    static ExrSource memory(std::span<const std::uint8_t> bytes);
    // Opens the file and asks its length; failures are ImageIoError::Io.
    static std::expected<ExrSource, ImageIoError> open_file(const std::filesystem::path& path);

    std::uint64_t size() const { return size_; }
    // The bytes when held in memory, else empty.
    std::span<const std::uint8_t> memory_bytes() const { return bytes_; }
    bool in_memory() const { return !file_.has_value(); }
    // Reads up to out.size() bytes at offset: the count read (short only at the end), none on an
    // I/O failure.
    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out);

private:
    ExrSource(std::span<const std::uint8_t> bytes, std::optional<FileReader> file,
              std::uint64_t size)
        : bytes_(bytes), file_(std::move(file)), size_(size) {}

    std::span<const std::uint8_t> bytes_;
    std::optional<FileReader> file_;
    std::uint64_t size_ = 0;
};

}  // namespace tervix::io
