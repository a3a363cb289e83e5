#pragma once
// The RAW side's own decoder for 8-bit baseline JPEG streams (lossy DNG tiles, DC120 frames):
// one frame, one scan carrying every component, at most four components. It returns each
// component's plane at its own sampling, padded to whole MCUs; no upsampling, no colour
// conversion, no cropping. Pure: no file access, no threads, no global state.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/memory.h"
#include "rawdec/jpeg_huffman.h"
#include "rawdec/jpeg_idct.h"

namespace tervix::rawdec {

inline constexpr std::string_view kJpegPlanesLabel = "JPEG planes";

struct JpegPlane {
    std::uint64_t h = 0;  // sampling factors
    std::uint64_t v = 0;
    std::uint64_t width = 0;   // H x MCU columns x 8: the row stride
    std::uint64_t height = 0;  // V x MCU rows x 8
    engine::OwnedArray<std::uint8_t> samples;
};

struct JpegImage {
    std::vector<JpegPlane> planes;  // frame-header order
    std::uint64_t width = 0;        // X and Y of the frame header
    std::uint64_t height = 0;
};

// The planes, or a refusal text (a memory refusal's own text when a plane cannot be had).
std::expected<JpegImage, std::string> decode_baseline_jpeg(std::span<const std::uint8_t> bytes);

// A frame component as the frame and scan headers give it (table slots 0 until a scan names it).
struct JpegComponent {
    std::uint64_t h = 0;  // sampling factors
    std::uint64_t v = 0;
    std::uint64_t quantizer = 0;
    std::uint64_t dc_table = 0;
    std::uint8_t id = 0;
    std::uint64_t ac_table = 0;
};

// What a stream's markers up to its scan state, checked as decode_baseline_jpeg checks a stream
// before its planes are allocated: the frame, its tables and where the entropy-coded data starts.
struct JpegScan {
    std::array<std::array<std::uint16_t, 64>, 4> quantizers{};  // natural order
    std::array<std::optional<DctHuffmanTable>, 8> tables;       // DC 0..3, AC 4..7
    std::vector<JpegComponent> components;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t restart_interval = 0;
    std::uint64_t data_start = 0;
    std::uint64_t mcu_cols = 0;
    std::uint64_t mcu_rows = 0;
};

// The scan of a stream, or decode_baseline_jpeg's refusal text of its markers and frame checks.
std::expected<JpegScan, std::string> read_baseline_scan(std::span<const std::uint8_t> bytes);

// Where a component's blocks go: MCU row m's V x 8 rows start at samples + m x row_step, row y
// of them y x stride further, H x MCU columns x 8 samples each (row_step 0: every MCU row into
// the same rows).
struct JpegStrip {
    std::uint8_t* samples = nullptr;
    std::uint64_t stride = 0;
    std::uint64_t row_step = 0;
};

// Decodes the scan's MCUs in raster order into the strips (one per component, frame order) with
// the given form of the inverse DCT (Avx2 only where the processor has it), calling rows_done(m),
// when it is set, once MCU row m is written; the refusal text of decode_baseline_jpeg otherwise
// (what was written by then stays).
std::expected<void, std::string> decode_baseline_rows(
    std::span<const std::uint8_t> bytes, const JpegScan& scan, std::span<const JpegStrip> strips,
    const std::function<void(std::uint64_t)>& rows_done, JpegIdctForm form = jpeg_idct_form());

// The integer inverse DCT (13-bit constants, two extra bits between the passes) of dequantized
// coefficients in natural order: 64 bytes, row-major, level-shifted by 128 and clamped.
std::array<std::uint8_t, 64> jpeg_inverse_dct(const std::array<std::int32_t, 64>& coefficients);

}  // namespace tervix::rawdec
