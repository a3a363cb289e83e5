#include "io/tiff_pages.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "engine/memory.h"
#include "engine/numeric.h"
#include "io/codecs/codec_tiff.h"
#include "io/color/icc_extract.h"
#include "io/color/input_color.h"
#include "io/decode.h"
#include "io/image_work.h"
#include "io/tiff/tiff_tags.h"

namespace tervix::io {

namespace {

constexpr std::uint16_t kTagExtraSamples = 338;
constexpr std::uint16_t kTagImageSourceData = 37724;

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;

// The header: byte order, BigTIFF or not, and the first directory's offset; none for no TIFF.
struct TiffHeader {
    base::TiffBytes tiff;
    bool big = false;
    std::uint64_t first = 0;
};

std::optional<TiffHeader> read_header(std::span<const std::uint8_t> bytes) {
    const auto little = base::tiff_byte_order(bytes);
    if (!little) return std::nullopt;
    const base::TiffBytes tiff{bytes, *little};
    const auto version = tiff.u16(2);
    if (!version || (*version != 42 && *version != 43)) return std::nullopt;
    const bool big = *version == 43;
    const auto first = big ? tiff.u64(8) : std::optional<std::uint64_t>(tiff.u32(4));
    if (!first) return std::nullopt;
    return TiffHeader{tiff, big, *first};
}

std::uint64_t entry_size(bool big) {
    return big ? 20 : 12;
}

// The directory at offset with its next offset; none when its table does not fit the bounds.
struct DirectoryStep {
    TiffPageDirectory directory;
    std::optional<std::uint64_t> next;  // none: the next offset does not fit
};

std::optional<DirectoryStep> read_directory(const TiffHeader& header, std::uint64_t offset) {
    const base::TiffBytes& tiff = header.tiff;
    const auto count =
        header.big ? tiff.u64(offset) : std::optional<std::uint64_t>(tiff.u16(offset));
    if (!count || *count > kTiffPageMaxEntries) return std::nullopt;
    const std::uint64_t entries = offset + (header.big ? 8 : 2);
    const std::uint64_t table = *count * entry_size(header.big);
    if (!tiff.has(entries, table)) return std::nullopt;
    const std::uint64_t after = entries + table;
    const auto next = header.big ? tiff.u64(after) : std::optional<std::uint64_t>(tiff.u32(after));
    return DirectoryStep{{tiff, header.big, entries, *count}, next};
}

bool has_tag(const TiffPageDirectory& directory, std::uint16_t tag) {
    const std::uint64_t size = entry_size(directory.big);
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        if (directory.tiff.u16(directory.entries + i * size) == tag) return true;
    }
    return false;
}

// Walks the chain, handing each directory read in full to visit (which returns false to stop).
template <class Visit>
void walk_directories(const TiffHeader& header, Visit&& visit) {
    std::uint64_t offset = header.first;
    std::size_t listed = 0;
    while (offset != 0 && listed < kTiffPagesMax) {
        const auto step = read_directory(header, offset);
        if (!step) return;
        if (!visit(listed, step->directory)) return;
        ++listed;
        if (!step->next) return;
        offset = *step->next;
    }
}

TiffPageInfo page_info(std::uint64_t index, const TiffPageDirectory& directory) {
    TiffPageInfo info;
    info.index = index;
    info.samples_per_pixel =
        static_cast<std::uint16_t>(find_tiff_tag(directory, kTagSamplesPerPixel).value_or(1));
    info.width = find_tiff_tag(directory, kTagImageWidth).value_or(0);
    info.height = find_tiff_tag(directory, kTagImageLength).value_or(0);
    info.bits_per_sample =
        static_cast<std::uint16_t>(find_tiff_tag(directory, kTagBitsPerSample).value_or(8));
    info.has_alpha = has_tag(directory, kTagExtraSamples) || info.samples_per_pixel == 2 ||
                     info.samples_per_pixel == 4;
    info.has_layer_data = has_tag(directory, kTagImageSourceData);
    return info;
}

// The accepted colour types: photometric interpretation and samples per pixel.
struct ColorType {
    std::uint32_t photometric = 0;
    std::uint32_t samples = 0;
};
constexpr ColorType kAcceptedColorTypes[] = {
    {1, 1},  // grey
    {2, 3},  // RGB
    {3, 1},  // palette, expanded through its colour map
    {1, 2},  // grey + alpha
    {2, 4},  // RGBA
};

// The accepted sample types: bits per sample and sample format (1 unsigned, 3 float).
struct SampleType {
    std::uint32_t bits = 0;
    std::uint32_t format = 0;
};
constexpr SampleType kAcceptedSampleTypes[] = {{8, 1}, {16, 1}, {32, 3}};

// An accepted page: its size as listed and whether it holds float samples.
struct PageKind {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool floating = false;
};

// The page's kind when its colour and sample types are accepted; none when the page is missing or
// its kind is not accepted.
std::optional<PageKind> accepted_page_kind(std::span<const std::uint8_t> bytes,
                                           std::uint64_t page) {
    const auto header = read_header(bytes);
    if (!header) return std::nullopt;
    std::optional<PageKind> kind;
    walk_directories(*header, [&](std::uint64_t index, const TiffPageDirectory& directory) {
        if (index != page) return true;
        const auto photometric = find_tiff_tag(directory, kTagPhotometric);
        const std::uint32_t samples = find_tiff_tag(directory, kTagSamplesPerPixel).value_or(1);
        const std::uint32_t bits = find_tiff_tag(directory, kTagBitsPerSample).value_or(1);
        const std::uint32_t format = find_tiff_tag(directory, kTagSampleFormat).value_or(1);
        bool color_ok = false;
        for (const ColorType& type : kAcceptedColorTypes)
            color_ok = color_ok || (photometric == type.photometric && samples == type.samples);
        bool sample_ok = false;
        for (const SampleType& type : kAcceptedSampleTypes)
            sample_ok = sample_ok || (bits == type.bits && format == type.format);
        if (color_ok && sample_ok) {
            kind = PageKind{find_tiff_tag(directory, kTagImageWidth).value_or(0),
                            find_tiff_tag(directory, kTagImageLength).value_or(0), format == 3};
        }
        return false;
    });
    return kind;
}

std::expected<engine::RgbaImage, ImageIoError> decode_page_body(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t page) {
    const auto kind = accepted_page_kind(bytes, page);
    if (!kind) return std::unexpected(ImageIoError::unsupported());
    // Reserved from the listed size before the decoder is opened, whose allocations it bounds.
    const auto pixels = engine::checked_mul(kind->width * kind->height, kTiffPageBytesPerPixel);
    if (!pixels) return std::unexpected(engine::MemoryError::too_large(kTiffPageLabel));
    const auto working = sum_working_bytes_2(*pixels, bytes.size());
    if (!working) return std::unexpected(working.error());
    auto reserved = engine::reserve_memory_scoped(*working, kTiffPageLabel);
    if (!reserved) return std::unexpected(std::move(reserved.error()));
    // libtiff's cap on one allocation: the page's working size, but never below a floor that its
    // own tables (colour maps, strip arrays) of a small page need.
    auto decoder = open_tiff_page_codec(bytes, std::max(*working, kTiffPageDecoderMinLimit), page);
    if (!decoder) return std::unexpected(ImageIoError::unsupported());
    const CodecHeader& header = (*decoder)->header();
    if (header.width != kind->width || header.height != kind->height)
        return std::unexpected(ImageIoError::unsupported());
    auto samples = io_alloc_filled_bytes(header.total_bytes(), 0, kTiffPageLabel);
    if (!samples) return std::unexpected(std::move(samples.error()));
    if (auto decoded = (*decoder)->decode(*samples); !decoded) {
        return std::unexpected(ImageIoError::unsupported_detail(
            fmt::format("TIFF page {}: {}", page, decoded.error())));
    }
    SampleView view;
    view.samples = *samples;
    view.width = header.width;
    view.height = header.height;
    view.channels = header.channels;
    view.bytes_per_channel = header.bytes_per_channel;
    // Converted with the samples (the values of the conversion run on the floats afterwards).
    std::optional<InputColorTransform> transform;
    if (!kind->floating)
        transform = prepare_input_color(extract_tiff_icc(bytes), pixel_colors(header.channels));
    view.transform = transform ? &*transform : nullptr;
    return samples_to_rgba(view);
}

}  // namespace

std::optional<std::uint32_t> find_tiff_tag(const TiffPageDirectory& directory, std::uint16_t tag) {
    const base::TiffBytes& tiff = directory.tiff;
    const std::uint64_t size = entry_size(directory.big);
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        const std::uint64_t at = directory.entries + i * size;
        if (tiff.u16(at) != tag) continue;
        const auto type = tiff.u16(at + 2);
        if (type != kTypeShort && type != kTypeLong) return std::nullopt;
        const std::uint64_t value_size = *type == kTypeShort ? 2 : 4;
        const auto count =
            directory.big ? tiff.u64(at + 4) : std::optional<std::uint64_t>(tiff.u32(at + 4));
        if (!count || *count == 0 || *count > UINT64_MAX / value_size) return std::nullopt;
        const std::uint64_t total = *count * value_size;
        const std::uint64_t field = at + (directory.big ? 12 : 8);
        std::optional<std::uint64_t> position = field;
        if (total > (directory.big ? 8u : 4u)) {
            position =
                directory.big ? tiff.u64(field) : std::optional<std::uint64_t>(tiff.u32(field));
        }
        if (!position || !tiff.has(*position, total)) return std::nullopt;
        if (*type == kTypeShort) return tiff.u16(*position);
        return tiff.u32(*position);
    }
    return std::nullopt;
}

std::vector<TiffPageInfo> list_tiff_pages(std::span<const std::uint8_t> bytes) {
    std::vector<TiffPageInfo> pages;
    const auto header = read_header(bytes);
    if (!header) return pages;
    walk_directories(*header, [&](std::uint64_t index, const TiffPageDirectory& directory) {
        pages.push_back(page_info(index, directory));
        return true;
    });
    return pages;
}

std::expected<engine::RgbaImage, ImageIoError> decode_tiff_page(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t page) {
    // The body reserves its own working set, so no "image work" scope is opened around it.
    return catch_memory_refusal([&] { return decode_page_body(bytes, page); });
}

}  // namespace tervix::io
