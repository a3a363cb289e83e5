#pragma once
// Phase One IIQ files: a TIFF whose Phase One block (from byte 8) holds its own directory with
// the frame size, the sample coding, the row offsets, the white balance and the back's
// calibration. The reader describes the frame; the unpacking decodes its rows in parallel (each
// coded row is an independent bit stream) into the develop's mosaic.

#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

struct MosaicSink;

// "II*" and a zero byte, "IIII" at byte 8 and a Phase One directory of at most 4,096 entries
// that lies inside the file.
bool is_iiq(std::span<const std::uint8_t> bytes);

// The frame of an IIQ file, calibration included, or the reader's refusal.
std::expected<RawFrame, RawdecError> decode_iiq(std::span<const std::uint8_t> bytes);

// The white level: the smaller of the camera table's (no bound when 0) and 65532 less the
// file's level, at least 1.
std::uint32_t iiq_white_level(std::uint32_t table_white, std::uint32_t level);

// The stored rows 0 .. rows - 1 of a frame `width` samples wide into the sink: format 0 as
// little-endian 16-bit samples, the other formats through their row decoders, in parallel.
std::expected<void, RawdecError> unpack_iiq(std::span<const std::uint8_t> samples,
                                            std::uint64_t width, std::uint64_t rows,
                                            const coding::PhaseOneLayout& layout,
                                            const MosaicSink& sink, CancelFlag cancel);

// The refusals unpack_iiq gives for rows 0 .. rows - 1, in row order, without decoding any:
// damaged "IIQ samples shorter than the frame" (format 0), "an IIQ row past its offsets", "an
// IIQ row past its samples".
std::expected<void, RawdecError> check_iiq_rows(std::span<const std::uint8_t> samples,
                                                std::uint64_t width, std::uint64_t rows,
                                                const coding::PhaseOneLayout& layout);
// Stored row r (one check_iiq_rows passed) decoded through its format: out.size() samples, every
// one written, as unpack_iiq places them before the sink's table.
void decode_iiq_stored_row(std::span<const std::uint8_t> samples,
                           const coding::PhaseOneLayout& layout, std::uint64_t r,
                           std::span<std::uint16_t> out);

// One row of formats 3, 5 and 8: length codes per group of eight columns, differences per
// column parity, the samples shifted left by `shift`. Missing bits read as zero.
void decode_iiq_row(std::span<const std::uint8_t> bits, std::uint64_t shift,
                    std::span<std::uint16_t> out);
// One row of format 6: adaptive lengths and difference widths per group of eight columns,
// 14-bit literals at the start and past the last whole group, the samples times 4.
void decode_iiq_compressed_row(std::span<const std::uint8_t> row, std::span<std::uint16_t> out);

}  // namespace tervix::rawdec
