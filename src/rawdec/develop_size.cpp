// The developed image's size and the develop's working memory, from a PreparedRaw alone.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/parallel.h"
#include "rawdec/develop.h"
#include "rawdec/develop_steps.h"
#include "rawdec/helpers.h"

namespace tervix::rawdec {

namespace {

// Charged once per thread by piece_scratch_bytes, and only on its lossless-JPEG branch with fewer
// tiles than threads; the fixed amount below is added once on that same branch.
constexpr std::uint64_t kLjpegThreadScratch = 262144;
constexpr std::uint64_t kLjpegFixedScratch = 65536;
// demosaic_scratch_bytes charges kDemosaicCellBytes for each started square of this side length,
// so a partial cell at an edge costs as much as a full one.
constexpr std::uint64_t kDemosaicCell = 128;
constexpr std::uint64_t kDemosaicCellBytes = 32;

// Truncated toward zero and saturated to the u64 range (NaN 0).
std::uint64_t saturate_u64(double v) {
    // The negated test also sends NaN to 0, since a comparison with NaN is false; converting NaN
    // to an integer would be undefined.
    if (!(v > 0.0)) return 0;
    // As a double the literal rounds to 2^64, so each value that would not fit is caught here and
    // the cast below stays in range.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// An overflow sticks at the maximum, so an estimate that is far too large cannot wrap round and
// pass as a small one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s = 0;
    return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<std::uint64_t>::max() : s;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s = 0;
    return __builtin_mul_overflow(a, b, &s) ? std::numeric_limits<std::uint64_t>::max() : s;
}

bool is_xtrans(const PreparedRaw& p) {
    return p.xtrans_pattern.has_value();
}

// raw_output_size tests the same two scale pairs by exact comparison. Keep them in step, or
// working_buffer_bytes charges a stretched image that is not made, or misses one that is.
bool stretched(const RawFrame& f) {
    const auto s = f.default_scale;
    return (s[0] == 1.0 && s[1] == 2.0) || (s[0] == kWideAspect && s[1] == 1.0);
}

// Only bit 4 of the flip exchanges the sides: 5 and 6 swap width and height, 3 leaves them alone.
SizeWh transposed_if(const PreparedRaw& p, SizeWh wh) {
    if ((p.flip & 4) != 0) std::swap(wh.first, wh.second);
    return wh;
}

// Bytes per stored sample of the unpack scratch by coding.
std::uint64_t unpack_bytes_per_sample(const RawFrame& f) {
    using namespace develop_steps;
    // A coding that no branch names lands in the last one and costs 0. A new coding therefore
    // compiles without an entry here, and its scratch goes uncounted until one is added.
    return std::visit(
        [&](const auto& c) -> std::uint64_t {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, coding::Plain>) {
                // Plain says nothing about the decoder, so the frame decides. Three samples per
                // pixel or lossless JPEG is tested first and wins over the VC-5 figure.
                if (f.samples_per_pixel == 3 || f.compression == kCompressionLosslessJpeg) return 6;
                return f.compression == kCompressionVc5 ? 5 : 0;
            } else if constexpr (std::is_same_v<C, coding::CanonSlices> ||
                                 std::is_same_v<C, coding::SamsungCoded> ||
                                 std::is_same_v<C, coding::FujiCompressed>) {
                return 4;
            } else if constexpr (std::is_same_v<C, coding::SonyYcc> ||
                                 std::is_same_v<C, coding::NikonSmall> ||
                                 std::is_same_v<C, coding::CoolscanRgb>) {
                return 5;
            } else if constexpr (std::is_same_v<C, coding::SonyArw1> ||
                                 std::is_same_v<C, coding::Kodak65000> ||
                                 std::is_same_v<C, coding::Dc120>) {
                return 1;
            } else if constexpr (std::is_same_v<C, coding::CrxMapped>) {
                return 20;
            } else if constexpr (std::is_same_v<C, coding::NikonHuffman> ||
                                 std::is_same_v<C, coding::PentaxHuffman>) {
                return 13;
            } else if constexpr (std::is_same_v<C, coding::CanonCrw>) {
                return 9;
            } else if constexpr (std::is_same_v<C, coding::KodakHeaderless>) {
                return 12;
            } else {
                return 0;
            }
        },
        f.coding);
}

std::expected<std::uint64_t, engine::MemoryError> piece_scratch_bytes(const PreparedRaw& p,
                                                                      std::uint64_t threads) {
    using namespace develop_steps;
    const RawFrame& f = p.frame;
    const auto p_threads = [&](const RawFrame&) { return p.piece_threads; };
    const std::uint64_t pieces = f.pieces.size();
    if (f.sample_format == kSampleFormatFloat) {
        // At most one piece per thread is in work, and never more than there are pieces. A sample
        // counts its stored bytes plus 4, so 16-bit samples count 2 + 4 = 6 bytes.
        return engine::buffer_byte_size(f.piece_width, f.piece_height, f.bits_per_sample / 8 + 4,
                                        std::min(threads, pieces));
    }
    // Only the road with fewer tiles than threads is charged: 4 tiles on 8 threads go on, 8 tiles
    // on 8 threads return 0.
    if (f.compression != kCompressionLosslessJpeg || pieces >= threads) return 0;
    const auto tile = engine::buffer_byte_size(f.piece_width, f.piece_height, 1, 2);
    if (!tile) return std::unexpected(tile.error());
    std::uint64_t largest = 0;
    // The tiles of this road run one after another, so the longest compressed piece stands for
    // them all; an empty list leaves 0.
    for (const RawPiece& piece : f.pieces) largest = std::max(largest, piece.length);
    std::uint64_t decoded = 0;
    std::uint64_t per_thread = 0;
    // These products report too_large on overflow instead of saturating, because this function can
    // return an error.
    if (__builtin_mul_overflow(*tile, p_threads(f), &decoded) ||
        __builtin_mul_overflow(threads, kLjpegThreadScratch, &per_thread)) {
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    }
    return sum_working_buffer_sizes(
        {*tile, decoded, *tile / 2, largest, per_thread, kLjpegFixedScratch, 0, 0, 0});
}

}  // namespace

std::uint64_t develop_threads() {
    // A pool that reports 0 still counts as one thread, which keeps the per-thread terms from
    // vanishing out of the estimates.
    return std::max(1u, engine::pool_concurrency());
}

bool counts_as_three_color(const PreparedRaw& p) {
    const RawFrame& f = p.frame;
    // A linear frame with a single sample per pixel counts too, so develop_base_size does not
    // halve it.
    return three_color_coding(f.coding) || (f.photometric == kPhotometricLinearRaw &&
                                            (f.samples_per_pixel == 1 || f.samples_per_pixel == 3));
}

// The size before any stretch or flip. A SuperCCD frame takes its size from the layout's diagonal
// grid and ignores half_size.
SizeWh develop_base_size(const PreparedRaw& p, bool half_size) {
    if (const auto* s = std::get_if<coding::SuperCcd>(&p.frame.coding)) {
        const auto& layout = *s->layout;
        // The subtraction is done in double: a diagonal width of 0 gives -1, which saturate_u64
        // turns into 0, where unsigned arithmetic would wrap.
        const double w = static_cast<double>(layout.diagonal_width) - 1.0;
        return {saturate_u64(w / kSuperCcdDiagonal),
                saturate_u64(static_cast<double>(layout.diagonal_height) / kSuperCcdDiagonal)};
    }
    std::uint64_t w = p.crop_width;
    std::uint64_t h = p.crop_height;
    if (half_size && !counts_as_three_color(p)) {
        // X-Trans halves round up and the other mosaics round down: a side of 4001 becomes 2001
        // here and 2000 below.
        if (is_xtrans(p)) return {w - w / 2, h - h / 2};
        return {w / 2, h / 2};
    }
    return {w, h};
}

// The stretch comes before the transposition because default_scale refers to the unflipped axes.
SizeWh raw_output_size(const PreparedRaw& p, bool half_size) {
    auto [w, h] = develop_base_size(p, half_size);
    const auto s = p.frame.default_scale;
    if (s[0] == 1.0 && s[1] == 2.0) {
        h = saturating_mul(h, 2);
    } else if (s[0] == kWideAspect && s[1] == 1.0) {
        // Adding 79, half of 159, rounds to the nearest integer: a width of 1000 gives 244079 /
        // 159 = 1535.
        w = saturating_add(saturating_mul(w, 244), 79) / 159;
    }
    return transposed_if(p, {w, h});
}

// Full size with the flip but without the stretch, so it differs from raw_output_size for
// stretched frames.
SizeWh develop_image_size(const PreparedRaw& p) {
    return transposed_if(p, develop_base_size(p, false));
}

std::uint64_t demosaic_scratch_bytes(const PreparedRaw& p, std::uint64_t threads) {
    using namespace develop_steps;
    const std::uint64_t per_thread =
        is_xtrans(p) ? kXTransScratchPerThread : kDemosaicScratchPerThread;
    // A 6000 x 4000 crop has 32 x 47 = 1504 cells, which adds 48128 bytes.
    const std::uint64_t cells =
        ceil_div(p.crop_height, kDemosaicCell) * ceil_div(p.crop_width, kDemosaicCell);
    return saturating_add(saturating_mul(threads, per_thread),
                          saturating_mul(kDemosaicCellBytes, cells));
}

std::uint64_t pixel_gain_bytes(const PreparedRaw& p, bool half_size) {
    const auto [w, h] = develop_base_size(p, half_size);
    const RawFrame& f = p.frame;
    const std::uint32_t channels =
        f.photometric == kPhotometricLinearRaw && f.samples_per_pixel == 1 ? 1 : 3;
    std::uint64_t total = 0;
    for (const PixelCorrection& correction : p.pixel_gains) {
        std::uint64_t bytes = 0;
        if (const auto* radial = std::get_if<RadialVignette>(&correction)) {
            const double x = radial->cx * static_cast<double>(w);
            const double y = radial->cy * static_cast<double>(h);
            double norm = 0.0;
            for (const double cx : {0.0, static_cast<double>(w)}) {
                for (const double cy : {0.0, static_cast<double>(h)}) {
                    // Ends as the squared distance from the centre to the farthest corner. It
                    // stays 0 for an empty image, and a NaN distance does not replace it; the
                    // correction then costs nothing.
                    norm = std::max(norm, (cx - x) * (cx - x) + (cy - y) * (cy - y));
                }
            }
            if (norm > 0.0) bytes = saturating_mul(8, w);
        } else {
            const auto& map = std::get<GainMap>(correction);
            // The planes are cut to the channels present. With 3 channels, plane 1 with 3 planes
            // ends at 3, while plane 3 leaves an empty range and costs nothing.
            const std::uint64_t end = std::min<std::uint64_t>(
                static_cast<std::uint64_t>(map.plane) + map.planes, channels);
            if (map.plane < end) {
                bytes = saturating_add(saturating_mul(saturating_add(w, h), 24),
                                       saturating_mul(4, map.gains.size()));
            }
        }
        total = saturating_add(total, bytes);
    }
    return total;
}

std::expected<std::uint64_t, engine::MemoryError> working_buffer_bytes(const PreparedRaw& p,
                                                                       bool half_size,
                                                                       std::uint64_t threads) {
    const RawFrame& f = p.frame;
    const auto [w, h] = develop_base_size(p, half_size);
    auto size = [](std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t e) {
        return engine::buffer_byte_size(a, b, c, e);
    };
    const auto mosaic = size(p.crop_width, p.crop_height, 1, 2);
    if (!mosaic) return std::unexpected(mosaic.error());
    const auto image = size(w, h, 3, 2);
    if (!image) return std::unexpected(image.error());
    const auto frame_scratch = size(f.width, f.height, unpack_bytes_per_sample(f), 1);
    if (!frame_scratch) return std::unexpected(frame_scratch.error());
    const auto pieces = piece_scratch_bytes(p, threads);
    if (!pieces) return std::unexpected(pieces.error());
    const auto unpack = sum_working_buffer_sizes({*frame_scratch, *pieces, 0, 0, 0, 0, 0, 0, 0});
    if (!unpack) return std::unexpected(unpack.error());
    std::uint64_t scratch = *unpack;
    // The unpack scratch and the demosaic scratch are charged as the larger of the two, not their
    // sum, which holds only while the first is released before the second is taken. Half size and
    // four-colour matrices skip the demosaic charge.
    if (!half_size && !p.four_color_matrix) {
        scratch = std::max(scratch, demosaic_scratch_bytes(p, threads));
    }
    std::uint64_t second = 0;
    // These frames are charged a second 16-bit buffer of the whole stored frame, not just of the
    // crop.
    if (std::holds_alternative<coding::PhaseOneCoded>(f.coding) || f.needs_reframe) {
        const auto s = size(f.width, f.height, 1, 2);
        if (!s) return std::unexpected(s.error());
        second = *s;
    }
    std::uint64_t stretch = 0;
    if (stretched(f)) {
        const auto [sw, sh] = raw_output_size(p, half_size);
        const auto s = size(sw, sh, 3, 2);
        if (!s) return std::unexpected(s.error());
        stretch = *s;
    }
    std::uint64_t superccd = 0;
    if (const auto* s = std::get_if<coding::SuperCcd>(&f.coding)) {
        const auto a = size(p.crop_width, p.crop_height, 3, 2);
        if (!a) return std::unexpected(a.error());
        const auto b = size(s->layout->diagonal_width, s->layout->diagonal_height, 1, 2);
        if (!b) return std::unexpected(b.error());
        const auto sum = sum_working_buffer_sizes({*a, *b, 0, 0, 0, 0, 0, 0, 0});
        if (!sum) return std::unexpected(sum.error());
        superccd = *sum;
    }
    std::uint64_t shift = 0;
    if (std::holds_alternative<coding::SonyPixelShift>(f.coding)) {
        const auto s = size(p.crop_width, p.crop_height, 3, 2);
        if (!s) return std::unexpected(s.error());
        shift = *s;
    }
    return sum_working_buffer_sizes({*mosaic, *image, scratch, kDevelopFixedOverhead,
                                     pixel_gain_bytes(p, half_size), second, stretch, superccd,
                                     shift});
}

// Uses the same base size and channel rule as pixel_gain_bytes, which prices this plan; change
// both together.
std::vector<PreparedCorrection> plan_pixel_gains(const PreparedRaw& p, bool half_size) {
    const auto [w, h] = develop_base_size(p, half_size);
    const RawFrame& f = p.frame;
    const std::uint32_t channels =
        f.photometric == kPhotometricLinearRaw && f.samples_per_pixel == 1 ? 1 : 3;
    return prepare_pixel_corrections(p.pixel_gains, w, h, channels);
}

}  // namespace tervix::rawdec
