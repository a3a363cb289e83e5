// The develop's preparation: the five roads (four-colour, three-colour, monochrome, Bayer and
// X-Trans), each refusing with the reason a photographer reads or settling the window, the black
// table, the white level, the white balance, the output matrix, the mosaic arrangement and the
// orientation. Nothing here touches a sample.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "rawdec/color.h"
#include "rawdec/dct_dng.h"
#include "rawdec/develop.h"
#include "rawdec/develop_steps.h"
#include "rawdec/dispatch.h"
#include "rawdec/dng.h"
#include "rawdec/ljpeg.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Shared steps
// ---------------------------------------------------------------------------------------------

namespace develop_steps {

// Throws DevelopStop rather than returning an error, so callers have to run inside
// catch_develop_stop, as everything under prepare_frame does. The bounds test comes before subspan
// because subspan itself does not check its arguments.
std::span<const std::uint8_t> checked_piece(std::span<const std::uint8_t> file,
                                            const RawPiece& piece) {
    if (!piece_in_file(piece, file.size())) throw DevelopStop{};
    return file.subspan(piece.offset, piece.length);
}

// The reference points into the frame's own pieces, so it must not outlive the frame or be held
// across a move of it. A frame without pieces stops the develop the same way as a piece outside
// the file.
const RawPiece& first_piece(const RawFrame& frame) {
    if (frame.pieces.empty()) throw DevelopStop{};
    return frame.pieces.front();
}

std::uint64_t tiles_across(const RawFrame& frame) {
    // A zero piece width would be a division by zero in the rounding-up below.
    if (frame.piece_width == 0) throw DevelopStop{};
    // At least one: a frame of no width still has its pieces in one column.
    return std::max<std::uint64_t>(ceil_div(frame.width, frame.piece_width), 1);
}

// Reads the area from prepared.frame, so the frame must already have been moved into prepared. The
// area is half open in the order top, left, bottom, right: {10, 20, 110, 220} gives a window 200
// wide and 100 high.
std::expected<void, RawdecError> set_window_to_active_area(PreparedRaw& prepared) {
    const auto [top, left, bottom, right] = prepared.frame.active_area;
    // Both comparisons are strict, so an empty window is refused and the unsigned subtractions
    // below cannot wrap.
    if (!(top < bottom && left < right)) return fail_damaged("ActiveArea");
    prepared.crop_top = top;
    prepared.crop_left = left;
    prepared.crop_width = right - left;
    prepared.crop_height = bottom - top;
    return {};
}

// Guards the divisions in multipliers_from_neutral: zeros and negatives fail, and so does NaN,
// because no comparison with it is true.
bool valid_neutral(std::span<const double> neutral) {
    return neutral.size() == 3 &&
           std::all_of(neutral.begin(), neutral.end(), [](double v) { return v > 0.0; });
}

// Each multiplier is the reciprocal of its neutral value, with green repeated at index 3 for the
// mosaic's second green. A neutral of {0.5, 1.0, 0.8} gives {2.0, 1.0, 1.25, 1.0}. The values must
// have passed valid_neutral first, since neither the length nor zeros are checked here.
std::array<float, 4> multipliers_from_neutral(std::span<const double> n) {
    const float g = 1.0f / static_cast<float>(n[1]);
    return {1.0f / static_cast<float>(n[0]), g, 1.0f / static_cast<float>(n[2]), g};
}

std::array<float, 9> to_f32(const std::array<double, 9>& m) {
    std::array<float, 9> out{};
    for (std::size_t i = 0; i < 9; ++i) out[i] = static_cast<float>(m[i]);
    return out;
}

}  // namespace develop_steps

namespace {

// The caps are the largest 16-bit and 32-bit values. Both fit a uint32_t, which the cast in
// clamp_truncate depends on.
constexpr double kWhiteCap = 65535.0;
constexpr double kBlackCap = 4294967295.0;
// DNG 1.1.0.0 in the version order (first byte highest).
constexpr std::uint32_t kDngVersion11 = 0x01010000;
// The repeat lengths of the mosaics. Black tables are folded to multiples of them, so that one
// table cell always falls on one colour position.
constexpr std::uint64_t kXTransPeriod = 6;
constexpr std::uint64_t kBayerPeriod = 2;
constexpr std::uint64_t kFourColorRows = 8;
constexpr std::uint64_t kFourColorCols = 2;
constexpr std::uint8_t kRed = 0;
constexpr std::uint8_t kGreen = 1;
constexpr std::uint8_t kBlue = 2;

const RawdecReason kUnreadSamples = "a sample format, depth or compression not read here";

std::uint32_t version_order(std::uint32_t stored) {
    return ((stored & 0xFF) << 24) | (((stored >> 8) & 0xFF) << 16) |
           (((stored >> 16) & 0xFF) << 8) | (stored >> 24);
}

// 0..cap, NaN 0, truncated.
std::uint32_t clamp_truncate(double v, double cap) {
    // Written as a negated comparison so that NaN takes this exit together with zero and
    // negatives. Casting NaN or an out-of-range double to an integer is undefined behaviour.
    if (!(v > 0.0)) return 0;
    return static_cast<std::uint32_t>(std::min(v, cap));
}

// Empty delta lists count as all zero, so a frame that states no deltas passes. A NaN delta does
// not compare equal to zero and fails.
bool all_zero_deltas(const RawFrame& f) {
    auto zero = [](double v) { return v == 0.0; };
    return std::all_of(f.black_deltas_h.begin(), f.black_deltas_h.end(), zero) &&
           std::all_of(f.black_deltas_v.begin(), f.black_deltas_v.end(), zero);
}

// Row of the sample-support table: the compression, a coding test and the bit range.
struct SampleSupport {
    // Both bit limits are inclusive. The coding test separates frames that share a compression
    // number but pack their samples differently.
    std::uint32_t compression;
    bool (*coding_ok)(const RawFrame&);
    std::uint32_t min_bits;
    std::uint32_t max_bits;
};

// For rows where the compression and the bit range alone decide.
bool any_coding(const RawFrame&) {
    return true;
}
bool crx_tiles_coding(const RawFrame& f) {
    return develop_steps::coding_is<coding::CrxTiles, coding::CrxMapped>(f.coding);
}
// Accepts only a single piece that covers the whole frame; a tiled frame with this compression is
// refused.
bool vc5_layout(const RawFrame& f) {
    using namespace develop_steps;
    return coding_is<coding::Plain>(f.coding) && f.pieces.size() == 1 && f.piece_width == f.width &&
           f.piece_height == f.height;
}
bool sony_coding(const RawFrame& f) {
    return develop_steps::coding_is<coding::SonyArw2, coding::SonyArw1>(f.coding);
}
bool panasonic_coding(const RawFrame& f) {
    return develop_steps::coding_is<coding::PanasonicCoded>(f.coding);
}
bool nikon_coding(const RawFrame& f) {
    return develop_steps::coding_is<coding::NikonHuffman>(f.coding);
}
bool kodak_coding(const RawFrame& f) {
    return develop_steps::coding_is<coding::Kodak65000>(f.coding);
}
bool pentax_coding(const RawFrame& f) {
    return develop_steps::coding_is<coding::PentaxHuffman>(f.coding);
}

// Paired with a minimum of 0, this switches the depth test off for a row, leaving the decision to
// the coding test.
constexpr std::uint32_t kAnyBits = UINT32_MAX;
// The lookup stops at the first row whose compression matches, so a second row with the same
// number would not be consulted. To widen support for a compression, change its existing row.
constexpr std::array<SampleSupport, 9> kIntegerSupport = {{
    {develop_steps::kCompressionJpegCrx, crx_tiles_coding, 8, 16},
    {develop_steps::kCompressionNone, any_coding, 8, 16},
    {develop_steps::kCompressionLosslessJpeg, any_coding, 8, 16},
    {develop_steps::kCompressionVc5, vc5_layout, 16, 16},
    {develop_steps::kCompressionSony, sony_coding, 0, kAnyBits},
    {develop_steps::kCompressionPanasonic, panasonic_coding, 12, 16},
    {develop_steps::kCompressionNikon, nikon_coding, 12, 14},
    {develop_steps::kCompressionKodak, kodak_coding, 0, kAnyBits},
    {develop_steps::kCompressionPentax, pentax_coding, 12, 14},
}};

// Predictors accepted with deflate only; uncompressed float samples must state predictor 1.
constexpr std::array<std::uint32_t, 3> kFloatPredictors = {3, 34894, 34895};

// Floating-point frames are judged by their own rule and never reach the integer table. Every
// refusal carries the same reason, so the order of the tests does not show in the result.
std::expected<void, RawdecError> check_sample_support(const RawFrame& f) {
    using namespace develop_steps;
    if (f.sample_format == kSampleFormatFloat) {
        const bool plain = f.compression == kCompressionNone && f.predictor == 1;
        const bool deflate = f.compression == kCompressionDeflate &&
                             std::find(kFloatPredictors.begin(), kFloatPredictors.end(),
                                       f.predictor) != kFloatPredictors.end();
        const bool bits =
            f.bits_per_sample == 16 || f.bits_per_sample == 24 || f.bits_per_sample == 32;
        // A linearization table is refused for float samples even when the compression, predictor
        // and depth all fit.
        if ((plain || deflate) && bits && !f.linearization) return {};
        return fail_not_here(kUnreadSamples);
    }
    if (f.sample_format != kSampleFormatUnsigned) return fail_not_here(kUnreadSamples);
    for (const SampleSupport& row : kIntegerSupport) {
        if (row.compression != f.compression) continue;
        if (row.coding_ok(f) && f.bits_per_sample >= row.min_bits &&
            f.bits_per_sample <= row.max_bits) {
            return {};
        }
        // The compression was found but its coding or depth did not fit, so the search ends in the
        // refusal below.
        break;
    }
    return fail_not_here(kUnreadSamples);
}

// Least common multiple, with a zero n counted as 1 for frames that state no pattern size.
// Dividing before multiplying keeps the intermediate value small: n = 4 and k = 6 gives 4 / 2 * 6
// = 12, and n = 0 with k = 2 gives 2.
std::uint64_t lcm_with(std::uint64_t n, std::uint64_t k) {
    const std::uint64_t m = n == 0 ? 1 : n;
    return m / std::gcd(m, k) * k;
}

// The lossless-JPEG checks of the pieces (Bayer and X-Trans roads).
std::expected<std::uint64_t, RawdecError> check_ljpeg_pieces(const RawFrame& f,
                                                             std::span<const std::uint8_t> file) {
    using namespace develop_steps;
    // The size test and the selector period both come from the first piece's header. An empty
    // piece list or a piece outside the file leaves by DevelopStop instead of a returned error.
    const auto header = read_ljpeg_header(checked_piece(file, first_piece(f)));
    if (!header) return std::unexpected(header.error());
    const std::uint64_t tile = f.piece_width * f.piece_height;
    // The JPEG frame may split its samples between width and components in any way, as long as the
    // total matches: 256 rows of 128 columns with 2 components fill a 256 by 256 tile. Dividing
    // the product back by the height exposes a tile size whose multiplication wrapped around.
    if (header->height * header->width * header->components != tile ||
        (f.piece_height != 0 && tile / f.piece_height != f.piece_width)) {
        return fail_not_here("a tile's JPEG frame is not the tile's size");
    }
    const std::uint64_t period = ljpeg_selector_period(header->table_selectors);
    // Only DNG files that state a version below 1.1 need this scan, and it visits every piece. A
    // piece that cannot be scanned is refused like one that does use the 16-bit category, and
    // testing that first keeps the dereference valid.
    if (is_dng_format(f.format) && version_order(f.dng_version) < kDngVersion11) {
        for (const RawPiece& piece : f.pieces) {
            const auto ssss16 = ljpeg_uses_ssss16(checked_piece(file, piece));
            if (!ssss16 || *ssss16) {
                return fail_not_here("a DNG 1.0 lossless JPEG with 16-bit differences");
            }
        }
    }
    const std::uint64_t c = header->components;
    // Matches a frame exactly c times as wide as one decoded JPEG row of width * c samples. With 2
    // components and a JPEG width of 1000, that is a frame width of 4000.
    if (c >= 2 && coding_is<coding::Plain>(f.coding) && header->width * c * c == f.width) {
        return fail_not_here("a tile layout LibRaw reads its own way");
    }
    // The caller stores this as the prepared frame's piece_threads.
    return period;
}

std::expected<void, RawdecError> check_dct_pieces(const RawFrame& f,
                                                  std::span<const std::uint8_t> file) {
    // Bounds are tested here directly, not through checked_piece, so that a tile past the end is
    // reported with its own reason instead of a thrown stop.
    for (const RawPiece& piece : f.pieces) {
        if (!piece_in_file(piece, file.size())) return fail_damaged(kTilePastEnd);
        const auto ok =
            check_dct_tile(file.subspan(piece.offset, piece.length), f.piece_width, f.piece_height);
        if (!ok) return std::unexpected(ok.error());
    }
    return {};
}

// The comparisons are exact, so a scale merely close to one of these pairs is refused. DNG frames
// may only have square pixels; other formats may also state (1, 2) or (kWideAspect, 1), the two
// shapes that have a matching stretch after the develop.
bool accepted_scale(const RawFrame& f) {
    const auto s = f.default_scale;
    if (s[0] == 1.0 && s[1] == 1.0) return true;
    if (is_dng_format(f.format)) return false;
    return (s[0] == 1.0 && s[1] == 2.0) || (s[0] == kWideAspect && s[1] == 1.0);
}

// The Bayer and X-Trans roads.
std::expected<PreparedRaw, RawdecError> prepare_mosaic(RawFrame frame,
                                                       std::span<const std::uint8_t> file,
                                                       const RawDevelopOptions& options) {
    using namespace develop_steps;
    // An alias of the parameter, not a copy. It must not be read once the frame has been moved
    // into the result at the end.
    const RawFrame& f = frame;
    if (auto ok = check_sample_support(f); !ok) return std::unexpected(ok.error());
    // For any other format a 6 by 6 pattern falls through to the 2 by 2 test and is refused there.
    const bool xtrans_kind = f.format == RawFormat::Dng || f.format == RawFormat::Raf;
    bool xtrans = false;
    if (xtrans_kind && f.cfa_rows == 6 && f.samples_per_pixel == 1 && f.cfa_cols == 6 &&
        f.cfa_layout == 1) {
        xtrans = true;
    } else if (!(f.samples_per_pixel == 1 && f.cfa_layout == 1 && f.cfa_rows == 2 &&
                 f.cfa_cols == 2)) {
        return fail_not_here("not a one-sample 2 by 2 Bayer mosaic");
    }
    // The pattern has to hold a colour for every stated cell before the lookups below use it.
    if (f.cfa_pattern.size() < f.cfa_rows * f.cfa_cols) {
        return fail_not_here("not a one-sample 2 by 2 Bayer mosaic");
    }
    // These are copies, so the rounding below leaves the frame's own active area as stated.
    auto [top, left, bottom, right] = f.active_area;
    if (is_dng_format(f.format)) {
        // Moves an odd DNG origin down and right to the next even position, 5 becoming 6, while
        // the far edges stay put. The emptiness test has to follow, because a window from row 5 to
        // row 6 has no rows left after this.
        top += top & 1;
        left += left & 1;
    }
    if (!(top < bottom && left < right)) return fail_damaged("ActiveArea");
    std::uint32_t bayer = 0;
    // Packs the colours of the 2 by 2 cell at the window origin, one byte each, in the order top
    // left, top right, bottom left, bottom right, with the first in the lowest byte. Red, green,
    // green, blue becomes 0x02010100.
    for (std::uint64_t k = 0; k < 4; ++k) {
        const std::uint8_t color = cfa_color_at(f, top + k / 2, left + k % 2);
        if (color > kBlue) return fail_not_here("a CFA color other than red, green or blue");
        bayer |= static_cast<std::uint32_t>(color) << (8 * k);
    }
    std::optional<std::array<std::uint8_t, 36>> xtrans_pattern;
    if (xtrans) {
        const auto pattern = cfa_block_6x6(f, top, left);
        std::array<int, 3> counts{};
        for (const std::uint8_t c : pattern) {
            // Must come before the increment, since the colour is the index into three counters.
            if (c > kBlue) return fail_not_here("not an X-Trans arrangement");
            ++counts[c];
        }
        // The 36 cells must split into 8 red, 20 green and 8 blue. The counts say nothing about
        // placement, so the window test is needed as well.
        if (counts != std::array<int, 3>{8, 20, 8} || !xtrans_windows_complete(pattern)) {
            return fail_not_here("not an X-Trans arrangement");
        }
        xtrans_pattern = pattern;
    } else {
        // Unpacks the byte that the loop above stored for position k.
        const auto c = [&](int k) { return static_cast<std::uint8_t>(bayer >> (8 * k)); };
        // The two greens must share a diagonal and the other two cells must differ, which with
        // only three colours left means one red and one blue. For 0x02010100 the second
        // alternative holds: positions 1 and 2 are green, 0 is red and 3 is blue.
        const bool diagonal_greens =
            (c(0) == kGreen && c(3) == kGreen && c(1) != kGreen && c(2) != kGreen &&
             c(1) != c(2)) ||
            (c(1) == kGreen && c(2) == kGreen && c(0) != kGreen && c(3) != kGreen && c(0) != c(3));
        if (!diagonal_greens) return fail_not_here("not a Bayer arrangement");
    }
    if (coding_is<coding::SuperCcd>(f.coding) && options.half_size) {
        return fail_not_here("a SuperCCD half-size develop");
    }
    if (!accepted_scale(f)) return fail_not_here("non-square pixels");
    if (!all_zero_deltas(f)) return fail_not_here("black level deltas");
    // Stays at 1 unless the lossless-JPEG check supplies a selector period.
    std::uint64_t piece_threads = 1;
    if (f.format == RawFormat::DngDct) {
        if (auto ok = check_dct_pieces(f, file); !ok) return std::unexpected(ok.error());
    } else if (f.compression == kCompressionLosslessJpeg &&
               !coding_is<coding::HasselbladStream>(f.coding)) {
        const auto period = check_ljpeg_pieces(f, file);
        if (!period) return std::unexpected(period.error());
        piece_threads = *period;
    }
    const auto wb = settle_white_balance(f, options);
    if (!wb) return std::unexpected(wb.error());
    const std::uint64_t k = xtrans ? kXTransPeriod : kBayerPeriod;
    // Folding to the mosaic's period in both directions gives every table cell a single colour,
    // whatever period the stated black pattern has.
    auto black = fold_black_table(f, k, k);
    if (!black) return std::unexpected(black.error());
    const auto white = settle_white_level(f);
    if (!white) return std::unexpected(white.error());

    PreparedRaw p;
    p.gain_maps = collect_gain_maps(f.opcode_list2);
    p.pixel_gains = collect_pixel_corrections(f.opcode_list3);
    p.black_table = std::move(black->levels);
    p.black_pattern_rows = black->rows;
    p.black_pattern_cols = black->columns;
    p.crop_top = top;
    p.crop_left = left;
    p.crop_width = right - left;
    p.crop_height = bottom - top;
    p.wb_multipliers = wb->multipliers;
    p.camera_to_output = wb->camera_to_output;
    p.piece_threads = piece_threads;
    p.bayer_colors = bayer;
    p.white_level = *white;
    p.xtrans_pattern = xtrans_pattern;
    p.flip = flip_from_orientation(f.orientation);
    p.options = options;
    // Kept after every read through f, which refers to this same frame.
    p.frame = std::move(frame);
    return p;
}

std::expected<PreparedRaw, RawdecError> prepare_four_color(RawFrame frame,
                                                           const RawDevelopOptions& options) {
    using namespace develop_steps;
    const RawFrame& f = frame;
    // Sixteen entries for 8 rows of 2, each a colour index from 0 to 3.
    const bool sixteen =
        f.cfa_pattern.size() == 16 && std::all_of(f.cfa_pattern.begin(), f.cfa_pattern.end(),
                                                  [](std::uint8_t c) { return c <= 3; });
    bool all_colors = sixteen;
    // Each of the four indices must occur at least once. The loop does not run at all when the
    // size or range test failed, and it ends at the first missing colour.
    for (std::uint8_t c = 0; c < 4 && all_colors; ++c) {
        all_colors =
            std::find(f.cfa_pattern.begin(), f.cfa_pattern.end(), c) != f.cfa_pattern.end();
    }
    if (!all_colors) return fail_not_here("not a pattern of four colors");
    PreparedRaw p;
    // Moved early because the window step reads the frame inside p. From here on g replaces f,
    // which now refers to a moved-from frame.
    p.frame = std::move(frame);
    if (auto ok = set_window_to_active_area(p); !ok) return std::unexpected(ok.error());
    const RawFrame& g = p.frame;
    PreparedRaw::FourColorMatrix four;
    // Taken at the window's corner, so the window must be settled first.
    four.pattern = cfa_block_8x2(g, p.crop_top, p.crop_left);
    const auto& cm1 = g.color_matrices[0];
    // Twelve values are three for each of the four colours. The presence test has to precede the
    // size test, which dereferences the optional.
    if (!cm1 || cm1->size() != 12) return fail_not_here("no color matrix");
    std::array<double, 12> matrix{};
    for (std::size_t i = 0; i < 12; ++i) {
        // The trip through float rounds each coefficient to single precision before the solve.
        // Dropping it would change the low digits of the solved matrix and multipliers.
        matrix[i] = static_cast<double>(static_cast<float>((*cm1)[i]));
    }
    const auto solved = camera_matrix_from_color_matrix_4(matrix);
    if (!solved) return fail_not_here("a singular color matrix");
    for (std::size_t i = 0; i < 12; ++i)
        four.matrix[i] = static_cast<float>(solved->camera_to_rgb[i]);
    for (std::size_t r = 0; r < 3; ++r) {
        // The solved matrix is three rows of four, and this copy leaves out the fourth column: row
        // 1, column 2 goes from index 6 to index 5. The complete matrix is kept in
        // four_color_matrix.
        for (std::size_t c = 0; c < 3; ++c) p.camera_to_output[3 * r + c] = four.matrix[4 * r + c];
    }
    // The camera's stated white is used only when it is both requested and present; otherwise the
    // multipliers come from the solved colour matrix.
    if (options.camera_wb && g.stated_white) {
        p.wb_multipliers = *g.stated_white;
    } else {
        for (std::size_t i = 0; i < 4; ++i) {
            p.wb_multipliers[i] = static_cast<float>(solved->multipliers[i]);
        }
    }
    auto black = fold_black_table(g, kFourColorRows, kFourColorCols);
    if (!black) return std::unexpected(black.error());
    const auto white = settle_white_level(g);
    if (!white) return std::unexpected(white.error());
    p.black_table = std::move(black->levels);
    p.black_pattern_rows = black->rows;
    p.black_pattern_cols = black->columns;
    p.white_level = *white;
    for (std::size_t i = 0; i < 4; ++i) {
        // Same byte packing as on the mosaic road, but from the first four entries of the pattern,
        // so here a byte may also hold colour 3.
        p.bayer_colors |= static_cast<std::uint32_t>(four.pattern[i]) << (8 * i);
    }
    p.four_color_matrix = Box<PreparedRaw::FourColorMatrix>(four);
    p.flip = flip_from_orientation(g.orientation);
    p.options = options;
    return p;
}

std::expected<PreparedRaw, RawdecError> prepare_monochrome(RawFrame frame,
                                                           const RawDevelopOptions& options) {
    using namespace develop_steps;
    const RawFrame& f = frame;
    // This road has its own short list of accepted compressions and does not go through
    // check_sample_support.
    if (!(f.compression == kCompressionNone || f.compression == kCompressionLosslessJpeg ||
          coding_is<coding::PentaxHuffman>(f.coding))) {
        return fail_not_here("a monochrome frame's compression not read here");
    }
    // A linearization table is refused here under the same reason as non-zero deltas.
    if (!all_zero_deltas(f) || f.linearization) return fail_not_here("black level deltas");
    // Stricter than fold_black_table: the levels must fill the stated pattern exactly, with no
    // fallback for missing ones.
    if (f.black_rows == 0 || f.black_cols == 0 ||
        f.black_levels.size() != f.black_rows * f.black_cols ||
        f.black_rows * f.black_cols > kMaxBlackTableCells) {
        return fail_not_here("a black level pattern not read here");
    }
    const auto white = settle_white_level(f);
    if (!white) return std::unexpected(white.error());
    PreparedRaw p;
    p.frame = std::move(frame);
    if (auto ok = set_window_to_active_area(p); !ok) return std::unexpected(ok.error());
    const RawFrame& g = p.frame;
    // The pattern is expanded relative to the active area's top left corner. With no colour
    // positions to line up, it keeps its own period instead of being folded to a mosaic's.
    p.black_table = expand_black_pattern(g.black_levels, g.black_rows, g.black_cols,
                                         g.active_area[0], g.active_area[1]);
    p.black_pattern_rows = g.black_rows;
    p.black_pattern_cols = g.black_cols;
    p.white_level = *white;
    p.pixel_gains = collect_pixel_corrections(g.opcode_list3);
    // Unit multipliers and an identity matrix, since a single channel has no colour to balance or
    // convert.
    p.wb_multipliers = {1.0f, 1.0f, 1.0f, 1.0f};
    p.camera_to_output = to_f32(kIdentity);
    p.flip = flip_from_orientation(g.orientation);
    p.options = options;
    return p;
}

}  // namespace

// For KodakHeaderless frames the kind alone decides, and kinds other than these four return false
// without reaching the list below.
bool three_color_coding(const RawCoding& coding) {
    using namespace develop_steps;
    if (const auto* kodak = std::get_if<coding::KodakHeaderless>(&coding)) {
        const std::uint8_t k = kodak->kind;
        return k == 0 || k == 1 || k == 4 || k == 5;
    }
    return coding_is<coding::CanonSraw, coding::SonyYcc, coding::NikonSmall, coding::CoolscanRgb,
                     coding::SonyPixelShift>(coding);
}

// The order of the tests matters. The four-colour pattern and the three-colour codings are
// recognised before the photometric kind is looked at, so those frames are routed whatever kind
// they state.
std::expected<DevelopRoad, RawdecError> choose_develop_road(const RawFrame& f) {
    using namespace develop_steps;
    const bool maker = !is_dng_format(f.format);
    // Only frames outside the DNG formats can take this road; a DNG with an 8 by 2 pattern goes on
    // to the later tests.
    if (maker && f.cfa_rows == kFourColorRows && f.cfa_cols == kFourColorCols) {
        return DevelopRoad::FourColor;
    }
    if (three_color_coding(f.coding)) return DevelopRoad::ThreeColor;
    if (f.photometric == kPhotometricLinearRaw && f.samples_per_pixel == 1) {
        return DevelopRoad::Monochrome;
    }
    if (f.photometric == kPhotometricLinearRaw && f.samples_per_pixel == 3 && !maker) {
        // Lossy JPEG is accepted only without a linearization table; the other two compressions
        // are accepted with or without one.
        const bool compression = f.compression == kCompressionNone ||
                                 f.compression == kCompressionLosslessJpeg ||
                                 (f.compression == kCompressionLossyJpeg && !f.linearization);
        if (compression && coding_is<coding::Plain>(f.coding) &&
            f.sample_format == kSampleFormatUnsigned) {
            return DevelopRoad::ThreeColor;
        }
        return fail_not_here("not a CFA image");
    }
    if (f.photometric != kPhotometricCfa) return fail_not_here("not a CFA image");
    // The row count alone separates the two, and this is only a first sorting: both roads lead to
    // prepare_mosaic, which checks the full pattern again and makes its own X-Trans decision.
    return f.cfa_rows == 6 ? DevelopRoad::XTrans : DevelopRoad::Bayer;
}

// Only the first stated level counts. No level at all means the full 16-bit range, a level below 1
// or NaN is refused, and the rest is truncated and capped: 4095.7 gives 4095 and 70000 gives
// 65535.
std::expected<std::uint32_t, RawdecError> settle_white_level(const RawFrame& frame) {
    if (frame.white_levels.empty()) return 65535;
    const double w = frame.white_levels.front();
    if (!(w >= 1.0)) return fail_not_here("no white level");
    return clamp_truncate(w, kWhiteCap);
}

// Repeats the stated black pattern until it also covers whole mosaic periods. A single level of
// 512 folded to a period of 2 by 2 gives four cells of 512, and a pattern of 3 rows folded to a
// period of 2 gives 6 rows.
std::expected<BlackTable, RawdecError> fold_black_table(const RawFrame& frame,
                                                        std::uint64_t row_period,
                                                        std::uint64_t column_period) {
    BlackTable table;
    table.rows = lcm_with(frame.black_rows, row_period);
    table.columns = lcm_with(frame.black_cols, column_period);
    // Each side is tested alone first, so the product is formed only from sides already within the
    // limit and a huge stated pattern cannot wrap past the test.
    if (table.rows > kMaxBlackTableCells || table.columns > kMaxBlackTableCells ||
        table.rows * table.columns > kMaxBlackTableCells) {
        return fail_not_here("a black level pattern this large");
    }
    // Unstated dimensions count as 1, which keeps the remainders below from dividing by zero.
    const std::uint64_t br = std::max<std::uint64_t>(frame.black_rows, 1);
    const std::uint64_t bc = std::max<std::uint64_t>(frame.black_cols, 1);
    const auto& levels = frame.black_levels;
    table.levels.reserve(table.rows * table.columns);
    for (std::uint64_t r = 0; r < table.rows; ++r) {
        for (std::uint64_t c = 0; c < table.columns; ++c) {
            // Wraps the table position back into the stated pattern, stored row by row. With a 2
            // by 2 pattern, row 3 and column 4 give 1 * 2 + 0 = 2, the third level.
            const std::uint64_t i = (r % br) * bc + c % bc;
            // A level missing from a short list is replaced by the first one, and an empty list
            // means black 0. Negative and NaN levels also become 0 in the clamp.
            const double v = i < levels.size() ? levels[i] : (levels.empty() ? 0.0 : levels[0]);
            table.levels.push_back(clamp_truncate(v, kBlackCap));
        }
    }
    return table;
}

// The entry for a frame that is already parsed; file must be the same bytes, because the piece
// offsets index into it. The whole choice and preparation run inside catch_develop_stop, which is
// what lets the helpers throw DevelopStop from deep within a check.
std::expected<PreparedRaw, RawdecError> prepare_frame(RawFrame frame,
                                                      std::span<const std::uint8_t> file,
                                                      const RawDevelopOptions& options) {
    return catch_develop_stop([&]() -> std::expected<PreparedRaw, RawdecError> {
        // Chosen before any branch moves the frame away; exactly one branch then takes ownership
        // of it.
        const auto road = choose_develop_road(frame);
        if (!road) return std::unexpected(road.error());
        switch (*road) {
            case DevelopRoad::FourColor:
                return prepare_four_color(std::move(frame), options);
            case DevelopRoad::ThreeColor:
                return check_develop_levels(std::move(frame), options);
            case DevelopRoad::Monochrome:
                return prepare_monochrome(std::move(frame), options);
            case DevelopRoad::Bayer:
            case DevelopRoad::XTrans:
                return prepare_mosaic(std::move(frame), file, options);
        }
        // Reached only if the road holds a value outside the enumeration; it gives the lambda a
        // result on every path.
        return fail_not_here("not a CFA image");
    });
}

// Parses the bytes and hands the frame on together with the same span. A parse error is passed
// through unchanged.
std::expected<PreparedRaw, RawdecError> prepare_develop(std::span<const std::uint8_t> file,
                                                        const RawDevelopOptions& options) {
    auto frame = decode_raw_file(file);
    if (!frame) return std::unexpected(frame.error());
    return prepare_frame(std::move(*frame), file, options);
}

}  // namespace tervix::rawdec
