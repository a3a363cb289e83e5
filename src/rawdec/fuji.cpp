// The compressed RAF header, its block table and the parallel decode of the blocks.
#include <algorithm>
#include <cstring>

#include "base/byte_view.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "rawdec/develop_raw.h"
#include "rawdec/fuji.h"

namespace tervix::rawdec {
namespace {

// Turns a compressed section's header into a layout, then uses that layout to decode the blocks in
// parallel and rebuild whole rows. The reader fixes where each block's bytes lie and collects the
// per-strip quantiser bases; the unpacker relies on both. fuji_block_width sizes the buffers,
// drives the decode and places the columns, so these three uses must agree. Each block decodes
// into its own buffer, and rows go to the sink only after every block has succeeded.
constexpr std::uint64_t kFujiHeaderBytes = 16;
constexpr std::uint8_t kRawTypeBayer = 0;
constexpr std::uint8_t kRawTypeXTrans = 16;
constexpr std::uint64_t kFujiRowsPerTask = 16;

std::uint64_t round_up16(std::uint64_t n) {
    // Exact multiples stay put: 16 gives 16, 17 gives 32, and 0 gives 0.
    return (n + 15) / 16 * 16;
}

}  // namespace

std::expected<std::optional<FujiCompressionHeader>, RawdecError> read_fuji_compression_header(
    std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t length,
    std::uint64_t width, std::uint64_t height, std::uint32_t bits,
    const std::optional<std::array<std::uint8_t, 36>>& pattern) {
    const std::uint64_t size = file.size();
    // The offset is compared first so that size - offset cannot wrap. With 16 bytes known to be
    // present, the fixed header fields below can be read and dereferenced without further checks.
    if (offset > size || size - offset < kFujiHeaderBytes || file[offset] != 0x49 ||
        file[offset + 1] != 0x53) {
        return std::nullopt;
    }
    const base::ByteView view{file, false};
    const std::uint8_t flag = file[offset + 2];
    const std::uint8_t raw_type = file[offset + 3];
    // Unsupported kinds are refused before the other fields are judged, so they are not reported
    // as damage.
    if (flag >= 2) return fail_not_here(kFujiCompressionNotRead);
    if (raw_type != kRawTypeBayer && raw_type != kRawTypeXTrans) {
        return fail_not_here(kFujiRawTypeNotRead);
    }
    const std::uint32_t sample_bits = file[offset + 4];
    const std::uint64_t rows = *view.u16(offset + 5);
    const std::uint64_t columns = *view.u16(offset + 9);
    const std::uint64_t block_size = *view.u16(offset + 11);
    const std::uint64_t blocks = file[offset + 13];
    const std::uint64_t strips = *view.u16(offset + 14);
    // A block size divisible by 6 lets the decoder's line lengths, 2/3 of it for X-Trans and 1/2
    // for Bayer, come out whole: 768 gives 512 and 384. The blocks may cover more columns than the
    // frame has, but not fewer.
    if (sample_bits < 12 || sample_bits > 16 || block_size * blocks < columns || blocks == 0 ||
        block_size % 6 != 0 || block_size < 18 || sample_bits != bits || rows != height ||
        columns != width || strips * 6 != height) {
        return fail_damaged(kFujiHeaderDamaged);
    }
    FujiCompressionHeader h;
    h.xtrans = raw_type == kRawTypeXTrans;
    if (h.xtrans) {
        if (!pattern) return fail_not_here(kXTransWithoutPattern);
        h.pattern = *pattern;
    }
    h.height = rows;
    h.width = columns;
    h.block_size = block_size;
    h.strips = strips;
    h.bits = sample_bits;
    // The size table is padded to 16 bytes: 5 blocks take 20 bytes, padded to 32, so the data
    // starts 48 bytes after offset.
    std::uint64_t data = offset + kFujiHeaderBytes + round_up16(4 * blocks);
    // Only flag 0 carries bases. Otherwise q_bases stays empty, which later selects the lossless
    // path.
    if (flag == 0) {
        const std::uint64_t run = round_up16(strips);
        h.q_bases.reserve(blocks * strips);
        for (std::uint64_t j = 0; j < blocks; ++j) {
            const std::uint64_t at = data + j * run;
            if (at > size || size - at < strips) return fail_damaged(kFujiHeaderDamaged);
            // The padding of each run is dropped, so block j's bases start at j * strips in
            // q_bases, the layout the unpacker slices.
            h.q_bases.insert(h.q_bases.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + strips));
        }
        data += blocks * run;
    }
    h.blocks.reserve(blocks);
    std::uint64_t position = data;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        const auto block_bytes = view.u32(offset + kFujiHeaderBytes + 4 * i);
        if (!block_bytes) return fail_damaged(kFujiHeaderDamaged);
        h.blocks.push_back({position, *block_bytes});
        position += *block_bytes;  // at most 255 x 2^32 past a 64-bit offset: no overflow
    }
    // Saturates instead of wrapping, so a huge length leaves the file size as the effective limit.
    const std::uint64_t section_end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
    // Blocks lie back to back, so checking the end of the last one covers them all.
    if (position > section_end || position > size) return fail_damaged(kFujiBlocksPastSamples);
    return h;
}

std::uint64_t fuji_block_width(const FujiCompressionHeader& header, std::uint64_t i) {
    const std::uint64_t first = i * header.block_size;
    // Guards the subtraction below against wrapping. With width 1000 and block size 384, the
    // blocks measure 384, 384 and 232 columns, and a fourth measures 0.
    if (first >= header.width) return 0;
    return std::min(header.width - first, header.block_size);
}

std::vector<FujiQuantTable> fuji_main_tables(const FujiCompressionHeader& header) {
    // Without bases this stays 0, which yields the single base 0 table that a lossless block uses.
    std::uint8_t largest = 0;
    for (const std::uint8_t q : header.q_bases) largest = std::max(largest, q);
    std::vector<FujiQuantTable> tables;
    tables.reserve(largest + 1u);
    // The counter is wider than a byte so that the loop still ends when the largest base is 255.
    // Each table's index equals its base.
    for (std::uint32_t q = 0; q <= largest; ++q) tables.push_back(fuji_quant_setup(header.bits, q));
    return tables;
}

std::expected<void, RawdecError> unpack_fuji_compressed(std::span<const std::uint8_t> file,
                                                        const FujiCompressionHeader& header,
                                                        std::uint64_t row_limit, CancelFlag cancel,
                                                        const FujiRowSink& sink) {
    // A block size of 0 would make every block 0 columns wide, and blank rows would reach the sink
    // as a success.
    if (header.width == 0 || header.block_size == 0) return fail_damaged(kFujiHeaderDamaged);
    const std::uint64_t rows = std::min(header.height, row_limit);
    const std::uint64_t count = header.blocks.size();
    // Every block buffer is taken before any block starts.
    if (const auto bytes = engine::buffer_byte_size(header.width, rows, 1, 2); !bytes) {
        return std::unexpected(RawdecError::from_memory(bytes.error()));
    }
    std::vector<engine::OwnedArray<std::uint16_t>> buffers;
    buffers.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto buffer = engine::alloc_filled<std::uint16_t>(fuji_block_width(header, i) * rows, 0,
                                                          kRawSamplesLabel);
        if (!buffer) return std::unexpected(RawdecError::from_memory(buffer.error()));
        buffers.push_back(std::move(*buffer));
    }
    const std::vector<FujiQuantTable> tables = fuji_main_tables(header);
    // Every block is decoded, also after another one failed, so that the failure reported is the
    // lowest-numbered block's whatever the order in which the blocks ran; a block that saw the
    // cancel flag reports canceled, a damaged block before it still reports its damage.
    std::vector<std::expected<void, RawdecError>> results(count);
    // Each task writes only its own buffer and result slot, so the tasks need no lock. Slots start
    // out as success, which is what a block of no columns keeps.
    engine::parallel_for_each_row(count, [&](std::uint64_t i) {
        const std::uint64_t bw = fuji_block_width(header, i);
        if (bw == 0) return;
        std::span<const std::uint8_t> bases;
        // With 4 strips, block 2 takes bytes 8 to 11. When the bases do not reach that far, the
        // span stays empty and the block is decoded as lossless.
        if (header.strips != 0 && (i + 1) * header.strips <= header.q_bases.size()) {
            bases = std::span(header.q_bases).subspan(i * header.strips, header.strips);
        }
        const RawPiece& block = header.blocks[i];
        // Checked before subspan, whose behaviour is undefined for a range outside the file.
        if (!piece_in_file(block, file.size())) {
            results[i] = fail_damaged(kFujiBlocksPastSamples);
            return;
        }
        results[i] = decode_fuji_compressed(
            header, tables, bases, file.subspan(block.offset, block.length), bw,
            std::span(buffers[i].data(), buffers[i].size()), rows, cancel);
    });
    for (auto& result : results) {
        if (!result) return std::move(result);
    }
    // The frame's rows gathered from the block buffers, rows in parallel.
    engine::parallel_rows(rows, kFujiRowsPerTask, [&](std::uint64_t begin, std::uint64_t end) {
        // One scratch row serves the whole task and is overwritten for each r, so a sink must copy
        // whatever it keeps after its call returns.
        std::vector<std::uint16_t> row(header.width);
        for (std::uint64_t r = begin; r < end; ++r) {
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t bw = fuji_block_width(header, i);
                if (bw == 0) continue;
                // The target steps by block_size but the source by the block's own width, which
                // differ for a narrow last block. With width 1000 and block size 384, row 3 of
                // block 2 is read from sample 3 * 232 = 696 and lands at column 768.
                std::memcpy(row.data() + i * header.block_size, buffers[i].data() + r * bw,
                            bw * sizeof(std::uint16_t));
            }
            sink(r, row);
        }
    });
    return {};
}

}  // namespace tervix::rawdec
