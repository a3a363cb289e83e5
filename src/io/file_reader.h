#pragma once
// A small buffered, seekable reader over an open file (8,192-byte buffer), used by the walks that
// inspect a file's structure without reading it whole.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

#include "io/io_error.h"

namespace tervix::io {

inline constexpr std::size_t kFileReaderBuffer = 8192;

class FileReader {
public:
    // Opens the file for reading; the error carries the system's message.
    static std::optional<FileReader> open(const std::filesystem::path& path,
                                          IoError* error = nullptr);
    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&&) = delete;
    ~FileReader();

    // Reads exactly out.size() bytes; false on a short read or an I/O failure.
    bool read_exact(std::span<std::uint8_t> out);
    // Reads up to out.size() bytes; the count read, none on an I/O failure.
    std::optional<std::size_t> read_some(std::span<std::uint8_t> out);
    bool seek(std::uint64_t position);
    bool seek_relative(std::int64_t delta);
    // Seeks to the end and gives the file length.
    std::optional<std::uint64_t> seek_end();
    std::optional<std::uint64_t> position();
    int last_errno() const { return errno_; }

private:
    explicit FileReader(std::FILE* file) : file_(file) {}
    std::FILE* file_ = nullptr;
    int errno_ = 0;
};

}  // namespace tervix::io
