// The mosaic unpacking: the placement rule of MosaicSink, the choice of road by sample format,
// compression and coding, and the roads whose samples need no lossless-JPEG layout: packed strips
// and tiles, floating-point pieces, VC-5 frames, DCT tiles and whole decoded frames.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/frame_pool.h"
#include "engine/parallel.h"
#include "rawdec/arw1.h"
#include "rawdec/crw_codec.h"
#include "rawdec/crx.h"
#include "rawdec/dct_dng.h"
#include "rawdec/deflate.h"
#include "rawdec/develop.h"
#include "rawdec/develop_steps.h"
#include "rawdec/first_error.h"
#include "rawdec/float_samples.h"
#include "rawdec/fuji.h"
#include "rawdec/hasselblad.h"
#include "rawdec/headerless.h"
#include "rawdec/iiq.h"
#include "rawdec/kodak_codec.h"
#include "rawdec/nef_codec.h"
#include "rawdec/orf_codec.h"
#include "rawdec/pef_codec.h"
#include "rawdec/rw2_codec.h"
#include "rawdec/sony_codec.h"
#include "rawdec/srw_codec.h"
#include "rawdec/superccd.h"
#include "rawdec/vc5.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// The sink
// ---------------------------------------------------------------------------------------------

MosaicSink::Landing MosaicSink::land(std::uint64_t row, std::uint64_t first_column,
                                     std::uint64_t count) const {
    // Cuts a run of samples to the window. With crop_left 10 and crop_width 100, a run of 20
    // samples from column 4 covers columns 4 to 23, so offset is 6, count is 14 and the run starts
    // at the left edge of its mosaic row. A run that misses the window returns the default
    // Landing, whose count put_row tests.
    Landing out;
    // The first test protects the unsigned subtraction in the second, and subtracting avoids a sum
    // of crop_top and crop_height that could wrap.
    if (row < crop_top || row - crop_top >= crop_height) return out;
    const std::uint64_t right = crop_left + crop_width;
    const std::uint64_t begin = std::max(first_column, crop_left);
    if (first_column >= right || count == 0) return out;
    // right - first_column cannot go below zero after the return above, so a huge count is cut
    // without ever being added to the column.
    const std::uint64_t end_column =
        count > right - first_column ? right : first_column + count;  // no overflow
    if (begin >= end_column) return out;
    out.offset = begin - first_column;
    out.count = end_column - begin;
    // The mosaic holds only the window, so its row stride is crop_width and not the stored frame's
    // width.
    out.index = (row - crop_top) * crop_width + (begin - crop_left);
    return out;
}

void MosaicSink::put_row(std::uint64_t row, std::span<const std::uint16_t> samples,
                         std::uint64_t first_column) const {
    // The mosaic's own size is not checked: the sink must have been built over at least crop_width
    // x crop_height samples. Different rows write different ranges, which is what lets the
    // parallel roads share one sink without a lock.
    const Landing l = land(row, first_column, samples.size());
    if (l.count == 0) return;
    std::uint16_t* out = mosaic.data() + l.index;
    const std::uint16_t* in = samples.data() + l.offset;
    if (table.empty()) {
        std::memcpy(out, in, l.count * sizeof(std::uint16_t));
        return;
    }
    // Samples beyond the table take its last entry: with 4096 entries, a sample of 5000 reads
    // entry 4095. The empty table has already returned, so the subtraction cannot wrap.
    const std::uint64_t last = table.size() - 1;
    for (std::uint64_t i = 0; i < l.count; ++i)
        out[i] = table[std::min<std::uint64_t>(in[i], last)];
}

MosaicSink mosaic_sink(const PreparedRaw& p, std::span<std::uint16_t> mosaic) {
    MosaicSink sink{mosaic, p.crop_top, p.crop_left, p.crop_width, p.crop_height, {}};
    // Without a linearization the table stays empty, and put_row then copies samples unchanged.
    if (p.frame.linearization) sink.table = *p.frame.linearization;
    return sink;
}

std::pair<std::uint64_t, std::uint64_t> piece_origin(const RawFrame& frame, std::uint64_t across,
                                                     std::uint64_t k) {
    // Pieces are numbered row by row, and the result is (row, column). With 3 pieces across, piece
    // 7 starts at two piece heights down and one piece width in. across must not be 0;
    // tiles_across guarantees at least 1.
    return {(k / across) * frame.piece_height, (k % across) * frame.piece_width};
}

namespace develop_steps {

MosaicSink untabled(const MosaicSink& sink) {
    // The copy still writes to the same mosaic; only the table lookup is dropped.
    MosaicSink out = sink;
    out.table = {};
    return out;
}

void place_frame_rows(const MosaicSink& sink, std::span<const std::uint16_t> frame,
                      std::uint64_t width, std::uint64_t height) {
    // Counts only the complete rows that the buffer really holds, so a short frame leaves the rest
    // of the mosaic as it was instead of being read past its end. A width of 0 gives no rows and
    // no division.
    const std::uint64_t rows = std::min(height, width == 0 ? 0 : frame.size() / width);
    // Both ends are cut to the rows present, so their difference cannot go negative. A window from
    // row 20 with height 100 over a frame of 50 rows visits rows 20 to 49.
    const std::uint64_t first = std::min(sink.crop_top, rows);
    const std::uint64_t end = std::min(sink.crop_top + sink.crop_height, rows);
    engine::parallel_rows(end - first, [&](std::uint64_t begin, std::uint64_t stop) {
        // begin and stop count from the window's first row, so first is added back to get the
        // frame row.
        for (std::uint64_t r = first + begin; r < first + stop; ++r) {
            sink.put_row(r, frame.subspan(r * width, width));
        }
    });
}

}  // namespace develop_steps

namespace {

// Rows handed to one task, both for packed strips and for the fixed-pitch rows of unpack_rows_at.
constexpr std::uint64_t kPackedChunkRows = 64;
constexpr std::uint64_t kKodakChunkRows = 16;
constexpr std::string_view kKodakSamplesLabel = "RAW samples";
constexpr float kFloatRangeMax = 65535.0f;
constexpr float kFloatPeakMin = 4096.0f;
constexpr float kFloatPeakMax = 32767.0f;
constexpr RawdecReason kHeaderlessShortFile = "a headerless file shorter than its rows";

// ---------------------------------------------------------------------------------------------
// Packed strips
// ---------------------------------------------------------------------------------------------

enum class Packing : std::uint8_t { HighFirst, LowFirst, Groups12, SwappedPairs };

// The row layout of a packed frame, worked out once by packed_road and then only read by the
// parallel chunks.
struct PackedRoad {
    Packing packing = Packing::HighFirst;
    // Used by the HighFirst packing alone; the other packings fix their own byte order.
    bool little_endian = false;
    // The stored rows are the even frame rows first and then the odd ones, so a stored row number
    // is not a frame row number.
    bool all_rows = false;
    std::uint64_t row_bytes = 0;
};

std::expected<PackedRoad, RawdecError> packed_road(const RawFrame& f, FileBytes file) {
    using namespace develop_steps;
    PackedRoad road;
    const bool ii = file.size() >= 2 && file[0] == 'I' && file[1] == 'I';
    // The byte order follows the II mark at the start of the file, with two exceptions: Packed14
    // is never little-endian and Packed15 is regardless of the mark.
    road.little_endian = (ii && !std::holds_alternative<coding::Packed14>(f.coding)) ||
                         std::holds_alternative<coding::Packed15>(f.coding);
    road.all_rows = std::holds_alternative<coding::AllRows>(f.coding);
    if (std::holds_alternative<coding::PackedLowFirst>(f.coding)) road.packing = Packing::LowFirst;
    if (std::holds_alternative<coding::Packed12Groups>(f.coding)) road.packing = Packing::Groups12;
    if (std::holds_alternative<coding::Packed16>(f.coding)) road.packing = Packing::SwappedPairs;
    // Besides refusing depths outside 1 to 16, this bounds the width below 2^59, so that width
    // times bits in the row size cannot overflow.
    if (f.bits_per_sample == 0 || f.bits_per_sample > 16 || f.piece_width > (UINT64_MAX >> 5)) {
        throw DevelopStop{};
    }
    // A group of 12-bit samples stores 10 of them in 16 bytes, and a started group takes its full
    // 16: 4001 samples need 401 x 16 = 6416 bytes. Otherwise the bits are rounded up to whole
    // bytes, so 4001 samples of 12 bits need 6002.
    road.row_bytes = road.packing == Packing::Groups12
                         ? ceil_div(f.piece_width, 10) * 16
                         : ceil_div(f.piece_width * f.bits_per_sample, 8);
    return road;
}

void unpack_low_first(std::span<const std::uint8_t> in, std::uint32_t bits,
                      std::span<std::uint16_t> out) {
    // The earliest bits sit lowest in the accumulator. At 12 bits, the bytes 0x34 0x12 0x56 first
    // give 0x1234, whose low 12 bits are the sample 0x234; the leftover 0x1 with 0x56 shifted
    // above it gives 0x561.
    std::uint64_t acc = 0;
    std::uint32_t held = 0;
    std::size_t next = 0;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    for (std::uint16_t& s : out) {
        while (held < bits) {
            // Input that runs out reads as 0, so a short row ends in zero bits instead of a read
            // past the span.
            const std::uint64_t byte = next < in.size() ? in[next] : 0;
            ++next;
            acc |= byte << held;
            held += 8;
        }
        s = static_cast<std::uint16_t>(acc & mask);
        acc >>= bits;
        held -= bits;
    }
}

void unpack_groups12(std::span<const std::uint8_t> in, std::span<std::uint16_t> out) {
    using namespace develop_steps;
    // The shorter of input and output sets the number of groups, so neither subspan below starts
    // outside its span.
    const std::uint64_t groups = std::min(ceil_div(in.size(), 16), ceil_div(out.size(), 10));
    for (std::uint64_t g = 0; g < groups; ++g) {
        // Ten 12-bit samples fill 15 bytes, and the sixteenth byte of each group is left out. The
        // last group may be shorter in bytes, in samples or in both.
        const auto group = in.subspan(g * 16, std::min<std::size_t>(15, in.size() - g * 16));
        const std::uint64_t n = std::min<std::uint64_t>(10, out.size() - 10 * g);
        unpack_packed_samples(group, 12, false, out.subspan(10 * g, n));
    }
}

void decode_packed_row(const PackedRoad& road, std::uint32_t bits, std::span<const std::uint8_t> in,
                       std::span<std::uint16_t> out, std::vector<std::uint8_t>& swapped) {
    // swapped is scratch owned by the caller and used only by SwappedPairs; reusing it for the
    // next row saves an allocation per row.
    switch (road.packing) {
        case Packing::LowFirst:
            unpack_low_first(in, bits, out);
            return;
        case Packing::Groups12:
            unpack_groups12(in, out);
            return;
        case Packing::SwappedPairs:
            swapped.assign(in.begin(), in.end());
            // Bytes are exchanged in pairs, and an odd last byte stays in place: a b c d e becomes
            // b a d c e. The input belongs to the file, hence the copy.
            for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) {
                std::swap(swapped[i], swapped[i + 1]);
            }
            unpack_packed_samples(swapped, bits, false, out);
            return;
        case Packing::HighFirst:
            unpack_packed_samples(in, bits, road.little_endian, out);
            return;
    }
}

std::expected<void, RawdecError> unpack_packed_strips(FileBytes file, const PreparedRaw& p,
                                                      CancelFlag cancel, const MosaicSink& sink) {
    using namespace develop_steps;
    const RawFrame& f = p.frame;
    // Also stops the develop on a piece width of 0, before any chunk divides by it.
    const std::uint64_t across = tiles_across(f);
    const auto road = packed_road(f, file);
    if (!road) return std::unexpected(road.error());
    // Items are (piece, row) pairs; rows at or below the frame's height are never placed.
    std::vector<std::uint64_t> first_item(f.pieces.size() + 1, 0);
    // Running totals that map an item number back to its piece. Three strips of 100 rows in a
    // frame 250 rows high give 0, 100, 200, 250. A piece that starts below the frame adds no
    // items, and testing oy first keeps the subtraction from wrapping.
    for (std::uint64_t k = 0; k < f.pieces.size(); ++k) {
        const std::uint64_t oy = piece_origin(f, across, k).first;
        const std::uint64_t rows = oy < f.height ? std::min(f.piece_height, f.height - oy) : 0;
        first_item[k + 1] = first_item[k] + rows;
    }
    const std::uint64_t items = first_item.back();
    // The number of even rows, which is the larger half when the height is odd.
    const std::uint64_t half = f.height - f.height / 2;
    const std::uint64_t window_end = p.crop_top + p.crop_height;
    // Samples beyond the frame's width are padding of the piece and are not decoded.
    const std::uint64_t keep = std::min(f.piece_width, f.width);
    // The tasks are blocks of items and not whole strips, so a file with one long strip still
    // spreads over the threads.
    return try_each_item(
        ceil_div(items, kPackedChunkRows),
        [&](std::uint64_t chunk) -> std::expected<void, RawdecError> {
            if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
            std::vector<std::uint16_t> row;
            std::vector<std::uint8_t> swapped;
            const std::uint64_t end = std::min(items, (chunk + 1) * kPackedChunkRows);
            // Finds the last piece whose first item is not beyond the chunk's start. Pieces
            // without rows repeat their neighbour's total, and taking the last of equal entries
            // steps over them. With totals 0, 100, 200, item 128 belongs to piece 1.
            std::uint64_t k = static_cast<std::uint64_t>(
                std::upper_bound(first_item.begin(), first_item.end(), chunk * kPackedChunkRows) -
                first_item.begin() - 1);
            for (std::uint64_t n = chunk * kPackedChunkRows; n < end; ++n) {
                while (n >= first_item[k + 1]) ++k;
                const std::uint64_t j = n - first_item[k];
                const auto [oy, ox] = piece_origin(f, across, k);
                const std::uint64_t stored = oy + j;
                // Skipping comes before the length check, so a strip that is cut short only
                // outside the window is still accepted. Interleaved rows cannot be skipped here
                // because their frame row is not yet known.
                if (!road->all_rows && (stored < p.crop_top || stored >= window_end)) continue;
                const RawPiece& piece = f.pieces[k];
                std::uint64_t start = 0;
                // The last comparison catches a sum that wrapped; without it a huge start could
                // appear to lie inside the piece.
                if (__builtin_mul_overflow(j, road->row_bytes, &start) ||
                    start + road->row_bytes > piece.length || start + road->row_bytes < start) {
                    if (stored < f.height) return fail_damaged("a strip shorter than its rows");
                    continue;
                }
                const auto bytes = checked_piece(file, piece).subspan(start, road->row_bytes);
                // Allocated at the first row that is really decoded, so a chunk that lies wholly
                // outside the window allocates no sample buffer.
                if (row.empty()) row.assign(keep, 0);
                // The last piece across may overhang the frame: at width 4000 with pieces of 1024,
                // the piece at column 3072 uses 928 samples.
                const std::uint64_t used = std::min(keep, ox < f.width ? f.width - ox : 0);
                decode_packed_row(*road, f.bits_per_sample, bytes, std::span(row).first(used),
                                  swapped);
                // Undoes the interleaving: with a height of 5, half is 3, so stored rows 0, 1, 2
                // go to frame rows 0, 2, 4 and stored rows 3, 4 go to 1, 3.
                const std::uint64_t frame_row =
                    road->all_rows ? (j < half ? 2 * j : 2 * (j - half) + 1) : stored;
                sink.put_row(frame_row, std::span(row).first(used), ox);
            }
            return {};
        });
}

// ---------------------------------------------------------------------------------------------
// Floating-point pieces
// ---------------------------------------------------------------------------------------------

PieceMaximum unpack_float_piece(const PreparedRaw& p, FileBytes file, std::uint64_t across,
                                const MosaicSink& sink, std::uint64_t k, FileBytes bytes) {
    using namespace develop_steps;
    // Places one piece and returns the largest sample it read. unpack_float_pieces needs that
    // maximum over the frame, because whether the file is accepted depends on its peak.
    const RawFrame& f = p.frame;
    const std::uint64_t pw = f.piece_width;
    // Deflate pieces arrive as floats; plain pieces are read in place, sample by sample.
    engine::OwnedArray<float> inflated;
    std::uint64_t samples = 0;
    // Bytes per sample for pieces read in place. It stays 0 for Deflate, and value_at uses that 0
    // to choose the inflated floats.
    std::uint64_t b = 0;
    const bool le = file.size() >= 2 && file[0] == 'I' && file[1] == 'I';
    if (f.compression == kCompressionDeflate) {
        auto decoded =
            decode_deflate_piece(bytes, pw, f.piece_height, f.bits_per_sample, f.predictor);
        if (!decoded) return std::unexpected(decoded.error());
        inflated = std::move(*decoded);
        samples = inflated.size();
    } else {
        if (f.bits_per_sample != 16 && f.bits_per_sample != 24 && f.bits_per_sample != 32) {
            return fail_not_here("a floating-point depth other than 16, 24 or 32 bits");
        }
        b = f.bits_per_sample / 8;
        // Limited to what the piece really holds and then cut to whole rows, so the reads below
        // stay inside it. The width is not 0 here because tiles_across has already refused that.
        samples = std::min(pw * f.piece_height, bytes.size() / b);
        samples -= samples % pw;
    }
    const auto value_at = [&](std::uint64_t i) -> float {
        if (b == 0) return inflated[i];
        const std::uint8_t* p = bytes.data() + i * b;
        std::uint32_t v = 0;
        for (std::uint64_t k = 0; k < b; ++k) {
            // Puts the stored bytes in numeric order. The big-endian bytes 0x3C 0x00 and the
            // little-endian bytes 0x00 0x3C both give 0x3C00, the half-precision 1.0.
            v |= static_cast<std::uint32_t>(p[k]) << (8 * (le ? k : b - 1 - k));
        }
        return b == 4 ? std::bit_cast<float>(v) : b == 2 ? half_to_float(v) : float24_to_float(v);
    };
    const std::uint64_t available = samples / pw;
    const auto [oy, ox] = piece_origin(f, across, k);
    // Only rows inside the frame must be present: a piece of height 256 at row 768 in a frame of
    // 1000 rows needs 232 of them.
    if (oy + available < std::min(f.height, oy + f.piece_height)) {
        return fail_damaged("a piece shorter than its rows");
    }
    // The part of the piece inside the frame, and 0 for a piece that begins beyond it.
    const std::uint64_t columns = ox < f.width ? std::min(f.width - ox, pw) : 0;
    const std::uint64_t rows = oy < f.height ? std::min(f.height - oy, available) : 0;
    std::vector<std::uint16_t> row(columns);
    float largest = 0.0f;
    // Float samples do not go through the linearization table, even when the frame has one.
    const MosaicSink plain = untabled(sink);
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t c = 0; c < columns; ++c) {
            const float v = value_at(r * pw + c);
            // Written as a negation so that NaN is refused too. The conversion to 16 bits below
            // relies on this range and drops the fraction, so 100.9 is stored as 100.
            if (!(v >= 0.0f && v <= kFloatRangeMax)) {
                return fail_not_here("float samples outside 0 to 65535");
            }
            // Taken over all frame rows and columns of the piece, including those outside the
            // window, so cropping does not change whether a file is accepted.
            largest = std::max(largest, v);
            row[c] = static_cast<std::uint16_t>(v);
        }
        plain.put_row(oy + r, row, ox);
    }
    return largest;
}

std::expected<void, RawdecError> unpack_float_pieces(FileBytes file, const PreparedRaw& p,
                                                     CancelFlag cancel, const MosaicSink& sink) {
    using namespace develop_steps;
    const std::uint64_t across = tiles_across(p.frame);
    // A frame without pieces reads no value, so its largest value is 0 and it is refused below.
    const PieceMaximum m =
        max_over_float_pieces(cancel, file, p.frame.pieces, [&](std::uint64_t k, FileBytes bytes) {
            return unpack_float_piece(p, file, across, sink, k, bytes);
        });
    if (!m) return std::unexpected(m.error());
    // The peak is known only after the pieces have been placed, so this refusal can come with the
    // mosaic already written; unpack_mosaic then returns the error and not the mosaic. A frame
    // peaking at 1.0 is refused, one peaking at 16383.0 is kept.
    if (!(*m >= kFloatPeakMin && *m <= kFloatPeakMax)) {
        return fail_not_here("float samples LibRaw would rescale");
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// VC-5 frames and DCT tiles
// ---------------------------------------------------------------------------------------------

std::expected<void, RawdecError> unpack_vc5(FileBytes file, const PreparedRaw& p, CancelFlag cancel,
                                            const MosaicSink& sink) {
    using namespace develop_steps;
    const RawFrame& f = p.frame;
    const RawPiece& piece = first_piece(f);
    // Tested here rather than through checked_piece so that the refusal carries the tile text.
    if (!piece_in_file(piece, file.size())) return fail_damaged(kTilePastEnd);
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    // True only for exactly these four entries; any other order or pattern size gives false.
    const bool rggb = f.cfa_pattern == std::vector<std::uint8_t>{0, 1, 1, 2};
    auto frame =
        decode_vc5(file.subspan(piece.offset, piece.length), f.width, f.height, rggb, cancel);
    if (!frame) return std::unexpected(frame.error());
    // Checked again because the whole frame is decoded in one call, and a cancel that arrives
    // meanwhile should not be followed by the placement.
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    place_frame_rows(sink, std::span<const std::uint16_t>(frame->data(), frame->size()), f.width,
                     f.height);
    return {};
}

std::expected<void, RawdecError> unpack_dct_tiles(FileBytes file, const PreparedRaw& p,
                                                  CancelFlag cancel, const MosaicSink& sink) {
    using namespace develop_steps;
    const RawFrame& f = p.frame;
    const std::uint64_t across = tiles_across(f);
    // Each tile is one task, and tiles cover different parts of the mosaic, so their rows can be
    // placed without a lock.
    return try_each_item(f.pieces.size(), [&](std::uint64_t k) -> std::expected<void, RawdecError> {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        const RawPiece& piece = f.pieces[k];
        if (!piece_in_file(piece, file.size())) return fail_damaged(kTilePastEnd);
        auto tile =
            decode_dng_dct(file.subspan(piece.offset, piece.length), f.piece_width, f.piece_height);
        if (!tile) return std::unexpected(tile.error());
        const auto [oy, ox] = piece_origin(f, across, k);
        // Only the width inside the frame is placed; the stride through the tile stays the full
        // piece width.
        const std::uint64_t used = ox < f.width ? std::min(f.width - ox, f.piece_width) : 0;
        const std::span<const std::uint16_t> samples(tile->data(), tile->size());
        // Visits only complete rows of the decoded tile. Rows that overhang the window at the
        // bottom need no test here, since put_row drops them.
        for (std::uint64_t j = 0; (j + 1) * f.piece_width <= samples.size(); ++j) {
            sink.put_row(oy + j, samples.subspan(j * f.piece_width, used), ox);
        }
        return {};
    });
}

// ---------------------------------------------------------------------------------------------
// Olympus layouts
// ---------------------------------------------------------------------------------------------

std::expected<void, RawdecError> unpack_olympus(FileBytes file, const PreparedRaw& p,
                                                CancelFlag cancel, const MosaicSink& sink) {
    using namespace develop_steps;
    const RawFrame& f = p.frame;
    const auto& olympus = std::get<coding::OlympusCoded>(f.coding);
    // Decoding ends at the window's last row. The count still starts at the top of the frame, so
    // rows above the window reach the store and are dropped by put_row.
    const std::uint64_t rows = std::min(f.height, p.crop_top + p.crop_height);
    const OrfRowStore store = [&sink](std::uint64_t row, std::span<const std::uint16_t> samples) {
        sink.put_row(row, samples);
    };
    const RawPiece& piece = first_piece(f);
    // A strip that leaves the file becomes an empty span instead of an error here, which leaves
    // the refusal to the layout's decoder. The interlaced layout does not use it and gets the file
    // and the piece list instead.
    const FileBytes strip =
        piece_in_file(piece, file.size()) ? file.subspan(piece.offset, piece.length) : FileBytes{};
    switch (static_cast<OrfLayout>(olympus.kind)) {
        case OrfLayout::Stream:
            return unpack_orf_stream(strip, olympus.param, f.width, rows, cancel, store);
        case OrfLayout::Blocks10:
            return unpack_orf_blocks10(strip, f.width, rows, store);
        case OrfLayout::Interlaced:
            return unpack_orf_interlaced(file, f.pieces, f.width, f.height, rows, olympus.param,
                                         store);
        case OrfLayout::SwappedWords:
            return unpack_orf_swapped(strip, f.width, rows, store);
    }
    // Reached when the stored kind matches none of the layouts, since the cast from its number
    // checks nothing.
    throw DevelopStop{};
}

// ---------------------------------------------------------------------------------------------
// Packed rows, compressed RAF sections and SuperCCD frames
// ---------------------------------------------------------------------------------------------

// Rows 0 to rows - 1 of `width` samples, row_pitch bytes each from data_offset, to row(r, samples).
template <class Row>
std::expected<void, RawdecError> unpack_rows_at(FileBytes file, std::uint64_t data_offset,
                                                const HeaderlessLayout& layout, std::uint64_t width,
                                                std::uint64_t rows, Row&& row) {
    std::uint64_t bytes = 0;
    // The product is checked, and the offset is compared before it is subtracted, so the size left
    // in the file cannot wrap. Once this passes, each row's subspan lies inside the file.
    if (__builtin_mul_overflow(layout.row_bytes, rows, &bytes) || data_offset > file.size() ||
        file.size() - data_offset < bytes) {
        return fail_damaged(kHeaderlessShortFile);
    }
    engine::parallel_rows(rows, kPackedChunkRows, [&](std::uint64_t begin, std::uint64_t end) {
        // One buffer per task, reused for its rows; the span given to the callback holds its
        // samples only until the next row overwrites them.
        std::vector<std::uint16_t> samples(width);
        for (std::uint64_t r = begin; r < end; ++r) {
            unpack_headerless_samples(
                file.subspan(data_offset + r * layout.row_bytes, layout.row_bytes), layout,
                samples);
            // Called from several threads at once with different r, so the callback may write only
            // what belongs to that row.
            row(r, std::span<const std::uint16_t>(samples));
        }
    });
    return {};
}

std::expected<void, RawdecError> unpack_superccd(FileBytes file, const PreparedRaw& p,
                                                 const coding::SuperCcdLayout& l,
                                                 const MosaicSink& sink) {
    // The grid is written straight into the mosaic without the clipping of land, so the window
    // must be exactly the grid.
    if (p.crop_top != 0 || p.crop_left != 0 || p.crop_width != superccd_grid_width(l) ||
        p.crop_height != superccd_grid_height(l)) {
        throw DevelopStop{};
    }
    // An element size of 1 makes this a checked count of samples and not of bytes, which is what
    // alloc_filled takes.
    const auto count = engine::buffer_byte_size(l.frame_width, l.frame_height, 1, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    auto frame = engine::alloc_filled<std::uint16_t>(*count, 0, kRawFrameLabel);
    if (!frame) return std::unexpected(RawdecError::from_memory(frame.error()));
    const std::span<std::uint16_t> stored(frame->data(), frame->size());
    // The last field marks interlaced rows, as unpack_headerless_file fills it; here the rows are
    // stored in order.
    const HeaderlessLayout layout{l.row_pitch, l.byte_group, l.bits, l.shift, false};
    auto done = unpack_rows_at(
        file, l.data_offset, layout, l.frame_width, l.frame_height,
        [&](std::uint64_t r, std::span<const std::uint16_t> samples) {
            // Each row has its own slice of the stored frame, so the parallel rows do not meet.
            std::copy(samples.begin(), samples.end(),
                      stored.begin() + static_cast<std::ptrdiff_t>(r * l.frame_width));
        });
    if (!done) return done;
    // Runs only after all rows are in the stored frame. It gets the bare mosaic, so the sink's
    // table takes no part.
    place_superccd_grid(stored, l, sink.mosaic);
    return {};
}

std::expected<void, RawdecError> unpack_fuji(FileBytes file, const PreparedRaw& p,
                                             const coding::FujiCompressed& fuji, CancelFlag cancel,
                                             const MosaicSink& sink) {
    // The sum passed here is the end of the window, so the decoder is told which rows below it are
    // not wanted.
    return unpack_fuji_compressed(
        file, *fuji.layout, p.crop_top + p.crop_height, cancel,
        [&sink](std::uint64_t row, std::span<const std::uint16_t> s) { sink.put_row(row, s); });
}

// ---------------------------------------------------------------------------------------------
// Sony frames
// ---------------------------------------------------------------------------------------------

// Compressed blocks: rows of 11-bit codes, mapped through the frame's tone curve by the sink.
std::expected<void, RawdecError> unpack_arw2(FileBytes file, const PreparedRaw& p,
                                             const MosaicSink& sink) {
    using namespace develop_steps;
    const RawFrame& f = p.frame;
    // Rows below the window are not asked for; those above it are dropped by put_row.
    decode_arw2(checked_piece(file, first_piece(f)), f.width,
                std::min(f.height, p.crop_top + p.crop_height),
                [&sink](std::uint64_t row, std::span<const std::uint16_t> codes) {
                    sink.put_row(row, codes);
                });
    return {};
}

// A frame that decodes only as a whole, on this thread, into a budgeted buffer of the stored
// frame, then placed into the window unless the develop was canceled meanwhile.
template <class Decode>
std::expected<void, RawdecError> place_whole_frame(const RawFrame& f, CancelFlag cancel,
                                                   const MosaicSink& sink, Decode&& decode) {
    using namespace develop_steps;
    // The buffer has the size of the stored frame and not of the window, because the decoders that
    // come here fill a full frame. It exists beside the mosaic until the rows have been placed.
    const auto count = engine::buffer_byte_size(f.width, f.height, 1, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    auto frame = engine::alloc_filled<std::uint16_t>(*count, 0, kRawFrameLabel);
    if (!frame) return std::unexpected(RawdecError::from_memory(frame.error()));
    const std::span<std::uint16_t> out(frame->data(), frame->size());
    // A failed decode returns its own error before any sample reaches the mosaic.
    if (auto done = decode(out); !done) return done;
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    place_frame_rows(sink, out, f.width, f.height);
    return {};
}

// The version 1 stream is one dependent chain.
std::expected<void, RawdecError> unpack_arw1(FileBytes file, const PreparedRaw& p,
                                             CancelFlag cancel, const MosaicSink& sink) {
    using namespace develop_steps;
    const RawFrame& f = p.frame;
    return place_whole_frame(f, cancel, sink,
                             [&](std::span<std::uint16_t> out) -> std::expected<void, RawdecError> {
                                 // checked_piece may throw DevelopStop from inside this callback.
                                 // place_whole_frame calls it on the same thread, so the throw
                                 // reaches the catch in unpack_mosaic.
                                 if (!decode_arw1(checked_piece(file, first_piece(f)), f.width,
                                                  f.height, f.active_area[2], out)) {
                                     return fail_damaged("an ARW frame that does not decode");
                                 }
                                 return {};
                             });
}

// The Samsung schemes' own texts give way to the coding's one refusal.
std::expected<void, RawdecError> unpack_samsung(FileBytes file, const PreparedRaw& p,
                                                const coding::SamsungCoded& payload,
                                                CancelFlag cancel, const MosaicSink& sink) {
    using namespace develop_steps;
    const RawFrame& f = p.frame;
    return place_whole_frame(
        f, cancel, sink, [&](std::span<std::uint16_t> out) -> std::expected<void, RawdecError> {
            if (!decode_samsung_coding(file, checked_piece(file, first_piece(f)), payload, f.width,
                                       f.height, cancel, out)) {
                // A canceled decode also comes back as a failure, so the flag is read first;
                // otherwise a cancel would be reported as a damaged file.
                if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
                return fail_damaged("a Samsung frame that does not decode");
            }
            return {};
        });
}

// ---------------------------------------------------------------------------------------------
// Kodak frames
// ---------------------------------------------------------------------------------------------

// A Kodak decoder's frame placed into the window unless the develop was canceled meanwhile; a
// damaged-data refusal becomes `refused` when one is given, else it is passed on.
std::expected<void, RawdecError> place_kodak_samples(const MosaicSink& sink, CancelFlag cancel,
                                                     KodakSamples samples, std::uint64_t width,
                                                     std::uint64_t height,
                                                     std::optional<RawdecReason> refused) {
    using namespace develop_steps;
    if (!samples) {
        // Only a Damaged error takes the replacement text. Other kinds keep their own error, so a
        // caller can still tell them from bad data.
        if (refused && samples.error().kind == RawdecError::Kind::Damaged) {
            return fail_damaged(*refused);
        }
        return std::unexpected(std::move(samples.error()));
    }
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    // width and height are those of the decoder's frame, which need not equal the stored frame's;
    // they set the row stride used for placing.
    place_frame_rows(sink, std::span<const std::uint16_t>(samples->data(), samples->size()), width,
                     height);
    return {};
}

// The 65000 segments restart their predictors, so bands of the window's rows decode side by
// side once every segment start of the whole frame is checked (a frame whose segments leave the
// file is refused wherever they lie); rows outside the window are never decoded.
std::expected<void, RawdecError> unpack_kodak_65000(FileBytes file, const PreparedRaw& p,
                                                    const coding::Kodak65000Layout& l,
                                                    CancelFlag cancel, const MosaicSink& sink) {
    const RawFrame& f = p.frame;
    const std::uint64_t rows = std::min(f.height, p.crop_top + p.crop_height);
    const std::uint64_t first = std::min(p.crop_top, rows);
    // Two views of the same data: this one ends at the window's last row and is used for decoding,
    // while the next keeps the full height for the check.
    const Kodak65000Frame frame{l.first, l.params, l.second, f.width, rows, l.curve};
    const Kodak65000Frame whole{l.first, l.params, l.second, f.width, f.height, l.curve};
    if (auto checked = check_kodak_65000(file, whole); !checked) {
        if (checked.error().kind == RawdecError::Kind::Damaged) {
            return fail_damaged("a Kodak frame that does not decode");
        }
        return checked;
    }
    // Holds only the window's rows at full frame width: a window from row 10 with height 100 needs
    // 100 rows, not 110.
    const auto count = engine::buffer_byte_size(f.width, rows - first, 1, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    auto band = engine::alloc_filled<std::uint16_t>(*count, 0, kKodakSamplesLabel);
    if (!band) return std::unexpected(RawdecError::from_memory(band.error()));
    const std::span<std::uint16_t> out(band->data(), band->size());
    // b and e count from the start of the band, so first is added to get frame rows. Each task
    // decodes into its own part of the band and then places it, while put_row applies the column
    // crop and the table.
    engine::parallel_rows(rows - first, kKodakChunkRows, [&](std::uint64_t b, std::uint64_t e) {
        const auto part = out.subspan(b * f.width, (e - b) * f.width);
        decode_kodak_65000_rows(file, frame, first + b, first + e, part);
        for (std::uint64_t r = b; r < e; ++r) {
            sink.put_row(first + r, out.subspan(r * f.width, f.width));
        }
    });
    // The flag is not read inside the loop, so a cancel takes effect once the bands are finished.
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    return {};
}

std::expected<void, RawdecError> unpack_kodak(FileBytes file, const PreparedRaw& p,
                                              CancelFlag cancel, const MosaicSink& sink) {
    using namespace develop_steps;
    const RawFrame& f = p.frame;
    if (const auto* k65000 = std::get_if<coding::Kodak65000>(&f.coding)) {
        return unpack_kodak_65000(file, p, *k65000->layout, cancel, sink);
    }
    if (const auto* dc120 = std::get_if<coding::Dc120>(&f.coding)) {
        const FileBytes strip = checked_piece(file, first_piece(f));
        auto samples =
            dc120->jpeg_framed != 0 ? decode_dc120_jpeg(strip) : decode_dc120_strip(strip);
        // The size comes from the DC120 constants and not from the frame record, and both variants
        // share one refusal text.
        return place_kodak_samples(sink, cancel, std::move(samples), kDc120Width, kDc120Height,
                                   RawdecReason{"a DC120 frame that does not decode"});
    }
    // run_road sends only three codings here, and the two above have returned. Any other coding
    // would make std::get throw std::bad_variant_access, so extend both places together.
    const auto& kodak = std::get<coding::KodakHeaderless>(f.coding);
    if (kodak_kind_is_rgb(kodak.kind)) throw DevelopStop{};
    // The headerless decoder's refusals ("a Kodak header", ...) are passed on as they are.
    return place_kodak_samples(sink, cancel,
                               decode_kodak_headerless_frame(file, kodak.kind, kodak.first,
                                                             kodak.second, f.width, f.height),
                               kodak.first, kodak.second, std::nullopt);
}

// Rows of a headerless file (from the end of the file when no offset is given, interlaced
// halves) into the window.
std::expected<void, RawdecError> unpack_headerless_file(FileBytes file, const PreparedRaw& p,
                                                        const coding::HeaderlessPacked& packed,
                                                        const MosaicSink& sink) {
    const RawFrame& f = p.frame;
    HeaderlessRows rows;
    rows.layout = {packed.row_pitch, packed.byte_group, packed.bits, packed.shift,
                   packed.interlaced != 0};
    rows.data_start = packed.data_offset;
    rows.rows = f.height;
    rows.samples_per_row = f.width;
    // The window and the table are handed over whole, so for this road the crop and the lookup
    // belong to unpack_headerless_rows and do not pass through put_row.
    const HeaderlessMosaic target{sink.mosaic, p.crop_top,   p.crop_height,
                                  p.crop_left, p.crop_width, sink.table};
    return unpack_headerless_rows(file, rows, target);
}

// ---------------------------------------------------------------------------------------------
// Road choice
// ---------------------------------------------------------------------------------------------

bool packed_coding(const RawCoding& c) {
    using namespace develop_steps;
    // Goes together with the test for uncompressed data in run_road. A Plain frame with
    // lossless-JPEG compression is turned away there and ends at the last road.
    return coding_is<coding::Plain, coding::PackedLowFirst, coding::AllRows, coding::Packed12Groups,
                     coding::Packed14, coding::Packed15, coding::Packed16>(c);
}

// The order of the tests is part of the choice: sample format, compression and file format are
// looked at before most codings, so a float frame takes the float road whatever its coding says.
std::expected<void, RawdecError> run_road(FileBytes file, const PreparedRaw& p, CancelFlag cancel,
                                          const MosaicSink& sink) {
    using namespace develop_steps;
    const RawFrame& f = p.frame;
    // Called for its check alone: it stops the develop on a piece width of 0 before any road
    // divides by it.
    tiles_across(f);
    if (f.sample_format == kSampleFormatFloat) return unpack_float_pieces(file, p, cancel, sink);
    if (f.compression == kCompressionNone && packed_coding(f.coding)) {
        return unpack_packed_strips(file, p, cancel, sink);
    }
    if (f.compression == kCompressionVc5) return unpack_vc5(file, p, cancel, sink);
    if (f.format == RawFormat::DngDct) return unpack_dct_tiles(file, p, cancel, sink);
    if (coding_is<coding::SonyLossless>(f.coding)) return unpack_block_tiles(file, p, cancel, sink);
    if (coding_is<coding::CanonSlices>(f.coding)) return unpack_canon_slices(file, p, cancel, sink);
    if (coding_is<coding::LeafJpeg>(f.coding)) return unpack_leaf_rows(file, p, cancel, sink);
    if (const auto* h = std::get_if<coding::HasselbladStream>(&f.coding)) {
        // An uncompressed Hasselblad frame is read as a plain strip; only the compressed form
        // needs the stream decoder and its base value.
        if ((*h->layout).compressed == 0) return unpack_hasselblad_strip(file, p, sink);
        return decode_hasselblad_stream(checked_piece(file, first_piece(f)), f.width,
                                        std::min(f.height, p.crop_top + p.crop_height),
                                        (*h->layout).base, sink, cancel);
    }
    if (coding_is<coding::RaspberryPi>(f.coding)) return unpack_mipi_rows(file, p, sink);
    if (const auto* phase = std::get_if<coding::PhaseOneCoded>(&f.coding)) {
        const RawPiece& piece = first_piece(f);
        // Returned as an ordinary error before the subspan is taken, which needs the piece to lie
        // inside the file.
        if (!piece_in_file(piece, file.size())) return fail_damaged(kDevelopStopReason);
        return unpack_iiq(file.subspan(piece.offset, piece.length), f.width,
                          std::min(f.height, p.crop_top + p.crop_height), *phase->layout, sink,
                          cancel);
    }
    if (coding_is<coding::CrxTiles, coding::CrxMapped>(f.coding)) {
        // Gets the frame and the sink but no row limit, unlike the roads that pass the end of the
        // window.
        return unpack_crx(file, f, cancel, sink);
    }
    if (coding_is<coding::OlympusCoded>(f.coding)) return unpack_olympus(file, p, cancel, sink);
    if (const auto* crw = std::get_if<coding::CanonCrw>(&f.coding)) {
        const RawPiece& piece = first_piece(f);
        if (!piece_in_file(piece, file.size())) return fail_damaged(kDevelopStopReason);
        return unpack_crw(file.subspan(piece.offset, piece.length), f.width,
                          std::min(f.height, p.crop_top + p.crop_height), *crw, cancel,
                          [&sink](std::uint64_t row, std::span<const std::uint16_t> samples) {
                              sink.put_row(row, samples);
                          });
    }
    if (const auto* panasonic = std::get_if<coding::PanasonicCoded>(&f.coding)) {
        std::uint64_t rows = std::min(f.height, p.crop_top + p.crop_height);
        // A value of 0 means that no coded height is given, and the limit from frame and window
        // stands.
        if (panasonic->coded_rows != 0) rows = std::min(rows, panasonic->coded_rows);
        return unpack_rw2(file, f.pieces, f.width, rows, *panasonic, sink, cancel);
    }
    if (const auto* nikon = std::get_if<coding::NikonHuffman>(&f.coding)) {
        const RawPiece& piece = first_piece(f);
        if (!piece_in_file(piece, file.size())) return fail_damaged(kDevelopStopReason);
        return decode_nikon_huffman(file.subspan(piece.offset, piece.length), f.width,
                                    std::min(f.height, p.crop_top + p.crop_height), *nikon, sink);
    }
    if (const auto* packed = std::get_if<coding::HeaderlessPacked>(&f.coding)) {
        return unpack_headerless_file(file, p, *packed, sink);
    }
    if (coding_is<coding::Kodak65000, coding::Dc120, coding::KodakHeaderless>(f.coding)) {
        return unpack_kodak(file, p, cancel, sink);
    }
    if (const auto* superccd = std::get_if<coding::SuperCcd>(&f.coding)) {
        // This road takes no cancel flag, so a cancel during it is not noticed here.
        return unpack_superccd(file, p, *superccd->layout, sink);
    }
    if (const auto* fuji = std::get_if<coding::FujiCompressed>(&f.coding)) {
        return unpack_fuji(file, p, *fuji, cancel, sink);
    }
    if (const auto* pentax = std::get_if<coding::PentaxHuffman>(&f.coding)) {
        const RawPiece& piece = first_piece(f);
        if (!piece_in_file(piece, file.size())) return fail_damaged(kDevelopStopReason);
        return decode_pentax_huffman(file.subspan(piece.offset, piece.length), f.width,
                                     std::min(f.height, p.crop_top + p.crop_height), *pentax, sink);
    }
    if (coding_is<coding::SonyArw2>(f.coding)) return unpack_arw2(file, p, sink);
    if (coding_is<coding::SonyArw1>(f.coding)) return unpack_arw1(file, p, cancel, sink);
    if (const auto* samsung = std::get_if<coding::SamsungCoded>(&f.coding)) {
        return unpack_samsung(file, p, *samsung, cancel, sink);
    }
    // Whatever no test above has claimed is decoded as lossless JPEG. A new coding with its own
    // decoder needs a test before this line, or it ends here.
    return unpack_ljpeg_pieces(file, p, cancel, sink);
}

}  // namespace

std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_mosaic(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared, CancelFlag cancel) {
    // Three-colour frames are refused before any memory is taken, since a mosaic has one sample
    // per pixel.
    if (three_color_frame(prepared)) return fail_not_here(kThreeColorNotMosaic);
    const auto count = engine::buffer_byte_size(prepared.crop_width, prepared.crop_height, 1, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    // The zero fill matters for the result: window pixels that no road writes, such as columns
    // beyond the end of the stored rows, come out as 0.
    auto mosaic = engine::alloc_filled<std::uint16_t>(*count, 0, kRawMosaicLabel);
    if (!mosaic) return std::unexpected(RawdecError::from_memory(mosaic.error()));
    // Faulted in ahead, small pages spread over the pool, before the decoder writes it.
    if (*count * 2 >= engine::kPooledFrameMinBytes)
        engine::fault_in_zeroed(mosaic->data(), *count * 2);
    // The roads signal inconsistent data by throwing DevelopStop from deep inside; wrapping the
    // whole run here turns that into an ordinary error for the caller.
    auto done = catch_develop_stop([&]() -> std::expected<void, RawdecError> {
        // The sink points into the mosaic's memory, so it is confined to this callback and is gone
        // before the mosaic is moved out.
        const MosaicSink sink =
            mosaic_sink(prepared, std::span<std::uint16_t>(mosaic->data(), mosaic->size()));
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        return run_road(file, prepared, cancel, sink);
    });
    // After an error the partly written mosaic is freed with its owner and is never handed out.
    if (!done) return std::unexpected(done.error());
    return std::move(*mosaic);
}

}  // namespace tervix::rawdec
