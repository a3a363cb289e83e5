// The unpacking roads whose samples arrive as one lossless JPEG per piece (plain tiles, two-row
// block tiles, vertical slices, alternating rows), the uncompressed maker layouts read without a
// codec (16-bit strips, MIPI RAW10 rows), and the placement of four CFA planes.
#include <algorithm>
#include <memory>
#include <variant>

#include "engine/parallel.h"
#include "engine/scratch_pool.h"
#include "rawdec/develop.h"
#include "rawdec/develop_steps.h"
#include "rawdec/first_error.h"
#include "rawdec/ljpeg.h"

namespace tervix::rawdec {

namespace {

// A Cr2 frame of exactly this width is read kShiftedSamples later in the assembled frame; see
// unpack_canon_slices.
constexpr std::uint64_t kShiftedWidth = 3984;
constexpr std::uint64_t kShiftedSamples = 2;

using Samples = engine::OwnedArray<std::uint16_t>;
using RowBuffers = engine::ScratchPool<std::vector<std::uint16_t>>;

// A row buffer of `width` samples for one chunk of rows.
RowBuffers::Lease take_row(RowBuffers& buffers, std::uint64_t width) {
    return buffers.take([&] { return std::make_unique<std::vector<std::uint16_t>>(width); });
}

// The buffer is zero filled, so samples that a decoder never reaches read as 0.
std::expected<Samples, RawdecError> ljpeg_buffer(std::uint64_t count) {
    auto buffer = engine::alloc_filled<std::uint16_t>(count, 0, kLjpegSamplesLabel);
    if (!buffer) return std::unexpected(RawdecError::from_memory(buffer.error()));
    return std::move(*buffer);
}

// Stops the develop on overflow, so sizes built from file values cannot wrap into a small
// allocation that later indexing would overrun.
std::uint64_t checked_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) throw DevelopStop{};
    return out;
}

// The fast decoders in turn, then `general`: true when a fast one filled the buffer.
template <class General>
std::expected<bool, RawdecError> decode_fast_or(develop_steps::FileSpan bytes,
                                                std::span<std::uint16_t> out, CancelFlag cancel,
                                                General&& general) {
    // Each decoder has three outcomes: an error ends the whole attempt, an LjpegHeader means `out`
    // is filled, and any other alternative passes the piece on to the next decoder.
    for (auto* fast : {&decode_ljpeg_intervals, &decode_ljpeg_scan}) {
        const LjpegParallelResult r = fast(bytes, out, cancel);
        if (!r) return std::unexpected(r.error());
        if (std::holds_alternative<LjpegHeader>(*r)) return true;
    }
    if (auto done = general(); !done) return std::unexpected(done.error());
    // False does not mean failure: `general` succeeded and put its samples where its own sink
    // writes, which need not be `out`.
    return false;
}

// The fields are filled by position, so this list must follow the member order of
// LjpegTilePlacement. `oy` and `ox` are the piece's origin in the stored frame, while the crop
// values describe the window that `sink.mosaic` holds.
LjpegTilePlacement tile_placement(const MosaicSink& sink, std::uint64_t oy, std::uint64_t ox,
                                  const RawFrame& f) {
    return {sink.mosaic, sink.crop_top, sink.crop_left, sink.crop_width, sink.crop_height, oy,
            ox,          f.piece_width, sink.table,     f.piece_height};
}

// Drops the decoded header and keeps only the error, which lets callers with different sinks share
// one return type.
template <class Sink>
std::expected<void, RawdecError> decode_rows_into(develop_steps::FileSpan bytes, CancelFlag cancel,
                                                  Sink& sink) {
    const auto header = decode_ljpeg_rows(bytes, cancel, sink);
    if (!header) return std::unexpected(header.error());
    return {};
}

// The first piece decoded into a frame buffer of width x height samples in stream order.
std::expected<Samples, RawdecError> decode_whole_stream(develop_steps::FileSpan file,
                                                        const RawFrame& f, CancelFlag cancel,
                                                        std::uint64_t extra) {
    using namespace develop_steps;
    const FileSpan bytes = checked_piece(file, first_piece(f));
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    const std::uint64_t count = checked_product(f.width, f.height);
    // The decoder is given only the first `count` samples; the `extra` ones lie behind them and
    // stay zero.
    auto buffer = ljpeg_buffer(count + extra);
    if (!buffer) return std::unexpected(buffer.error());
    const std::span<std::uint16_t> out(buffer->data(), count);
    LjpegBufferSink sequential{out, 0};
    // The fallback sink wraps the same span as the fast decoders, so the samples land in `out`
    // either way and the returned bool can be ignored.
    const auto done = decode_fast_or(bytes, out, cancel,
                                     [&] { return decode_rows_into(bytes, cancel, sequential); });
    if (!done) return std::unexpected(done.error());
    // Asked again after decoding, so a cancel raised meanwhile gives a canceled error and not a
    // frame.
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    return std::move(*buffer);
}

}  // namespace

// Picks where the parallel work happens. With fewer lossless JPEG pieces than threads, the pieces
// go one after another and the fast decoders and row placement get the threads. Otherwise the
// pieces themselves are the work items, each decoded by the general decoder straight into the
// mosaic.
std::expected<void, RawdecError> develop_steps::unpack_ljpeg_pieces(FileSpan file,
                                                                    const PreparedRaw& p,
                                                                    CancelFlag cancel,
                                                                    const MosaicSink& sink) {
    const RawFrame& f = p.frame;
    const std::uint64_t across = tiles_across(f);
    const auto general = [&](std::uint64_t k, FileSpan bytes) {
        const auto [oy, ox] = piece_origin(f, across, k);
        LjpegTileSink tile{tile_placement(sink, oy, ox, f), 0, 0};
        return decode_rows_into(bytes, cancel, tile);
    };
    if (f.compression == kCompressionLosslessJpeg && f.pieces.size() < develop_threads()) {
        // One tile buffer serves all pieces in this branch, which is possible because they are
        // handled strictly in turn.
        auto buffer = ljpeg_buffer(checked_product(f.piece_width, f.piece_height));
        if (!buffer) return std::unexpected(buffer.error());
        const std::span<std::uint16_t> tile(buffer->data(), buffer->size());
        for (std::uint64_t k = 0; k < f.pieces.size(); ++k) {
            if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
            const FileSpan bytes = checked_piece(file, f.pieces[k]);
            // Clears the previous piece's samples, which would otherwise show up wherever this
            // piece's stream ends early. The first pass can skip it because the allocation is
            // already zeroed.
            if (k > 0) std::fill(tile.begin(), tile.end(), std::uint16_t{0});
            const auto fast =
                decode_fast_or(bytes, tile, cancel, [&] { return general(k, bytes); });
            if (!fast) return std::unexpected(fast.error());
            // The general decoder has already written this piece through its own tile sink.
            // Placing `tile` as well would overwrite those samples with an incomplete buffer.
            if (!*fast) continue;
            const auto [oy, ox] = piece_origin(f, across, k);
            engine::parallel_rows(f.piece_height, [&](std::uint64_t begin, std::uint64_t end) {
                for (std::uint64_t j = begin; j < end; ++j) {
                    // Rows and columns are given in stored-frame coordinates; here the piece
                    // origin is added to the tile's own row number.
                    sink.put_row(oy + j, tile.subspan(j * f.piece_width, f.piece_width), ox);
                }
            });
        }
        return {};
    }
    return try_each_item(f.pieces.size(), [&](std::uint64_t k) -> std::expected<void, RawdecError> {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        return general(k, checked_piece(file, f.pieces[k]));
    });
}

std::expected<void, RawdecError> develop_steps::unpack_block_tiles(FileSpan file,
                                                                   const PreparedRaw& p,
                                                                   CancelFlag cancel,
                                                                   const MosaicSink& sink) {
    const RawFrame& f = p.frame;
    const std::uint64_t across = tiles_across(f);
    return try_each_item(f.pieces.size(), [&](std::uint64_t k) -> std::expected<void, RawdecError> {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        const FileSpan bytes = checked_piece(file, f.pieces[k]);
        const auto [oy, ox] = piece_origin(f, across, k);
        // The two-row sink gets the same placement as a plain tile, so only the order in which it
        // takes samples differs. Samples go from the decoder to the sink with no tile buffer in
        // between.
        LjpegTwoRowTileSink blocks{tile_placement(sink, oy, ox, f), 0};
        return decode_rows_into(bytes, cancel, blocks);
    });
}

std::expected<void, RawdecError> develop_steps::unpack_canon_slices(FileSpan file,
                                                                    const PreparedRaw& p,
                                                                    CancelFlag cancel,
                                                                    const MosaicSink& sink) {
    const RawFrame& f = p.frame;
    const auto& slices = std::get<coding::CanonSlices>(f.coding);
    // Slice s is b_s columns wide (the last one last_width) and starts at sum b_t x height. More
    // slices than columns never fit a frame.
    if (slices.count > f.width) throw DevelopStop{};
    // The test above also bounds this allocation: a huge slice count from the file is refused
    // before the vector is built.
    std::vector<std::uint64_t> widths(slices.count, slices.width);
    widths.push_back(slices.last_width);
    std::uint64_t total = 0;
    for (const std::uint64_t b : widths) {
        if (__builtin_add_overflow(total, b, &total)) throw DevelopStop{};
    }
    const std::uint64_t frame_samples = checked_product(f.width, f.height);
    // This guarantees that every run read below lies inside the decoded stream, because the slices
    // together hold no more samples than the frame. Slices narrower than the frame in total are
    // allowed and leave columns on the right unwritten.
    if (checked_product(total, f.height) > frame_samples) throw DevelopStop{};
    const bool shifted = f.width == kShiftedWidth && f.format == RawFormat::Cr2;
    auto stream = decode_whole_stream(file, f, cancel, 0);
    if (!stream) return std::unexpected(stream.error());
    const std::uint16_t* s = stream->data();
    // Row r of slice s: b_s samples from (start of s) + r x b_s to frame column s x width.
    const auto for_each_run = [&](std::uint64_t r, auto&& put) {
        // The slice start is summed afresh for each row, so rows do not depend on one another and
        // can run on any thread. With widths 4, 4, 2 and height 3, slice 1 starts at sample 12,
        // and its row 2 is samples 20 to 23, bound for column 4.
        std::uint64_t start = 0;
        for (std::uint64_t k = 0; k < widths.size(); ++k) {
            put(std::span<const std::uint16_t>(s + start + r * widths[k], widths[k]),
                k * slices.width);
            start += widths[k] * f.height;
        }
    };
    if (!shifted) {
        engine::parallel_rows(f.height, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t r = begin; r < end; ++r) {
                for_each_run(r, [&](std::span<const std::uint16_t> run, std::uint64_t column) {
                    sink.put_row(r, run, column);
                });
            }
        });
        return {};
    }
    // The shift crosses row ends, so the frame has to be assembled whole before any row can be
    // placed. The additional samples at the end keep the shifted view inside the buffer.
    auto frame = ljpeg_buffer(frame_samples + kShiftedSamples);
    if (!frame) return std::unexpected(frame.error());
    std::uint16_t* out = frame->data();
    engine::parallel_rows(f.height, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t r = begin; r < end; ++r) {
            for_each_run(r, [&](std::span<const std::uint16_t> run, std::uint64_t column) {
                // The column test guards the unsigned subtraction. A last slice of width 0 can
                // start exactly at the frame width, and then nothing is copied.
                const std::uint64_t n =
                    column < f.width ? std::min(run.size(), f.width - column) : 0;
                std::copy_n(run.data(), n, out + r * f.width + column);
            });
        }
    });
    // Position (r, c) takes assembled sample r x width + c + 2. Column 3982 of row 0 therefore
    // shows column 0 of row 1, and the last two positions of the bottom row are zero.
    const std::span<const std::uint16_t> shifted_frame(out + kShiftedSamples, frame_samples);
    place_frame_rows(sink, shifted_frame, f.width, f.height);
    return {};
}

// The stream holds full-width rows, either in plain order or alternating between the top and the
// bottom of the frame. The whole stream is decoded first, then its rows are placed in parallel.
std::expected<void, RawdecError> develop_steps::unpack_leaf_rows(FileSpan file,
                                                                 const PreparedRaw& p,
                                                                 CancelFlag cancel,
                                                                 const MosaicSink& sink) {
    const RawFrame& f = p.frame;
    const bool halves = std::get<coding::LeafJpeg>(f.coding).alternating_halves == 1;
    auto stream = decode_whole_stream(file, f, cancel, 0);
    if (!stream) return std::unexpected(stream.error());
    const std::span<const std::uint16_t> s(stream->data(), stream->size());
    engine::parallel_rows(f.height, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t a = begin; a < end; ++a) {
            // Even stream rows fill the frame downwards from the top and odd ones upwards from the
            // bottom. For a height of 6, stream rows 0 to 5 go to rows 0, 5, 1, 4, 2, 3. Each
            // frame row is hit once, so threads do not write the same row.
            const std::uint64_t row =
                !halves ? a : (a % 2 == 0 ? a / 2 : f.height - 1 - (a - 1) / 2);
            sink.put_row(row, s.subspan(a * f.width, f.width));
        }
    });
    return {};
}

std::expected<void, RawdecError> develop_steps::unpack_hasselblad_strip(FileSpan file,
                                                                        const PreparedRaw& p,
                                                                        const MosaicSink& sink) {
    const RawFrame& f = p.frame;
    const FileSpan strip = checked_piece(file, first_piece(f));
    const std::uint64_t row_bytes = checked_product(f.width, 2);
    // Must come before the division below, which would otherwise divide by zero.
    if (row_bytes == 0) return {};  // rows of no samples
    // The whole stored frame has to be present, even though only the window's rows are read
    // afterwards.
    if (strip.size() / row_bytes < f.height) {
        return fail_damaged("a Hasselblad strip shorter than its frame");
    }
    const bool le = (*std::get<coding::HasselbladStream>(f.coding).layout).little_endian != 0;
    // Limits the window to rows the frame has. With crop_top 8, crop_height 100 and frame height
    // 104, `rows` is 104 and 96 rows are read. Taking the minimum for `first` keeps `rows - first`
    // from wrapping when the window starts below the frame.
    const std::uint64_t rows = std::min(p.crop_top + p.crop_height, f.height);
    const std::uint64_t first = std::min(p.crop_top, rows);
    RowBuffers buffers;
    engine::parallel_rows(rows - first, [&](std::uint64_t begin, std::uint64_t end) {
        // One lease per chunk gives each running chunk a buffer of its own.
        const auto row = take_row(buffers, f.width);
        for (std::uint64_t r = first + begin; r < first + end; ++r) {
            unpack_packed_samples(strip.subspan(r * row_bytes, row_bytes), 16, le, *row);
            sink.put_row(r, *row);
        }
    });
    return {};
}

// Five bytes carry four samples: the first four hold the high 8 bits of each, and the fifth holds
// the low 2 bits of all four, lowest pair first. With a first byte of 0x80 and a fifth of 0x1B,
// sample 0 is 512 + 3 = 515. The row must hold a full five-byte group for every started group of
// four samples, which is not tested here.
void unpack_mipi10_row(std::span<const std::uint8_t> row, std::span<std::uint16_t> out) {
    for (std::uint64_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* group = row.data() + (i / 4) * 5;
        const std::uint64_t k = i % 4;
        out[i] = static_cast<std::uint16_t>((group[k] << 2) | ((group[4] >> (2 * k)) & 3));
    }
}

std::expected<void, RawdecError> develop_steps::unpack_mipi_rows(FileSpan file,
                                                                 const PreparedRaw& p,
                                                                 const MosaicSink& sink) {
    const RawFrame& f = p.frame;
    const std::uint64_t b = std::get<coding::RaspberryPi>(f.coding).row_bytes;
    const FileSpan piece = checked_piece(file, first_piece(f));
    // The zero test shields the division. Comparing whole rows per piece with the height avoids a
    // product that could overflow.
    if (b == 0 || piece.size() / b < f.height) {
        return fail_damaged("a raw frame past the end of the file");
    }
    // Gives unpack_mipi10_row the full groups it reads. A width of 10 needs 3 groups, so 14 bytes
    // per row (2 whole groups) stop the develop and 15 are enough.
    if (b / 5 < ceil_div(f.width, 4)) throw DevelopStop{};
    const std::uint64_t rows = std::min(p.crop_top + p.crop_height, f.height);
    const std::uint64_t first = std::min(p.crop_top, rows);
    RowBuffers buffers;
    engine::parallel_rows(rows - first, [&](std::uint64_t begin, std::uint64_t end) {
        const auto row = take_row(buffers, f.width);
        // Rows are taken at a spacing of `b` bytes, so padding behind the last group is skipped,
        // and rows outside the window are never unpacked.
        for (std::uint64_t r = first + begin; r < first + end; ++r) {
            unpack_mipi10_row(piece.subspan(r * b, b), *row);
            sink.put_row(r, *row);
        }
    });
    return {};
}

// Interleaves four half-size planes into the window. Plane p supplies position (p / 2, p % 2) of
// every 2 x 2 cell, so sample (3, 5) of plane 2 lands at row 7, column 10. Throws DevelopStop when
// the size overflows or a plane is too short; longer planes are accepted.
void place_cfa_planes(const MosaicSink& sink,
                      std::span<const std::span<const std::uint16_t>, 4> planes,
                      std::uint64_t plane_width, std::uint64_t plane_height) {
    const std::uint64_t count = checked_product(plane_width, plane_height);
    for (const auto& plane : planes) {
        if (plane.size() < count) throw DevelopStop{};
    }
    // The planes are the work items. They write disjoint positions of the mosaic, so no lock is
    // needed.
    engine::parallel_rows(4, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t p = begin; p < end; ++p) {
            const std::uint64_t dy = p / 2;
            const std::uint64_t dx = p % 2;
            for (std::uint64_t o = 0; o < plane_height; ++o) {
                const std::uint64_t row = 2 * o + dy;
                // The lower bound is tested first because the subtraction is unsigned and would
                // wrap for rows above the window.
                if (row < sink.crop_top || row - sink.crop_top >= sink.crop_height) continue;
                std::uint16_t* out = sink.mosaic.data() + (row - sink.crop_top) * sink.crop_width;
                for (std::uint64_t i = 0; i < plane_width; ++i) {
                    const std::uint64_t column = 2 * i + dx;
                    if (column < sink.crop_left || column - sink.crop_left >= sink.crop_width) {
                        continue;
                    }
                    // Samples go in as they are; `sink.table` is not applied on this path.
                    out[column - sink.crop_left] = planes[p][o * plane_width + i];
                }
            }
        }
    });
}

}  // namespace tervix::rawdec
