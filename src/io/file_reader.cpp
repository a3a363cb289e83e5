#include "io/file_reader.h"

#include <cerrno>
#include <limits>

namespace tervix::io {

std::optional<FileReader> FileReader::open(const std::filesystem::path& path, IoError* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (error) *error = IoError::from_errno(errno);
        return std::nullopt;
    }
    std::setvbuf(file, nullptr, _IOFBF, kFileReaderBuffer);
    return FileReader(file);
}

FileReader::FileReader(FileReader&& other) noexcept : file_(other.file_), errno_(other.errno_) {
    other.file_ = nullptr;
}

FileReader::~FileReader() {
    if (file_) std::fclose(file_);
}

bool FileReader::read_exact(std::span<std::uint8_t> out) {
    if (out.empty()) return true;
    const std::size_t n = std::fread(out.data(), 1, out.size(), file_);
    if (n != out.size()) {
        errno_ = std::ferror(file_) ? errno : 0;
        return false;
    }
    return true;
}

std::optional<std::size_t> FileReader::read_some(std::span<std::uint8_t> out) {
    const std::size_t n = std::fread(out.data(), 1, out.size(), file_);
    if (n < out.size() && std::ferror(file_)) {
        errno_ = errno;
        return std::nullopt;
    }
    return n;
}

bool FileReader::seek(std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) {
        errno_ = errno;
        return false;
    }
    return true;
}

bool FileReader::seek_relative(std::int64_t delta) {
    if (fseeko(file_, static_cast<off_t>(delta), SEEK_CUR) != 0) {
        errno_ = errno;
        return false;
    }
    return true;
}

std::optional<std::uint64_t> FileReader::seek_end() {
    if (fseeko(file_, 0, SEEK_END) != 0) {
        errno_ = errno;
        return std::nullopt;
    }
    return position();
}

std::optional<std::uint64_t> FileReader::position() {
    const off_t pos = ftello(file_);
    if (pos < 0) {
        errno_ = errno;
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(pos);
}

}  // namespace tervix::io
