// Lossy DNG tiles: shape checks, the Adobe APP14 marking test, baseline JPEG decoding, the YCbCr
// conversion and the assembly of the tiles band by band. A tile's JPEG decodes MCU row by MCU row
// into a strip of its own and each row converts at once into the tile's columns of the band, which
// no other tile writes: no band lock is needed.
#include "rawdec/lossy_dng.h"

#include <algorithm>
#include <array>

#include "base/byte_view.h"
#include "base/cpu.h"
#include "engine/numeric.h"
#include "rawdec/baseline_jpeg.h"
#include "rawdec/first_error.h"
#include "rawdec/lossy_ycc_rows.h"
#include "rawdec/samples_label.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint64_t kLossyChannels = 3;
constexpr std::uint64_t kCurves = 3;
constexpr std::uint64_t kMinTileBytes = 6;
constexpr std::uint64_t kMarkerScanStart = 2;
constexpr std::uint64_t kAdobeMinData = 12;
constexpr std::uint64_t kAdobeTransformByte = 11;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kApp14 = 0xEE;

std::uint64_t ceil_quotient(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

std::uint8_t clamp_u8(std::int32_t v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// What every tile of the frame shares.
struct LossyFrame {
    std::span<const std::uint8_t> file;
    std::span<const RawPiece> tiles;
    std::uint64_t tile_width = 0;
    std::uint64_t tile_length = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t across = 0;
    const LossyCurves* curves = nullptr;
    LossyYccRow row = nullptr;
};

// One band of the output: its first row, its rows and its samples (each tile of the band writes
// its own columns of them).
struct LossyBand {
    std::uint64_t index = 0;
    std::uint64_t rows = 0;
    std::span<std::uint16_t> samples;  // rows x width x 3
};

// The YCbCr to RGB terms of every chroma value, as lossy_ycbcr_to_rgb computes them: red's from
// Cr, blue's from Cb, and green's two parts (with the rounding), summed before the shift.
struct YccTerms {
    std::array<std::int32_t, 256> red{};
    std::array<std::int32_t, 256> blue{};
    std::array<std::int32_t, 256> green_cb{};
    std::array<std::int32_t, 256> green_cr{};
};

const YccTerms& ycc_terms() {
    static const YccTerms terms = [] {
        YccTerms t;
        for (std::int32_t v = 0; v < 256; ++v) {
            const std::int32_t c = v - 128;
            t.red[v] = (91881 * c + 32768) >> 16;
            t.blue[v] = (116130 * c + 32768) >> 16;
            t.green_cb[v] = -22554 * c;
            t.green_cr[v] = -46802 * c + 32768;
        }
        return t;
    }();
    return terms;
}

bool three_components_1_by_1(std::span<const JpegComponent> components) {
    return components.size() == kLossyChannels &&
           std::all_of(components.begin(), components.end(),
                       [](const JpegComponent& c) { return c.h == 1 && c.v == 1; });
}

// A tile the fused road does not take (not three components sampled 1 by 1, or smaller than its
// place): decoded whole, so that a stream that does not decode is refused as such first.
std::expected<void, RawdecError> refuse_tile_shape(std::span<const std::uint8_t> bytes) {
    const auto image = decode_baseline_jpeg(bytes);
    if (!image) return fail_damaged("a lossy DNG tile's JPEG");
    const bool sampled_1_by_1 =
        image->planes.size() == kLossyChannels &&
        std::all_of(image->planes.begin(), image->planes.end(),
                    [](const JpegPlane& p) { return p.h == 1 && p.v == 1; });
    if (!sampled_1_by_1) {
        return fail_not_here("a lossy DNG tile not of three components sampled 1 by 1");
    }
    return fail_damaged("a lossy DNG tile smaller than its place");
}

// The tile's MCU rows decode into eight rows of each component and convert into the tile's
// columns of the band (which no other tile writes) as each MCU row is done.
std::expected<void, RawdecError> decode_lossy_tile(const LossyFrame& f, LossyBand& band,
                                                   std::uint64_t column) {
    const RawPiece& piece = f.tiles[band.index * f.across + column];
    if (!piece_in_file(piece, f.file.size()))
        return fail_damaged("a tile past the end of the file");
    const auto bytes = f.file.subspan(piece.offset, piece.length);
    if (!lossy_tile_marked_ycbcr(bytes)) return fail_not_here("a lossy DNG tile not marked YCbCr");
    const auto scan = read_baseline_scan(bytes);
    if (!scan) return fail_damaged("a lossy DNG tile's JPEG");
    const std::uint64_t x0 = column * f.tile_width;
    const std::uint64_t place_width = std::min(f.tile_width, f.width - x0);
    if (!three_components_1_by_1(scan->components) || scan->width < place_width ||
        scan->height < band.rows) {
        return refuse_tile_shape(bytes);
    }
    const std::uint64_t stride = scan->mcu_cols * 8;
    std::vector<std::uint8_t> rows(kLossyChannels * 8 * stride);
    std::array<JpegStrip, kLossyChannels> strips{};
    for (std::uint64_t c = 0; c < kLossyChannels; ++c) {
        strips[c] = {rows.data() + c * 8 * stride, stride, 0};
    }
    const auto done = [&](std::uint64_t mcu_row) {
        const std::uint64_t first = 8 * mcu_row;
        for (std::uint64_t r = 0; r < 8 && first + r < band.rows; ++r) {
            f.row(strips[0].samples + r * stride, strips[1].samples + r * stride,
                  strips[2].samples + r * stride, place_width, *f.curves,
                  band.samples.data() + ((first + r) * f.width + x0) * kLossyChannels);
        }
    };
    if (!decode_baseline_rows(bytes, *scan, strips, done)) {
        return fail_damaged("a lossy DNG tile's JPEG");
    }
    return {};
}

}  // namespace

LossyCurves lossy_curves(const PlaneTable& red, const PlaneTable& green, const PlaneTable& blue) {
    LossyCurves out;
    std::copy(red.begin(), red.end(), out.curve[0].begin());
    std::copy(green.begin(), green.end(), out.curve[1].begin());
    std::copy(blue.begin(), blue.end(), out.curve[2].begin());
    return out;
}

void lossy_ycc_row_portable(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                            std::uint64_t n, const LossyCurves& curves, std::uint16_t* out) {
    const YccTerms& t = ycc_terms();
    for (std::uint64_t x = 0; x < n; ++x) {
        const std::int32_t l = y[x];
        out[3 * x] = curves.curve[0][clamp_u8(l + t.red[cr[x]])];
        out[3 * x + 1] =
            curves.curve[1][clamp_u8(l + ((t.green_cb[cb[x]] + t.green_cr[cr[x]]) >> 16))];
        out[3 * x + 2] = curves.curve[2][clamp_u8(l + t.blue[cb[x]])];
    }
}

LossyYccRow lossy_ycc_row() {
    return base::cpu_has_avx2() ? &lossy_ycc_row_avx2 : &lossy_ycc_row_portable;
}

bool lossy_tile_marked_ycbcr(std::span<const std::uint8_t> tile) {
    const base::ByteView view{tile, false};
    if (tile.size() < kMinTileBytes) return false;
    std::uint64_t p = kMarkerScanStart;
    while (true) {
        if (view.u8(p) != 0xFF) return false;
        const auto marker = view.u8(p + 1);
        if (!marker || *marker == kStartOfScan) return false;
        const auto length = view.u16(p + 2);
        if (!length || *length < 2 || !view.has(p + 2, *length)) return false;
        const std::uint64_t next = p + 2 + *length;
        if (*marker == kApp14 && *length - 2u >= kAdobeMinData && view.matches(p + 4, "Adobe")) {
            return tile[p + 4 + kAdobeTransformByte] == 1;
        }
        if (!view.has(next, 4)) return false;
        p = next;
    }
}

std::array<std::uint8_t, 3> lossy_ycbcr_to_rgb(std::int32_t y, std::int32_t cb, std::int32_t cr) {
    const std::int32_t b = cb - 128;
    const std::int32_t r = cr - 128;
    return {clamp_u8(y + ((91881 * r + 32768) >> 16)),
            clamp_u8(y + ((-22554 * b - 46802 * r + 32768) >> 16)),
            clamp_u8(y + ((116130 * b + 32768) >> 16))};
}

std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> decode_lossy_dng(
    std::span<const std::uint8_t> file, std::span<const RawPiece> tiles, std::uint64_t tile_width,
    std::uint64_t tile_length, std::uint64_t width, std::uint64_t height,
    std::uint64_t samples_per_pixel, std::span<const PlaneTable> curves) {
    if (samples_per_pixel != kLossyChannels) {
        return fail_not_here("a lossy DNG not of three samples a pixel");
    }
    if (curves.size() != kCurves) return fail_not_here("a lossy DNG without a curve a color");
    if (tile_width == 0 || tile_length == 0 || width == 0 || height == 0) {
        return fail_damaged("a lossy DNG's size");
    }
    const std::uint64_t across = ceil_quotient(width, tile_width);
    const std::uint64_t down = ceil_quotient(height, tile_length);
    const auto count = engine::checked_mul(across, down);
    if (!count || *count != tiles.size()) return fail_damaged("a lossy DNG's tile count");
    const auto bytes = engine::buffer_byte_size(width, height, kLossyChannels, 2);
    if (!bytes) return std::unexpected(RawdecError::from_memory(bytes.error()));
    auto out = engine::alloc_filled<std::uint16_t>(*bytes / 2, 0, kRawSamplesLabel);
    if (!out) return std::unexpected(RawdecError::from_memory(std::move(out.error())));
    const LossyCurves padded = lossy_curves(curves[0], curves[1], curves[2]);
    const LossyFrame frame{file,   tiles, tile_width, tile_length, width,
                           height, across, &padded,   lossy_ycc_row()};
    const std::span<std::uint16_t> samples(out->data(), out->size());
    auto done = try_each_item(down, [&](std::uint64_t b) -> std::expected<void, RawdecError> {
        const std::uint64_t first = b * tile_length;
        LossyBand band;
        band.index = b;
        band.rows = std::min(tile_length, height - first);
        band.samples =
            samples.subspan(first * width * kLossyChannels, band.rows * width * kLossyChannels);
        return try_each_item(across,
                             [&](std::uint64_t c) { return decode_lossy_tile(frame, band, c); });
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(*out);
}

}  // namespace tervix::rawdec
