#include "io/raw_front_end.h"

#include <atomic>

#include "io/tiff/tiff_dir.h"

namespace tervix::io {

namespace {

constexpr std::uint16_t kCompressionTag = 259;
constexpr double kVc5Compression = 9.0;

raw::RawError not_a_tiff() {
    return raw::RawError::not_supported(kRawNotATiff);
}

RawDevelopResult refuse_develop(std::span<const std::uint8_t>, const RawDevelopOptions&,
                                rawdec::CancelFlag) {
    return std::unexpected(not_a_tiff());
}
std::expected<std::uint64_t, raw::RawError> refuse_bytes(std::span<const std::uint8_t>,
                                                         const RawDevelopOptions&) {
    return std::unexpected(not_a_tiff());
}
std::expected<ImageSize, raw::RawError> refuse_size(std::span<const std::uint8_t>) {
    return std::unexpected(not_a_tiff());
}
std::expected<std::uint64_t, raw::RawError> refuse_scratch(std::span<const std::uint8_t>) {
    return std::unexpected(not_a_tiff());
}

constexpr RawFrontEnd kRefusingFrontEnd{refuse_develop, refuse_bytes, refuse_size, refuse_size,
                                        refuse_scratch, nullptr,      nullptr};

std::atomic<const RawFrontEnd*> g_front_end{&kRefusingFrontEnd};

}  // namespace

void set_raw_front_end(const RawFrontEnd* front_end) {
    g_front_end.store(front_end ? front_end : &kRefusingFrontEnd);
}

const RawFrontEnd& raw_front_end() {
    return *g_front_end.load();
}

RawDevelopResult develop_raw_file_simple(std::span<const std::uint8_t> bytes,
                                         const RawDevelopOptions& options) {
    return raw_front_end().develop(bytes, options, nullptr);
}

RawDevelopResult develop_raw_file_cancelable(std::span<const std::uint8_t> bytes,
                                             const RawDevelopOptions& options,
                                             rawdec::CancelFlag stop) {
    return raw_front_end().develop(bytes, options, stop);
}

RawDevelopResult develop_raw_full_default(std::span<const std::uint8_t> bytes) {
    return develop_raw_file_simple(bytes, rawdec::kDefaultDevelopOptions);
}

RawDevelopResult develop_raw_half_default(std::span<const std::uint8_t> bytes) {
    return develop_raw_file_simple(bytes, rawdec::kHalfSizeDevelopOptions);
}

std::expected<std::uint64_t, raw::RawError> raw_develop_memory_bytes(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options) {
    return raw_front_end().develop_memory_bytes(bytes, options);
}

std::expected<ImageSize, raw::RawError> raw_develop_size(std::span<const std::uint8_t> bytes) {
    return raw_front_end().develop_size(bytes);
}

std::expected<ImageSize, raw::RawError> raw_frame_size(std::span<const std::uint8_t> bytes) {
    return raw_front_end().frame_size(bytes);
}

std::expected<std::uint64_t, raw::RawError> raw_demosaic_scratch_bytes(
    std::span<const std::uint8_t> bytes) {
    return raw_front_end().demosaic_scratch_bytes(bytes);
}

bool is_vc5_dng(std::span<const std::uint8_t> bytes) {
    const auto little = base::tiff_byte_order(bytes);
    if (!little || bytes.size() < 8) return false;
    const base::TiffBytes tiff{bytes, *little};
    if (*tiff.u16(2) != 42) return false;
    const auto ifd0 = read_tiff_ifd(tiff, *tiff.u32(4));
    if (!ifd0) return false;
    const DirEntry* compression = find_entry(*ifd0, kCompressionTag);
    if (!compression) return false;
    const auto value = entry_number(tiff, *compression, 0);
    return value && *value == kVc5Compression;
}

void capture_sharpen_image(engine::RgbaImage& image, float amount, float radius) {
    const auto sharpen = raw_front_end().capture_sharpen;
    if (!sharpen || image.width < 3 || image.height < 3 || !(amount > 0.0f) || !(radius > 0.0f))
        return;
    sharpen(image, amount, radius);
}

}  // namespace tervix::io
