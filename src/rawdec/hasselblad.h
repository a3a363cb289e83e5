#pragma once
// Hasselblad 3FR files: a TIFF whose CFA frame is one strip of plain 16-bit samples or a
// Huffman-coded difference stream behind a lossless-JPEG-like header. The reader describes the
// frame; the stream decodes row after row on the calling thread, each row starting where the
// previous one left the bits.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

struct MosaicSink;

// The frame of a 3FR file, or the reader's refusal.
std::expected<RawFrame, RawdecError> decode_3fr(std::span<const std::uint8_t> bytes);

// The stream's decoding table (by the next 16 bits: the code's length, 0 where no code reaches,
// and the difference length it stands for) and where its coded data begin.
struct HasselbladTable {
    struct Entry {
        std::uint8_t length = 0;
        std::uint8_t symbol = 0;
    };
    std::array<Entry, 65536> entries{};
};
struct HasselbladHeader {
    std::unique_ptr<HasselbladTable> table;
    std::uint64_t data_offset = 0;
};
// The header of a stream for a frame `width` samples wide of at least `rows` lines.
std::expected<HasselbladHeader, RawdecError> parse_hasselblad_jpeg(
    std::span<const std::uint8_t> strip, std::uint64_t width, std::uint64_t rows);

// Rows 0 .. rows - 1 of the stream, each sample plus `base`, into the sink.
std::expected<void, RawdecError> decode_hasselblad_stream(std::span<const std::uint8_t> strip,
                                                          std::uint64_t width, std::uint64_t rows,
                                                          std::uint16_t base,
                                                          const MosaicSink& sink,
                                                          CancelFlag cancel);

}  // namespace tervix::rawdec
