// Subsampled lossless JPEG scans (luma 2x1 or 2x2 against two chroma components) with the
// prediction chains of reduced-size RAW slices and of YCbCr tiles.
#include <algorithm>
#include <cmath>
#include <vector>

#include "rawdec/ljpeg.h"
#include "rawdec/ljpeg_bits.h"

namespace tervix::rawdec {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Both decoders enter through this gate, so their loops carry no code for restart markers, a point
// transform or other predictors.
std::expected<LjpegStream, RawdecError> open_subsampled(Bytes data) {
    auto stream = parse_ljpeg(data, true);
    if (!stream) return std::unexpected(stream.error());
    const LjpegHeader& h = stream->header;
    if ((h.h_sampling == 1 && h.v_sampling == 1) || h.point_transform != 0 ||
        h.restart_interval != 0 || h.predictor != 1) {
        return std::unexpected(RawdecError::not_here("a subsampled scan of another kind"));
    }
    return stream;
}

// The table of each sample position of an MCU; valid while the stream lives.
std::vector<const LjpegHuffmanTable*> position_tables(const LjpegStream& stream) {
    std::vector<const LjpegHuffmanTable*> tables;
    for (const std::uint64_t s : stream.header.table_selectors)
        tables.push_back(&*stream.tables[s]);
    return tables;
}

}  // namespace

std::expected<LjpegHeader, RawdecError> decode_ljpeg_subsampled(Bytes data,
                                                                std::vector<std::uint16_t>& out) {
    const auto scan = open_subsampled(data);
    if (!scan) return std::unexpected(scan.error());
    const LjpegHeader& h = scan->header;
    const auto tables = position_tables(*scan);
    const std::uint64_t spm = h.components;
    // Half the sample range is the starting prediction: a precision of 14 gives 1 << 13 = 8192.
    const std::uint32_t initial = 1u << (h.precision - 1);
    std::array<std::uint32_t, 3> running{initial, initial, initial};
    std::array<std::uint32_t, 3> saved{initial, initial, initial};
    LjpegBitReader reader{data, h.data_offset};
    std::vector<std::uint16_t> row(h.width * spm);
    for (std::uint64_t y = 0; y < h.height; ++y) {
        // A row starts from the values that the first MCU of the row before left in saved, or from
        // initial on the first row.
        running = saved;
        for (std::uint64_t t = 0; t < h.width; ++t) {
            for (std::uint64_t k = 0; k < spm; ++k) {
                const auto d = decode_ljpeg_difference(reader, *tables[k]);
                if (!d) return std::unexpected(d.error());
                // All luma positions share chain 0 and each chroma has its own. With spm 4, k = 0,
                // 1 use slot 0, k = 2 slot 1 and k = 3 slot 2; with spm 6, k = 0 to 3 use slot 0.
                const std::size_t slot = k < spm - 2 ? 0 : (k == spm - 2 ? 1 : 2);
                // The cast and the mask make a negative difference wrap modulo 65536: 5 plus -7
                // gives 65534.
                running[slot] = (running[slot] + static_cast<std::uint32_t>(*d)) & 0xFFFF;
                row[t * spm + k] = static_cast<std::uint16_t>(running[slot]);
                // Only the first luma sample and the two chroma samples of the row's first MCU
                // seed the next row; its other luma samples must not overwrite slot 0.
                if (t == 0 && (k == 0 || k >= spm - 2)) saved[slot] = running[slot];
            }
        }
        // Rows are appended whole, so after a failure out still holds the rows decoded before it.
        out.insert(out.end(), row.begin(), row.end());
    }
    return h;
}

namespace {

std::uint16_t ycc_channel(float v) {
    const double x = static_cast<double>(v) - 1024.0;
    // The clamp comes before the cast because converting an out-of-range floating value to an
    // integer is undefined. A v of 1500 gives 476, and one of 500 gives 0.
    return static_cast<std::uint16_t>(std::clamp(x, 0.0, 65535.0));
}

// One MCU row converted to RGB at MCU row `counter` of the tile.
void ycc_row_to_rgb(std::span<const std::uint16_t> row, LjpegYccTile& tile, std::uint64_t mcus,
                    std::uint64_t spm) {
    const std::uint64_t hc = tile.h_sampling;
    const std::uint64_t vc = tile.v_sampling;
    for (std::uint64_t j = 0; j < mcus; ++j) {
        const std::uint16_t* mcu = row.data() + j * spm;
        // Chroma is centred on 16383: when both samples hold that value, the three channels all
        // equal y.
        const float cb = static_cast<float>(mcu[spm - 2]) - 16383.0f;
        const float cr = static_cast<float>(mcu[spm - 1]) - 16383.0f;
        for (std::uint64_t l = 0; l < hc * vc; ++l) {
            // Luma samples run line by line inside the MCU. With 2x2 sampling, l = 3 of MCU j = 5
            // in MCU row 1 lands at row 1 * 2 + 1 = 3, column 5 * 2 + 1 = 11.
            const std::uint64_t r = tile.mcu_row * vc + l / hc;
            const std::uint64_t c = j * hc + l % hc;
            // MCUs may reach past the tile's edge. Their outer samples are dropped only here,
            // after decoding, because later predictions depend on them.
            if (r >= tile.row_limit || c >= tile.column_limit) continue;
            const float y = static_cast<float>(mcu[l]);
            // Each fma rounds once. A separate multiply and add could move a result across a whole
            // number, which floor would turn into a difference of one.
            const float red = std::floor(std::fma(1.402f, cr, y));
            const float green = std::floor(std::fma(-0.71414f, cr, std::fma(-0.34414f, cb, y)));
            const float blue = std::floor(std::fma(1.772f, cb, y));
            std::uint16_t* px = tile.rgb.data() + (r * tile.column_limit + c) * 3;
            px[0] = ycc_channel(red);
            px[1] = ycc_channel(green);
            px[2] = ycc_channel(blue);
        }
    }
}

}  // namespace

// Each MCU row is decoded into row, then converted straight into tile.rgb. tile.mcu_row goes on
// from the value it comes in with and is not reset here, so a second call with the same tile
// writes below the first.
std::expected<LjpegHeader, RawdecError> decode_ljpeg_subsampled_ycc(Bytes data,
                                                                    LjpegYccTile& tile) {
    const auto scan = open_subsampled(data);
    if (!scan) return std::unexpected(scan.error());
    const LjpegHeader& h = scan->header;
    const auto tables = position_tables(*scan);
    const std::uint64_t spm = h.components;
    const std::uint64_t hs = h.h_sampling;
    const std::uint64_t vs = h.v_sampling;
    // ycc_row_to_rgb checks coordinates against the limits and not against the buffer, so the
    // pixel count of the limits is compared here with the whole pixels in tile.rgb.
    if (hs != tile.h_sampling || vs != tile.v_sampling ||
        tile.row_limit * tile.column_limit > tile.rgb.size() / 3) {
        return std::unexpected(RawdecError::not_here("a YCbCr tile of another sampling"));
    }
    const std::uint32_t initial = 1u << (h.precision - 1);
    // One slot for each luma line of an MCU, then one for each chroma: with vs = 2, slots 0 and 1
    // are luma, 2 and 3 chroma.
    const std::uint64_t slots = vs + 2;
    std::vector<std::uint8_t> above_present(slots, 0);
    std::vector<std::uint32_t> above(slots, 0);
    std::vector<std::uint32_t> left(slots, 0);
    std::vector<std::uint32_t> first(slots, 0);
    std::vector<std::uint16_t> row(h.width * spm);
    LjpegBitReader reader{data, h.data_offset};
    for (std::uint64_t y = 0; y < h.height; ++y) {
        std::fill(left.begin(), left.end(), 0);
        std::fill(first.begin(), first.end(), 0);
        for (std::uint64_t t = 0; t < h.width; ++t) {
            for (std::uint64_t k = 0; k < spm; ++k) {
                const auto d = decode_ljpeg_difference(reader, *tables[k]);
                if (!d) return std::unexpected(d.error());
                const bool luma = k < spm - 2;
                // For 2x2 sampling, k = 0, 1 give slot 0, k = 2, 3 slot 1, k = 4 slot 2 and k = 5
                // slot 3.
                const std::uint64_t u = luma ? k / hs : (k == spm - 2 ? vs : vs + 1);
                std::uint32_t prediction = 0;
                bool from_first_or_above = false;
                // A left neighbour exists on the same line, either in the previous MCU or earlier
                // in this one.
                if (t > 0 || (luma && k % hs != 0)) {
                    prediction = left[u];
                } else if (luma && u > 0) {
                    // A lower luma line of the first MCU starts from the line above it, whose
                    // first sample is already set because k rises line by line.
                    prediction = first[u - 1];
                    from_first_or_above = true;
                } else {
                    // The top luma line and the chroma start from the value that began the same
                    // slot one MCU row earlier.
                    prediction = above_present[u] ? above[u] : initial;
                    from_first_or_above = true;
                }
                const std::uint32_t sample = (prediction + static_cast<std::uint32_t>(*d)) & 0xFFFF;
                left[u] = sample;
                if (from_first_or_above) first[u] = sample;
                row[t * spm + k] = static_cast<std::uint16_t>(sample);
            }
        }
        // above changes only once the row is complete, since first is cleared when the next row
        // begins.
        for (std::uint64_t u = 0; u < slots; ++u) {
            above_present[u] = 1;
            above[u] = first[u];
        }
        // The conversion reads tile.mcu_row to place the row, so it must run before the increment.
        ycc_row_to_rgb(row, tile, h.width, spm);
        ++tile.mcu_row;
    }
    return h;
}

}  // namespace tervix::rawdec
