#include "io/exr/exr_source.h"

#include <algorithm>
#include <cstring>

namespace tervix::io {

ExrSource ExrSource::memory(std::span<const std::uint8_t> bytes) {
    return ExrSource(bytes, std::nullopt, bytes.size());
}

std::expected<ExrSource, ImageIoError> ExrSource::open_file(const std::filesystem::path& path) {
    IoError error;
    auto reader = FileReader::open(path, &error);
    if (!reader) return std::unexpected(ImageIoError::io(std::move(error)));
    const auto length = reader->seek_end();
    if (!length || !reader->seek(0))
        return std::unexpected(ImageIoError::io(IoError::from_errno(reader->last_errno())));
    return ExrSource({}, std::move(reader), *length);
}

std::optional<std::size_t> ExrSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= size_ || out.empty()) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    if (!file_) {
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }
    const auto position = file_->position();
    if (!position) return std::nullopt;
    if (*position != offset && !file_->seek(offset)) return std::nullopt;
    std::size_t done = 0;
    while (done < n) {
        const auto got = file_->read_some(out.subspan(done, n - done));
        if (!got) return std::nullopt;
        if (*got == 0) break;
        done += *got;
    }
    return done;
}

}  // namespace tervix::io
