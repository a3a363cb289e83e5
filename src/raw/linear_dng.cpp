/*
 * Opens tiled three-sample LinearRaw DNG files and develops ranges of output rows from them on
 * demand. open_linear_dng checks that the file fits this narrow path and precomputes its tables
 * and colour values; develop_linear_dng_rows then maps the wanted rows back to the stored frame,
 * finds the tiles they touch and converts those in parallel. Decoded tiles hold linearised samples
 * before any colour step and are kept in a small cache inside the LinearDng, guarded by its own
 * lock. The memory a call needs is estimated and reserved before the work starts.
 */
#include "raw/linear_dng.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <variant>

#include "engine/parallel.h"
#include "raw/raw_front.h"
#include "rawdec/develop.h"
#include "rawdec/finish_pixel.h"
#include "rawdec/levels.h"
#include "rawdec/ljpeg.h"

namespace tervix::raw {

namespace {

constexpr std::uint32_t kPhotometricLinearRaw = 34892;
constexpr std::uint32_t kCompressionNone = 1;
constexpr std::uint32_t kCompressionLosslessJpeg = 7;
// One entry for each 16-bit value, so a clamped sample can index the curve without a range check.
constexpr std::uint64_t kCurveEntries = 65536;
constexpr std::uint64_t kTileOverhead = 80;
constexpr std::uint64_t kEstimateOverhead = 1024;
constexpr std::uint64_t kPieceBytes = 16;
constexpr std::uint64_t kTileWorkBytes = 22;
constexpr std::uint64_t kDecoderBytes = 1970182;
constexpr std::uint64_t kTileListBytes = 32;
constexpr std::uint64_t kWorkingOverhead = 4096;
// Memory totals are kept within the signed 64-bit range, although they are computed unsigned.
constexpr std::uint64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();
constexpr std::string_view kNotLinear = "not a tiled three-sample LinearRaw DNG";

// Sums and products that would overflow stick at UINT64_MAX, so an absurd size still looks too
// large to the later limit check instead of wrapping to a small one.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Bit 4 of flip swaps rows and columns; bits 1 and 2 mirror the stored columns and rows.
bool transposed(const LinearDng& d) {
    return (d.flip & 4U) != 0;
}

// Tiles the cache keeps: one tile row, or one tile column when transposed.
std::uint64_t cache_tiles(const LinearDng& d) {
    // An output row crosses one stored tile row, or one tile column when transposed. With 12
    // tiles, 4 across, that is 4 tiles or 3. The maximum guards the division against a zero count.
    return transposed(d) ? d.tiles.size() / std::max<std::uint64_t>(d.tiles_across, 1)
                         : d.tiles_across;
}

RawError unexpected_format() {
    return RawError::unexpected_format();
}

// The tile's layout as the piece reader knows it.
rawdec::RawFrame tile_layout(const LinearDng& d) {
    // Only the fields that describe the tiles are set; the rest of the frame keeps its defaults.
    rawdec::RawFrame f;
    f.pieces = d.tiles;
    f.piece_width = d.tile_width;
    f.piece_height = d.tile_height;
    f.compression = d.compression;
    f.bits_per_sample = d.bits_per_sample;
    return f;
}

// A finished pixel and its place in the requested rows. The index counts pixels, so it is
// multiplied by 3 when written to the sample buffer.
struct Converted {
    std::uint64_t index = 0;
    std::array<std::uint16_t, 3> rgb{};
};

// Takes one pixel of three linearised samples through gains, optional highlight blending, the
// camera matrix and the output curve. Black is already subtracted by the linearization table, so
// nothing is taken off here. The curve is indexed with any 16-bit value and must have all 65536
// entries, which develop_linear_dng_rows checks beforehand.
std::array<std::uint16_t, 3> convert_pixel(const LinearDng& d, const LinearDngColor& color,
                                           const std::uint16_t* v) {
    std::array<std::uint16_t, 3> g{};
    for (std::size_t c = 0; c < 3; ++c) {
        g[c] = rawdec::clamped_sample(static_cast<float>(v[c]) * color.gains[c]);
    }
    rawdec::PackedRgb p = rawdec::pack_rgb(g[0], g[1], g[2]);
    if (color.highlights == rawdec::kHighlightBlend)
        p = rawdec::blend_highlight_pixel(p, color.clip);
    const float r = rawdec::packed_channel(p, 0);
    const float gr = rawdec::packed_channel(p, 1);
    const float b = rawdec::packed_channel(p, 2);
    const auto& m = color.matrix;
    std::array<std::uint16_t, 3> out{};
    for (std::size_t c = 0; c < 3; ++c) {
        // The matrix is stored row by row, three factors per output channel. The grouping of the
        // sum is part of the result: floating-point addition regrouped can round differently.
        const std::uint16_t s =
            rawdec::clamped_sample((m[c * 3] * r + m[c * 3 + 1] * gr) + m[c * 3 + 2] * b);
        out[c] = d.output_curve[s];
    }
    return out;
}

// The few-tiles branch of lossless-JPEG tiles: the whole stream decoded by restart intervals or
// speculatively in parallel, then its rows copied into the tile in parallel. False (nothing
// written) when neither parallel decoder takes the stream.
std::expected<bool, RawError> decode_tile_in_parallel(
    std::span<const std::uint8_t> bytes, std::span<std::uint16_t> tile, std::uint64_t tile_width,
    std::span<const std::uint16_t> table, std::uint64_t valid_rows, std::uint64_t valid_cols) {
    const auto header = rawdec::read_ljpeg_header(bytes);
    if (!header) return std::unexpected(unexpected_format());
    const std::uint64_t line = header->width * header->components;
    // With factors of 1 this gives a sample count, not bytes, while still catching a size that
    // overflows.
    const auto count = engine::buffer_byte_size(line, header->height, 1, 1);
    if (!count) return std::unexpected(RawError::from_memory(count.error()));
    auto samples = engine::alloc_filled<std::uint16_t>(*count, 0, rawdec::kLjpegSamplesLabel);
    if (!samples) return std::unexpected(RawError::from_memory(samples.error()));
    const std::span<std::uint16_t> all(samples->data(), samples->size());
    // Restart intervals are tried first; the speculative scan follows only when the stream does
    // not suit them. A decoding error, unlike "not applicable", ends the tile at once.
    auto result = rawdec::decode_ljpeg_intervals(bytes, all, nullptr);
    if (result && std::holds_alternative<rawdec::LjpegNotApplicable>(*result)) {
        result = rawdec::decode_ljpeg_scan(bytes, all, nullptr);
    }
    if (!result) return std::unexpected(unexpected_format());
    if (std::holds_alternative<rawdec::LjpegNotApplicable>(*result)) return false;
    const std::uint64_t tile_line = tile_width * 3;
    const std::uint64_t last = table.empty() ? 0 : table.size() - 1;
    engine::parallel_for_each_row(valid_rows, [&](std::uint64_t i) {
        // Rows the stream does not reach keep the zeros the tile was filled with.
        if (i * line >= all.size()) return;
        // Copies no more than the stream's row, the samples left and the part inside the image. A
        // row of 768 samples in an edge tile with 100 valid columns copies 300.
        const std::uint64_t n = std::min({line, all.size() - i * line, valid_cols * 3});
        const std::uint16_t* src = all.data() + i * line;
        std::uint16_t* dst = tile.data() + i * tile_line;
        for (std::uint64_t k = 0; k < n; ++k) {
            // A sample past the end of the table takes its last entry; an empty table leaves
            // samples as they are.
            dst[k] = table.empty() ? src[k] : table[std::min<std::uint64_t>(src[k], last)];
        }
    });
    return true;
}

// Returns a shared pointer, so a tile stays alive for its user even when another thread evicts it
// meanwhile. Null means it has to be decoded.
DecodedTile cached_tile(const LinearDng& d, std::uint64_t t) {
    const std::lock_guard lock(d.cache_lock);
    for (const auto& [index, tile] : d.tile_cache) {
        if (index == t) return tile;
    }
    return nullptr;
}

// Entries stand in order of insertion and the oldest go first; a cache hit does not move an entry.
void remember_tile(const LinearDng& d, std::uint64_t t, DecodedTile tile) {
    const std::lock_guard lock(d.cache_lock);
    // Decoding happens outside the lock, so two threads may bring the same tile. Removing the
    // earlier copy keeps one entry per index.
    std::erase_if(d.tile_cache, [t](const auto& entry) { return entry.first == t; });
    d.tile_cache.emplace_back(t, std::move(tile));
    const std::uint64_t keep = cache_tiles(d);
    if (d.tile_cache.size() > keep) {
        d.tile_cache.erase(
            d.tile_cache.begin(),
            d.tile_cache.begin() + static_cast<std::ptrdiff_t>(d.tile_cache.size() - keep));
    }
}

// Lossless-JPEG tiles the three-component decoder places exactly as the general decoders: the
// first tile's scan is three components, one pixel per sample position, a whole tile wide, and the
// tiles are no wider than the image.
bool three_component_tiles(std::span<const std::uint8_t> file, const LinearDng& d) {
    // Takes the file as a separate argument because open_linear_dng calls this before moving the
    // bytes into the LinearDng. The bounds check on the first piece must precede the subspan
    // below, which requires a range inside the file.
    if (d.compression != kCompressionLosslessJpeg || d.tiles.empty() ||
        d.tile_width > d.stored_width || !rawdec::piece_in_file(d.tiles[0], file.size())) {
        return false;
    }
    const auto header =
        rawdec::read_ljpeg_header(file.subspan(d.tiles[0].offset, d.tiles[0].length));
    return header && header->components == 3 && header->width == d.tile_width &&
           header->h_sampling == 1 && header->v_sampling == 1;
}

}  // namespace

// Width first, then height, after the rotation given by flip.
std::pair<std::uint64_t, std::uint64_t> linear_dng_output_size(const LinearDng& d) {
    return transposed(d) ? std::pair<std::uint64_t, std::uint64_t>{d.height, d.width}
                         : std::pair<std::uint64_t, std::uint64_t>{d.width, d.height};
}

// Counts what the open file holds: its bytes, piece list, tables and a full tile cache, whether
// filled yet or not. A tile has three 16-bit samples, so 6 bytes per pixel: 256 x 256 gives 393216
// bytes plus the overhead. An overflow saturates and is rejected by the caller's limit check.
std::uint64_t linear_dng_bytes_estimate(const LinearDng& d) {
    const std::uint64_t tile =
        sat_add(sat_mul(sat_mul(d.tile_width, d.tile_height), 6), kTileOverhead);
    std::uint64_t e = sat_add(d.file.capacity(), sat_mul(d.tiles.capacity(), kPieceBytes));
    e = sat_add(e, sat_mul(sat_add(d.linearization.size(), d.output_curve.size()), 2));
    e = sat_add(e, sat_mul(cache_tiles(d), tile));
    return sat_add(e, kEstimateOverhead);
}

// Bounds the scratch memory of tiles decoded at the same time, which are no more than the pool's
// threads or the tiles there are. A 256 x 256 tile counts 1441792 + 1970182 = 3411974 bytes, eight
// at once 27295792, before the tile list and the fixed overhead.
std::expected<std::uint64_t, engine::MemoryError> linear_dng_working_bytes(const LinearDng& d) {
    const std::uint64_t p = std::min<std::uint64_t>(engine::pool_concurrency(), d.tiles.size());
    const auto a = engine::buffer_byte_size(d.tile_width, d.tile_height, 1, kTileWorkBytes);
    if (!a) return std::unexpected(a.error());
    if (*a > kMaxSigned - kDecoderBytes) {
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    }
    const auto b = engine::buffer_byte_size(p, 1, 1, *a + kDecoderBytes);
    if (!b) return std::unexpected(b.error());
    const auto list = engine::buffer_byte_size(d.tiles.size(), 1, 1, kTileListBytes);
    if (!list) return std::unexpected(list.error());
    // The left test has to come first: it shows that the sum used on the right cannot overflow.
    if (*b > kMaxSigned - *list || *b + *list > kMaxSigned - kWorkingOverhead) {
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    }
    return *b + *list + kWorkingOverhead;
}

// Gives a full tile of linearised samples, also at the image's edges, where the part outside stays
// zero. The three-component decoder is used when the file qualified at opening. Otherwise
// compressed tiles may be decoded in parallel inside the tile, and what remains goes through the
// serial readers.
std::expected<std::vector<std::uint16_t>, RawError> decode_linear_tile(const LinearDng& d,
                                                                       std::uint64_t t) {
    if (t >= d.tiles.size()) return std::unexpected(unexpected_format());
    const rawdec::RawPiece& piece = d.tiles[t];
    // Testing the length against what follows the offset avoids a sum that could wrap. In a file
    // of 1000 bytes, offset 900 with length 200 fails because only 100 bytes are left.
    if (piece.offset > d.file.size() || piece.length > d.file.size() - piece.offset) {
        return std::unexpected(unexpected_format());
    }
    const std::uint64_t tw = d.tile_width;
    const std::uint64_t th = d.tile_height;
    const std::uint64_t across = std::max<std::uint64_t>(d.tiles_across, 1);
    // The tile's origin in the stored frame. With 4 tiles across and 256 x 256 tiles, tile 5 is in
    // row 1, column 1, and starts at (256, 256).
    const std::uint64_t y0 = (t / across) * th;
    const std::uint64_t x0 = (t % across) * tw;
    // How much of the tile lies inside the image. For a stored width of 1000 and a tile starting
    // at 768, 232 of 256 columns count. The comparison before each subtraction keeps a tile beyond
    // the edge at 0 instead of wrapping.
    const std::uint64_t valid_rows = std::min(d.stored_height > y0 ? d.stored_height - y0 : 0, th);
    const std::uint64_t valid_cols = std::min(d.stored_width > x0 ? d.stored_width - x0 : 0, tw);
    std::vector<std::uint16_t> tile(tw * th * 3, 0);
    const std::span<const std::uint16_t> table(d.linearization);
    const std::uint64_t last = table.empty() ? 0 : table.size() - 1;
    const auto bytes = std::span<const std::uint8_t>(d.file).subspan(piece.offset, piece.length);
    if (!d.general_tiles) {
        const ThreeComponentTile place{tile,           table,          tw, th, x0, y0,
                                       d.stored_width, d.stored_height};
        if (!decode_three_component_ljpeg(bytes, place))
            return std::unexpected(unexpected_format());
        return tile;
    }
    // With fewer tiles than threads, one thread per tile would leave some idle, so the work is
    // split within the tile. A false result falls through to the serial decoder with the tile
    // untouched.
    if (d.compression != kCompressionNone && d.tiles.size() < engine::pool_concurrency()) {
        auto decoded = decode_tile_in_parallel(bytes, tile, tw, table, valid_rows, valid_cols);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        if (*decoded) return tile;
    }
    try {
        if (d.compression != kCompressionNone) {
            // The stream's samples in order, sample n to pixel n / 3 of the tile's rows, whatever
            // the JPEG's own line length: a stream that ends within a row still fills its part.
            rawdec::LjpegLinearRowsSink sink{tile, table, tw, valid_rows, valid_cols};
            if (!rawdec::decode_ljpeg_rows(bytes, nullptr, sink)) {
                return std::unexpected(unexpected_format());
            }
            return tile;
        }
        const rawdec::RawFrame layout = tile_layout(d);
        const auto done = rawdec::read_linear_piece_rows(
            d.file, layout, t, [&](std::uint64_t r, std::span<const std::uint16_t> row) {
                // The reader may deliver padding rows below the image; they are dropped here, as
                // columns past the valid ones are below.
                if (r >= valid_rows) return;
                std::uint16_t* dst = tile.data() + r * tw * 3;
                for (std::uint64_t i = 0; i < valid_cols * 3 && i < row.size(); ++i) {
                    dst[i] = table.empty() ? row[i] : table[std::min<std::uint64_t>(row[i], last)];
                }
            });
        if (!done) return std::unexpected(unexpected_format());
    } catch (const engine::MemoryError& e) {
        return std::unexpected(RawError::from_memory(e));
    } catch (...) {
        return std::unexpected(unexpected_format());
    }
    return tile;
}

// Develops output rows start up to but not including end, at full output width, as three 16-bit
// samples per pixel. Rows are counted after rotation and mirroring. An empty range gives an empty
// vector; a reversed one or one past the height is an error.
std::expected<std::vector<std::uint16_t>, RawError> develop_linear_dng_rows(
    const LinearDng& d, const LinearDngColor& color, std::uint64_t start, std::uint64_t end) {
    const auto [ow, oh] = linear_dng_output_size(d);
    if (end < start || end > oh) return std::unexpected(unexpected_format());
    if (end == start) return std::vector<std::uint16_t>{};
    // The curve is indexed unchecked for each pixel and the tile sizes are divisors below, so both
    // are checked before the work starts.
    if (d.output_curve.size() != kCurveEntries || d.tile_width == 0 || d.tile_height == 0) {
        return std::unexpected(unexpected_format());
    }
    const auto r = engine::buffer_byte_size(ow, end - start, 3, 2);
    if (!r) return std::unexpected(RawError::from_memory(r.error()));
    const std::uint64_t e = linear_dng_bytes_estimate(d);
    const auto w = linear_dng_working_bytes(d);
    if (!w) return std::unexpected(RawError::from_memory(w.error()));
    // Each term is compared with the room left by the earlier ones, so the sum reserved below
    // cannot overflow. The first test also catches a saturated estimate.
    if (e > kMaxSigned || *w > kMaxSigned - e || *r > kMaxSigned - e - *w) {
        return std::unexpected(
            RawError::from_memory(engine::MemoryError::too_large(engine::kWorkingBuffersLabel)));
    }
    // Taken before the tiles and the output are allocated; the local has to stay alive until the
    // rows are finished.
    auto scope = engine::reserve_memory_scoped(e + *w + *r, kLinearDngRowsLabel);
    if (!scope) return std::unexpected(RawError::from_memory(scope.error()));

    // The stored-frame window of the requested rows.
    const bool t = transposed(d);
    const bool mirror_cols = (d.flip & 1U) != 0;
    const bool mirror_rows = (d.flip & 2U) != 0;
    std::uint64_t top = 0;
    std::uint64_t bottom = d.height;
    std::uint64_t left = 0;
    std::uint64_t right = d.width;
    // Without transposition, output rows are stored rows, counted from the bottom when mirrored:
    // of 1000 rows, output rows 0 to 100 come from stored rows 900 to 1000. Transposed output rows
    // are stored columns, so the window narrows left and right instead.
    if (!t) {
        top = mirror_rows ? d.height - end : start;
        bottom = mirror_rows ? d.height - start : end;
    } else {
        left = mirror_cols ? d.width - end : start;
        right = mirror_cols ? d.width - start : end;
    }
    const std::uint64_t tw = d.tile_width;
    const std::uint64_t th = d.tile_height;
    std::vector<std::uint64_t> list;
    // The first tile is rounded down and the end rounded up, so partly covered tiles are included.
    // Rows 900 to 1000 with 256-row tiles give tile row 3 alone.
    for (std::uint64_t ty = top / th; ty < (bottom + th - 1) / th; ++ty) {
        for (std::uint64_t tx = left / tw; tx < (right + tw - 1) / tw; ++tx) {
            list.push_back(tx + ty * d.tiles_across);
        }
    }

    std::vector<std::uint16_t> output((end - start) * ow * 3, 0);
    std::mutex output_lock;
    std::mutex error_lock;
    std::optional<RawError> failure;
    std::atomic<bool> failed{false};
    // Handles one tile of the list from cache or file to finished pixels. It returns the error
    // instead of throwing, so the loop below can stop the other workers.
    const auto job = [&](std::uint64_t k) -> std::optional<RawError> {
        const std::uint64_t index = list[k];
        DecodedTile tile = cached_tile(d, index);
        if (!tile) {
            auto decoded = decode_linear_tile(d, index);
            if (!decoded) return std::move(decoded.error());
            // The tile becomes immutable once shared, which is why several threads can read it
            // without a lock.
            tile = std::make_shared<const std::vector<std::uint16_t>>(std::move(*decoded));
            remember_tile(d, index, tile);
        }
        const std::uint64_t across = std::max<std::uint64_t>(d.tiles_across, 1);
        const std::uint64_t y0 = (index / across) * th;
        const std::uint64_t x0 = (index % across) * tw;
        // Clips the tile to the wanted window, in stored coordinates.
        const std::uint64_t ya = std::max(y0, top);
        const std::uint64_t yb = std::min(y0 + th, bottom);
        const std::uint64_t xa = std::max(x0, left);
        const std::uint64_t xb = std::min(x0 + tw, right);
        // Pixels are converted into a local list first, so the costly part runs without the output
        // lock and only the copying is serialised.
        std::vector<Converted> converted;
        // The test comes before the subtraction: an empty overlap would otherwise wrap to a huge
        // reservation.
        if (ya < yb && xa < xb) converted.reserve((yb - ya) * (xb - xa));
        for (std::uint64_t y = ya; y < yb; ++y) {
            for (std::uint64_t x = xa; x < xb; ++x) {
                // Mirroring is applied in stored coordinates, then the axes are swapped if needed.
                // With flip 6 in a 400 x 300 frame, stored x = 10, y = 20 gives a = 10 and b =
                // 279, hence output row 10, column 279.
                const std::uint64_t a = mirror_cols ? d.width - 1 - x : x;
                const std::uint64_t b = mirror_rows ? d.height - 1 - y : y;
                const std::uint64_t out_row = t ? a : b;
                // Keeps the subtraction of start below from wrapping.
                if (out_row < start || out_row >= end) continue;
                const std::uint64_t out_col = t ? b : a;
                const std::uint16_t* v = tile->data() + ((y - y0) * tw + (x - x0)) * 3;
                converted.push_back({(out_row - start) * ow + out_col, convert_pixel(d, color, v)});
            }
        }
        const std::lock_guard lock(output_lock);
        for (const Converted& c : converted) {
            std::copy(c.rgb.begin(), c.rgb.end(),
                      output.begin() + static_cast<std::ptrdiff_t>(c.index * 3));
        }
        return std::nullopt;
    };
    engine::parallel_rows(list.size(), [&](std::uint64_t begin, std::uint64_t stop) {
        // The flag is read before each tile, so after a failure no worker begins another one,
        // while tiles already under way are finished.
        for (std::uint64_t k = begin; k < stop && !failed.load(); ++k) {
            auto error = job(k);
            if (!error) continue;
            failed.store(true);
            const std::lock_guard lock(error_lock);
            // Several workers may fail at once; the first to take the lock decides the error
            // reported.
            if (!failure) failure = std::move(*error);
        }
    });
    if (failure) return std::unexpected(std::move(*failure));
    return output;
}

// Accepts only files whose whole frame can be developed tile by tile with one set of values, and
// reports others as not supported. On success the LinearDng owns the file's bytes, so later calls
// need nothing from the caller.
std::expected<std::unique_ptr<LinearDng>, RawError> open_linear_dng(
    std::vector<std::uint8_t> file, const RawDevelopOptions& options) {
    auto prepared = prepare_raw_file(file, options);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    const rawdec::PreparedRaw& p = *prepared;
    const rawdec::RawFrame& f = p.frame;
    // The tile sizes are tested first since they are divisors. The count must match the grid
    // rounded up: 1000 x 600 in 256 x 256 tiles needs 4 x 3 = 12 pieces.
    const bool tiled = f.piece_width > 0 && f.piece_height > 0 &&
                       f.pieces.size() == ((f.width + f.piece_width - 1) / f.piece_width) *
                                              ((f.height + f.piece_height - 1) / f.piece_height);
    const std::size_t black_channels = std::min<std::size_t>(3, p.black_table.size());
    const std::uint32_t black = black_channels == 0 ? 0 : p.black_table[0];
    // One linearization table serves all three channels, which works only if their black levels
    // agree.
    const bool one_black = std::all_of(
        p.black_table.begin(), p.black_table.begin() + static_cast<std::ptrdiff_t>(black_channels),
        [black](std::uint32_t v) { return v == black; });
    // Crops and per-pixel gains are refused because the row code treats the stored frame as the
    // image and applies just one gain per channel. The limit of 16 bits bounds the table below,
    // and the UINT32_MAX tests protect the narrowing casts.
    if (!std::holds_alternative<rawdec::coding::Plain>(f.coding) ||
        f.photometric != kPhotometricLinearRaw || f.samples_per_pixel != 3 || !tiled ||
        f.sample_format != 1 ||
        (f.compression != kCompressionNone && f.compression != kCompressionLosslessJpeg) ||
        f.bits_per_sample == 0 || f.bits_per_sample > 16 || p.crop_top != 0 || p.crop_left != 0 ||
        p.crop_width != f.width || p.crop_height != f.height || !one_black ||
        !p.pixel_gains.empty() || f.width > UINT32_MAX || f.height > UINT32_MAX ||
        f.piece_width > UINT32_MAX || f.piece_height > UINT32_MAX) {
        return std::unexpected(RawError::not_supported(kNotLinear));
    }
    const rawdec::DevelopLevels levels = rawdec::develop_levels(p, p.options, 0);
    auto d = std::make_unique<LinearDng>();
    // One entry per possible sample: 12 bits give 4096.
    const std::uint64_t values = std::uint64_t{1} << f.bits_per_sample;
    d->linearization.resize(values);
    for (std::uint64_t v = 0; v < values; ++v) {
        // A table in the file that is shorter than the sample range repeats its last entry;
        // without one, samples stand for themselves.
        const std::uint32_t linear =
            f.linearization && !f.linearization->empty()
                ? (*f.linearization)[std::min<std::uint64_t>(v, f.linearization->size() - 1)]
                : static_cast<std::uint32_t>(v);
        // Black is folded into the table, so decoding a tile subtracts it too. With a black of
        // 512, 600 becomes 88 and 500 becomes 0; the comparison keeps the unsigned subtraction
        // from wrapping.
        d->linearization[v] = static_cast<std::uint16_t>(linear > black ? linear - black : 0);
    }
    d->output_curve.resize(kCurveEntries);
    for (std::uint64_t v = 0; v < kCurveEntries; ++v) {
        // An identity curve: the lookup in convert_pixel returns its input unchanged.
        d->output_curve[v] = static_cast<std::uint16_t>(v);
    }
    d->tiles = f.pieces;
    d->stored_width = d->width = static_cast<std::uint32_t>(f.width);
    d->stored_height = d->height = static_cast<std::uint32_t>(f.height);
    d->flip = p.flip;
    d->bits_per_sample = f.bits_per_sample;
    d->compression = f.compression;
    d->tile_width = static_cast<std::uint32_t>(f.piece_width);
    d->tile_height = static_cast<std::uint32_t>(f.piece_height);
    d->tiles_across = (f.width + f.piece_width - 1) / f.piece_width;
    // Has to follow the assignments of tiles, sizes and compression it reads, and come before the
    // file's bytes are moved away below.
    d->general_tiles = !three_component_tiles(file, *d);
    d->color.gains = {levels.scale[0], levels.scale[1], levels.scale[2]};
    d->color.matrix = p.camera_to_output;
    d->color.clip = levels.clip_level;
    d->color.highlights = levels.highlight_mode;
    d->file = std::move(file);
    return d;
}

}  // namespace tervix::raw
