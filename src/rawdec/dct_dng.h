#pragma once
// DCT-coded DNG tiles (Compression 7 with a sequential DCT JPEG instead of a lossless one): the
// JPEG header reader of such tiles, the shape check the develop runs on every tile, and the tile
// decoder. A tile's JPEG frame is twice as wide and half as tall as the tile: JPEG row R holds
// tile rows 2R and 2R + 1 side by side.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/memory.h"
#include "rawdec/jpeg_huffman.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// What the tile decoder needs from the headers up to the first scan.
struct DctJpegHeader {
    std::optional<DctHuffmanTable> dc_table;
    std::optional<DctHuffmanTable> ac_table;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t component_count = 0;
    std::array<std::uint32_t, 64> quantizer{};  // natural order
    std::uint64_t restart_interval = 0;
    std::uint64_t scan_offset = 0;
    std::uint8_t frame_marker = 0;
    std::uint8_t precision = 0;
    std::uint8_t sampling = 0;
};

// The headers of one JPEG stream; Damaged with the reader's reasons.
std::expected<DctJpegHeader, RawdecError> read_dct_jpeg_header(std::span<const std::uint8_t> bytes);

// Accepts a sequential Huffman-coded 12-bit one-component stream without restarts whose frame is
// (2 x tile width) x (tile length / 2); NotHere otherwise, the reader's failures unchanged.
std::expected<void, RawdecError> check_dct_tile(std::span<const std::uint8_t> bytes,
                                                std::uint64_t tile_width,
                                                std::uint64_t tile_length);

// The DNG reader's test: the headers read and the frame marker is 0xC0 or 0xC1.
bool probe_dct_tile(std::span<const std::uint8_t> bytes);

// tile width x tile length samples (0..4095), row by row, from the memory budget ("RAW samples";
// the coefficients under "RAW coefficients").
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> decode_dng_dct(
    std::span<const std::uint8_t> bytes, std::uint64_t tile_width, std::uint64_t tile_length);

// The inverse DCT of one block of dequantized coefficients (natural order), rounded to nearest
// with halves upward, shifted by 2048 and clamped to 0..4095; row-major output.
std::array<std::uint16_t, 64> inverse_dct_block_12bit(const std::array<std::int32_t, 64>& block);

}  // namespace tervix::rawdec
