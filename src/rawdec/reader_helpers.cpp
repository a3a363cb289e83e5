// Small readers of the medium-format and C-RAW readers.
#include "rawdec/reader_helpers.h"

#include "base/byte_view.h"

namespace tervix::rawdec {

std::vector<std::uint64_t> read_iiq_row_offsets(std::span<const std::uint8_t> bytes,
                                                std::uint64_t data_offset, std::uint64_t n) {
    const base::ByteView v{bytes, true};
    std::vector<std::uint64_t> out;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(v.u32(data_offset + 8 + 4 * i).value_or(0));
    return out;
}

std::vector<std::uint16_t> iiq_format5_curve() {
    std::vector<std::uint16_t> out(65536);
    for (std::uint64_t i = 0; i < out.size(); ++i) {
        const std::uint64_t q = i >> 2;
        out[i] = static_cast<std::uint16_t>(i > 1020 ? i : 4 * ((1742 * q * q + 3457) / 6914));
    }
    return out;
}

std::vector<std::uint16_t> read_u16_words(std::span<const std::uint8_t> bytes,
                                          std::uint64_t stride) {
    std::vector<std::uint16_t> out;
    if (stride < 2) return out;
    for (std::uint64_t at = 0; at + stride <= bytes.size(); at += stride) {
        out.push_back(static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8));
    }
    return out;
}

std::vector<coding::MaskedArea> masked_area_rectangles(std::span<const std::uint32_t> values,
                                                       std::uint64_t height, std::uint64_t width) {
    std::vector<coding::MaskedArea> out;
    for (std::size_t i = 0; i + 4 <= values.size(); i += 4) {
        const coding::MaskedArea a{values[i], values[i + 1], values[i + 2], values[i + 3]};
        if (a.top < a.bottom && a.bottom <= height && a.left < a.right && a.right <= width) {
            out.push_back(a);
        }
    }
    return out;
}

std::expected<std::vector<std::array<CrxSubband, 10>>, RawdecError> crx_plane_subbands(
    std::span<const std::vector<CrxBandEntry>> planes, std::span<const std::uint8_t> tile_data) {
    std::vector<std::array<CrxSubband, 10>> out;
    for (const auto& plane : planes) {
        if (plane.size() != 10) return fail_damaged("a C-RAW tile's plane without ten subbands");
        std::array<CrxSubband, 10> bands{};
        for (std::size_t b = 0; b < 10; ++b) {
            bands[b] = {tile_data.subspan(plane[b].offset, plane[b].length), plane[b].value};
        }
        out.push_back(bands);
    }
    return out;
}

}  // namespace tervix::rawdec
