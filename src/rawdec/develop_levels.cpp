// Packed sample rows, the three-sample LinearRaw piece reader, and the level and white-point
// kernels that the develop's levels step runs over a mosaic.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/parallel.h"
#include "rawdec/deflate.h"
#include "rawdec/develop.h"
#include "rawdec/develop_steps.h"
#include "rawdec/first_error.h"
#include "rawdec/ljpeg.h"

namespace tervix::rawdec {

namespace {

// The cut is inclusive: masked_column_means keeps a column whose mean is exactly 16.0.
constexpr double kMinMaskedMean = 16.0;
constexpr double kThreeColorBlackCap = 65535.0;

}  // namespace

// Fills `out` by one of three paths. Widths 8 and 16 stop at the shorter of the two spans and
// leave the rest of `out` untouched. Other widths go through a bit accumulator, high bit first,
// and write every element of `out`, reading zeros once `in` runs out. `little_endian` matters only
// at 16 bits.
void unpack_packed_samples(std::span<const std::uint8_t> in, std::uint32_t bits, bool little_endian,
                           std::span<std::uint16_t> out) {
    // The limit keeps the accumulator within 64 bits: it holds at most bits - 1 unread bits before
    // a byte is added, so 39 for 32-bit samples, and the mask shift stays defined.
    if (bits == 0 || bits > 32) throw DevelopStop{};
    if (bits == 8) {
        const std::size_t n = std::min(in.size(), out.size());
        for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
        return;
    }
    if (bits == 16) {
        const std::size_t n = std::min(in.size() / 2, out.size());
        if (little_endian) {
            std::memcpy(out.data(), in.data(), n * 2);
            if constexpr (std::endian::native == std::endian::big) {
                for (std::size_t i = 0; i < n; ++i) out[i] = std::byteswap(out[i]);
            }
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = static_cast<std::uint16_t>((in[2 * i] << 8) | in[2 * i + 1]);
        }
        return;
    }
    std::uint64_t acc = 0;
    std::uint32_t held = 0;
    std::size_t next = 0;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    for (std::uint16_t& s : out) {
        // With 12 bits and bytes AB CD EF, two bytes give held = 16 and the sample ABC, with 4
        // bits left. The next pass adds EF, held becomes 12 and the sample is DEF.
        while (held < bits) {
            acc = (acc << 8) | (next < in.size() ? in[next] : 0);
            ++next;
            held += 8;
        }
        // Bits already used stay in `acc` above position `held`; the mask removes them, so they
        // need no clearing.
        held -= bits;
        s = static_cast<std::uint16_t>((acc >> held) & mask);
    }
}

// Hands each complete row of piece k to `row`, top to bottom. The span is good only during the
// call, because the uncompressed path unpacks the next row into the same buffer. Some failures
// come back as errors and others are thrown as DevelopStop, so callers need catch_develop_stop
// around this.
std::expected<void, RawdecError> read_linear_piece_rows(std::span<const std::uint8_t> file,
                                                        const RawFrame& f, std::uint64_t k,
                                                        const LinearPieceRow& row) {
    using namespace develop_steps;
    if (k >= f.pieces.size()) throw DevelopStop{};
    const RawPiece& piece = f.pieces[k];
    if (!piece_in_file(piece, file.size())) return fail_damaged("a piece past the end of the file");
    const auto bytes = file.subspan(piece.offset, piece.length);
    const bool le = file.size() >= 2 && file[0] == 'I' && file[1] == 'I';
    const std::uint64_t row_samples = f.piece_width * 3;
    if (f.compression == kCompressionNone) {
        if (f.bits_per_sample == 0 || f.bits_per_sample > 32) throw DevelopStop{};
        std::vector<std::uint16_t> samples(row_samples);
        // Each row starts on a whole byte. Three pixels of 12 bits make 9 samples or 108 bits, so
        // the row takes 14 bytes and the last 4 bits are padding.
        const std::uint64_t row_bytes = ceil_div(row_samples * f.bits_per_sample, 8);
        // Dividing the piece size avoids a product that could overflow, and the zero test has to
        // come before that division. A short piece yields its whole rows and drops the partial
        // one.
        for (std::uint64_t r = 0;
             r < f.piece_height && row_bytes != 0 && (r + 1) <= bytes.size() / row_bytes; ++r) {
            unpack_packed_samples(bytes.subspan(r * row_bytes, row_bytes), f.bits_per_sample, le,
                                  samples);
            row(r, samples);
        }
        return {};
    }
    auto tile =
        engine::alloc_filled<std::uint16_t>(row_samples * f.piece_height, 0, kLjpegSamplesLabel);
    if (!tile) return std::unexpected(RawdecError::from_memory(tile.error()));
    LjpegBufferSink sink{std::span<std::uint16_t>(tile->data(), tile->size()), 0};
    const auto header = decode_ljpeg_rows(bytes, nullptr, sink);
    if (!header) return std::unexpected(header.error());
    // A stream that ends inside a row loses that row: with 300 samples per row and 1000 decoded, 3
    // rows are passed on.
    const std::uint64_t complete = row_samples == 0 ? 0 : sink.length / row_samples;
    const std::span<const std::uint16_t> all(tile->data(), tile->size());
    for (std::uint64_t r = 0; r < std::min(complete, f.piece_height); ++r) {
        row(r, all.subspan(r * row_samples, row_samples));
    }
    return {};
}

// Builds an interleaved frame of three samples per pixel. The buffer starts zeroed, so pixels that
// no complete piece row covers stay 0.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> read_linear_rgb_pieces(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared) {
    using namespace develop_steps;
    const RawFrame& f = prepared.frame;
    // The last factor is 1, not the sample size, because the result is used as an element count
    // for the allocation.
    const auto count = engine::buffer_byte_size(f.width, f.height, 3, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    auto frame = engine::alloc_filled<std::uint16_t>(*count, 0, kRawSamplesLabel);
    if (!frame) return std::unexpected(RawdecError::from_memory(frame.error()));
    auto done = catch_develop_stop([&]() -> std::expected<void, RawdecError> {
        const std::uint64_t across = tiles_across(f);
        const std::span<const std::uint16_t> table =
            f.linearization ? std::span<const std::uint16_t>(*f.linearization)
                            : std::span<const std::uint16_t>();
        std::uint16_t* out = frame->data();
        return try_each_item(
            f.pieces.size(), [&](std::uint64_t k) -> std::expected<void, RawdecError> {
                const auto [y0, x0] = piece_origin(f, across, k);
                // Copies complete piece row r into the frame at (y0 + r, x0).
                return read_linear_piece_rows(
                    file, f, k, [&](std::uint64_t r, std::span<const std::uint16_t> row) {
                        const std::uint64_t y = y0 + r;
                        // Edge pieces may reach past the frame. This test must precede the
                        // subtraction below, which is unsigned and would wrap when x0 exceeds the
                        // width.
                        if (y >= f.height || x0 >= f.width) return;
                        // In a frame 100 pixels wide, a 64-pixel piece at x0 = 64 gives 36 pixels,
                        // so 108 samples are copied.
                        const std::uint64_t pixels = std::min(f.piece_width, f.width - x0);
                        std::uint16_t* dst = out + (y * f.width + x0) * 3;
                        for (std::uint64_t i = 0; i < pixels * 3; ++i) {
                            // A sample beyond the table takes the last entry; without a table the
                            // sample passes unchanged.
                            dst[i] = table.empty()
                                         ? row[i]
                                         : table[std::min<std::uint64_t>(row[i], table.size() - 1)];
                        }
                    });
            });
    });
    if (!done) return std::unexpected(done.error());
    return std::move(*frame);
}

// Looks only at whole rows and an even number of columns: a row length of 5 scans 4 columns.
// Returns nullopt when that leaves nothing to scan, so an all-zero mosaic (0) can be told from an
// empty one.
std::optional<std::uint16_t> mosaic_maximum(std::span<const std::uint16_t> samples,
                                            std::uint64_t row_length) {
    if (row_length == 0) return std::nullopt;
    const std::uint64_t rows = samples.size() / row_length;
    const std::uint64_t columns = row_length - row_length % 2;
    if (rows == 0 || columns == 0) return std::nullopt;
    std::atomic<std::uint32_t> largest{0};
    engine::parallel_rows(rows, [&](std::uint64_t begin, std::uint64_t end) {
        std::uint16_t m = 0;
        for (std::uint64_t r = begin; r < end; ++r) {
            const std::uint16_t* row = samples.data() + r * row_length;
            for (std::uint64_t c = 0; c < columns; ++c) m = std::max(m, row[c]);
        }
        std::uint32_t seen = largest.load();
        // A failed exchange reloads `seen`, so the loop ends once this chunk's maximum is stored
        // or another chunk has stored one at least as large.
        while (m > seen && !largest.compare_exchange_weak(seen, m)) {}
    });
    return static_cast<std::uint16_t>(largest.load());
}

// Threads write only their own slot of `means`; filtering happens afterwards on one thread, which
// keeps the result in candidate order. Candidates must be below `stride`, because the bounds test
// is against the end of the mosaic and not the end of a row.
std::vector<ColumnMean> masked_column_means(std::span<const std::uint16_t> mosaic,
                                            std::uint64_t stride, std::uint64_t top,
                                            std::uint64_t height,
                                            std::span<const std::uint64_t> candidates) {
    std::vector<double> means(candidates.size(), 0.0);
    engine::parallel_rows(candidates.size(), [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            std::uint64_t sum = 0;
            for (std::uint64_t r = top; r < top + height; ++r) {
                const std::uint64_t at = candidates[i] + r * stride;
                if (at >= mosaic.size()) throw DevelopStop{};
                sum += mosaic[at];
            }
            // A height of 0 divides by 1 and gives a mean of 0, which the filter below then drops.
            means[i] =
                static_cast<double>(sum) / static_cast<double>(std::max<std::uint64_t>(height, 1));
        }
    });
    std::vector<ColumnMean> out;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (means[i] >= kMinMaskedMean) out.push_back({candidates[i], means[i]});
    }
    return out;
}

// Levels repeat cyclically to fill three channels: {a} gives a, a, a and {a, b} gives a, b, a.
// Entries past the third are ignored.
std::array<std::uint32_t, 3> three_channel_black_levels(std::span<const double> levels) {
    std::array<std::uint32_t, 3> out{};
    if (levels.empty()) throw DevelopStop{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double v = levels[i % levels.size()];
        // Negative values and NaN fail the comparison and become 0. The cap comes before the cast,
        // since converting a double too large for the integer type is undefined. Fractions are cut
        // off, so 512.9 gives 512.
        out[i] = v > 0.0 ? static_cast<std::uint32_t>(std::min(v, kThreeColorBlackCap)) : 0;
    }
    return out;
}

std::vector<double> normalise_to_second(std::span<const double> values) {
    if (values.size() < 2) throw DevelopStop{};
    std::vector<double> out(values.begin(), values.end());
    // The divisor is read from the input and not from `out`, whose second element turns into 1
    // during the loop. {1024, 512, 768} becomes {2, 1, 1.5}.
    for (double& v : out) v /= values[1];
    return out;
}

}  // namespace tervix::rawdec
