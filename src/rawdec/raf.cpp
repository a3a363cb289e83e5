// The Fujifilm RAF reader: the container's frame with the camera tables' geometry, levels and
// calibration; SuperCCD frames turned into their diagonal layout.
#include "rawdec/raf.h"

#include <cmath>

#include "rawdec/helpers.h"
#include "rawdec/orf.h"

namespace tervix::rawdec {
namespace {

constexpr RawdecReason kTurned = "a RAF sensor turned 45 degrees";

// The SuperCCD layout of a frame whose geometry record describes the upright image.
std::expected<coding::SuperCcdLayout, RawdecError> turned_layout(const RafLayout& layout,
                                                                 const CameraGeometry& g,
                                                                 bool has_pattern) {
    const std::uint64_t w = layout.width;
    const std::uint64_t h = layout.height;
    const bool tall = h > w;
    const std::uint64_t top = g.top;
    const std::uint64_t left = g.left;
    // The sizes are unsigned, so margins wider than the frame must be refused before the
    // subtractions below can wrap.
    if (w < 2 * left || h < 2 * top) return fail_not_here(kTurned);
    std::uint64_t a = w - 2 * left;
    // The longer side is halved: an 8 x 4 frame (width x height) without margins gives a = 4, b =
    // 4, and a 4 x 8 frame gives the same through the tall branch.
    if (!tall) a /= 2;
    std::uint64_t b = h - 2 * top;
    if (tall) b /= 2;
    if (a == 0 || b == 0 || (tall ? a : 2 * a) + left > w) return fail_not_here(kTurned);
    const auto* rows = std::get_if<coding::HeaderlessPacked>(&layout.coding);
    if (rows == nullptr) return fail_not_here(kTurned);
    // The upright image of an a by b diagonal grid is a + b wide and a + b - 1 high, so a = 4, b =
    // 4 needs a geometry of 8 x 7. Any other size, or a frame with a 6 x 6 pattern, is refused.
    if (a + b != g.active_width || a + b - 1 != g.active_height || has_pattern) {
        return fail_not_here(kTurned);
    }
    coding::SuperCcdLayout s;
    s.diagonal_width = a;
    s.diagonal_height = b;
    s.top = top;
    s.left = left;
    s.rotated_layout = tall ? 1 : 0;
    s.frame_width = w;
    s.frame_height = h;
    s.data_offset = rows->data_offset.value_or(layout.sample_offset);
    s.row_pitch = rows->row_pitch;
    s.byte_group = rows->byte_group;
    s.bits = rows->bits;
    s.shift = rows->shift;
    return s;
}

}  // namespace

std::array<std::uint32_t, 4> black_by_bayer_colour(const CameraGeometry& g,
                                                   const std::array<std::uint32_t, 4>& levels) {
    const std::array<std::uint8_t, 4> cfa = g.cfa.value_or(std::array<std::uint8_t, 4>{0, 1, 1, 2});
    std::array<std::uint32_t, 4> out{};
    for (std::uint32_t i = 0; i < 4; ++i) {
        // The geometry's pattern starts at the crop origin while i counts from the sensor's
        // corner. Modulo 2, adding the origin equals subtracting it, so this finds the crop cell
        // with the same parity. With the default pattern, top 0 and left 1, levels {10, 20, 30,
        // 40} come out as {10, 20, 40, 30}.
        const std::uint32_t pr = (i / 2 + g.top) % 2;
        const std::uint32_t pc = (i % 2 + g.left) % 2;
        const std::uint8_t colour = cfa[pr * 2 + pc];
        if (colour == 0) {
            out[i] = levels[1];
        } else if (colour == 2) {
            out[i] = levels[3];
        } else {
            // Both greens share one colour code, so the other cell of the row decides which green
            // level applies.
            const bool red_row = cfa[pr * 2] == 0 || cfa[pr * 2 + 1] == 0;
            out[i] = red_row ? levels[0] : levels[2];
        }
    }
    return out;
}

std::expected<RawFrame, RawdecError> decode_raf(std::span<const std::uint8_t> file) {
    return decode_raf_with(file, geometry_table());
}

std::expected<RawFrame, RawdecError> decode_raf_with(std::span<const std::uint8_t> file,
                                                     std::span<const CameraGeometry> table) {
    // The table lookups below are keyed by make and model, so a file without them is refused
    // before its layout is read.
    auto names = read_raf_make_model(file);
    if (!names) return fail_not_here("a RAF without Make and Model");
    auto layout = read_raf_header(file);
    if (!layout) return std::unexpected(layout.error());
    const RafLayout& l = *layout;
    const auto pattern = read_raf_xtrans_pattern(file);
    // Side of the repeating pattern; black levels are later expected as n * n values, 36 or 4.
    const std::uint64_t n = pattern ? 6 : 2;
    const auto& [make, model] = *names;
    // An X-Trans file states its 6 x 6 pattern; where the geometry takes the pattern from the
    // file, its 2 x 2 is the 6 x 6 pattern's corner at the chosen crop's origin. A Bayer file may
    // state its 2 x 2 pattern in a CFAPattern tag.
    StatedFrame stated{read_raf_crop(file), std::nullopt};
    if (pattern) {
        // In rows of six, entries 0, 1, 6 and 7 are the top left 2 x 2.
        stated.cfa =
            std::array<std::uint8_t, 4>{(*pattern)[0], (*pattern)[1], (*pattern)[6], (*pattern)[7]};
    } else {
        stated.cfa = read_raf_bayer_pattern(file);
    }
    auto chosen = geometry_or_stated(table, make, model, l.width, l.height, stated);
    if (!chosen) return std::unexpected(chosen.error());
    if (pattern && chosen->cfa_from_file) {
        const auto& g6 = chosen->geometry;
        const auto at = [&](std::uint64_t r, std::uint64_t c) {
            // The modulo wraps the crop origin into the pattern: top 7, left 2 makes at(0, 0) read
            // row 1, column 2, which is entry 8.
            return (*pattern)[((g6.top + r) % 6) * 6 + (g6.left + c) % 6];
        };
        chosen->geometry.cfa = std::array<std::uint8_t, 4>{at(0, 0), at(0, 1), at(1, 0), at(1, 1)};
    }
    const CameraGeometry* g = &chosen->geometry;
    // An active area that does not fit the stored frame is the sign of a turned sensor. Widening
    // to 64 bits keeps the sums from wrapping.
    const bool upright = l.height >= std::uint64_t{g->top} + g->active_height &&
                         l.width >= std::uint64_t{g->left} + g->active_width;
    std::optional<coding::SuperCcdLayout> turned;
    if (!upright) {
        auto s = turned_layout(l, *g, pattern.has_value());
        if (!s) return std::unexpected(s.error());
        turned = std::move(*s);
    }
    const auto bits = static_cast<std::uint32_t>(l.bits);
    // Fallback is the full range of the stated depth, 16383 for 14 bits. read_raf_header yields
    // depths of 12 to 16 only, so the shift stays in range. The white level table comes first,
    // then the geometry's own value if it is not zero.
    std::uint32_t white = (1u << bits) - 1;
    bool white_in_tables = true;
    if (const auto w = find_white_level(make, model, bits)) {
        white = *w;
    } else if (g->white != 0) {
        white = g->white;
    } else {
        white_in_tables = false;
    }
    // The neutral below divides by red and blue, and a zero green would make two of its entries
    // zero, so all three must be present and nonzero.
    if (!l.white_balance || l.white_balance->size() < 3 || (*l.white_balance)[0] == 0 ||
        (*l.white_balance)[1] == 0 || (*l.white_balance)[2] == 0) {
        return fail_not_here("no stated white balance");
    }
    const double green = (*l.white_balance)[0];
    const double red = (*l.white_balance)[1];
    const double blue = (*l.white_balance)[2];
    std::vector<std::uint32_t> black = l.black_levels;
    // An earlier file keeps its levels by colour, not by position. Without a black record they are
    // four zeros, which still pass the count test below.
    if (n == 2 && l.earlier_layout) {
        const auto placed = black_by_bayer_colour(*g, l.earlier_black);
        black.assign(placed.begin(), placed.end());
    }
    if (black.size() != n * n) return fail_not_here("no stated black level");
    std::uint32_t orientation = 1;
    if (const auto exif = find_raf_exif(file)) {
        orientation = read_raf_orientation(*exif).value_or(1);
    }
    if (orientation < 1 || orientation > 8)
        return fail_not_here("an orientation tag outside 1 to 8");
    // Set after the range test, so this model's stated tag is overridden but must still be valid.
    if (model == "FinePixS2Pro") orientation = 6;
    const auto calibration = require_calibration(make, model);
    if (!calibration) return std::unexpected(calibration.error());

    RawFrame f;
    f.make = make;
    f.model = model;
    fill_maker_frame(f, **calibration, *g, *g->cfa);
    if (pattern && !turned) {
        const auto shifted = shifted_pattern_values<std::uint8_t>(
            [&](std::uint64_t r, std::uint64_t c) { return (*pattern)[r * 6 + c]; }, g->top,
            g->left, 6);
        // The frame's 2 x 2 pattern and the 6 x 6 one must agree at the crop origin. A pattern
        // taken from the file above agrees by construction; one from elsewhere can fail here.
        if (shifted[0] != (*g->cfa)[0] || shifted[1] != (*g->cfa)[1] ||
            shifted[6] != (*g->cfa)[2] || shifted[7] != (*g->cfa)[3]) {
            return fail_not_here("an X-Trans pattern off LibRaw's");
        }
        f.cfa_pattern = shifted;
        f.cfa_rows = 6;
        f.cfa_cols = 6;
        f.sources.cfa = ValueSource::File;
    }
    if (!white_in_tables) f.sources.white = ValueSource::Reader;
    note_stated_sources(f, *chosen);
    f.pieces = {{l.sample_offset, l.sample_bytes}};
    f.white_levels = {static_cast<double>(white)};
    // The file states gains in the order green, red, blue; the neutral is their inverse scaled to
    // green. Values 302, 604, 453 give 0.5, 1.0 and about 0.667.
    f.as_shot_neutral = std::vector<double>{green / red, 1.0, green / blue};
    f.stated_white = std::array<float, 4>{static_cast<float>(red), static_cast<float>(green),
                                          static_cast<float>(blue), static_cast<float>(green)};
    f.compression = 1;
    f.orientation = static_cast<std::uint16_t>(orientation);
    f.format = RawFormat::Raf;
    if (turned) {
        // turned_layout has checked that this sum equals the active width, so the frame below
        // matches the geometry. It is taken before the layout is moved into the coding.
        const std::uint64_t side = turned->diagonal_width + turned->diagonal_height;
        const auto& e = l.earlier_black;
        // Record order is green on red rows, red, green on blue rows, blue; the list here runs
        // green on blue rows, blue, red, green on red rows.
        f.black_levels = l.earlier_layout ? std::vector<double>{double(e[2]), double(e[3]),
                                                                double(e[1]), double(e[0])}
                                          : std::vector<double>(4, 0.0);
        f.piece_width = side;
        f.piece_height = side - 1;
        f.width = side;
        f.height = side - 1;
        f.active_area = {0, 0, side - 1, side};
        f.bits_per_sample = 16;
        f.coding = coding::SuperCcd{std::move(*turned)};
        return f;
    }
    // Moves the levels from sensor positions to crop positions: with n = 2, top 1 and left 0, {10,
    // 20, 40, 30} becomes {40, 30, 10, 20}. For the earlier layout this undoes the shift of
    // black_by_bayer_colour, so each level meets its colour in the geometry's pattern.
    const auto levels = shifted_pattern_values<double>(
        [&](std::uint64_t r, std::uint64_t c) { return static_cast<double>(black[r * n + c]); },
        g->top, g->left, n);
    f.black_levels = levels;
    f.black_rows = n;
    f.black_cols = n;
    f.piece_width = l.width;
    f.piece_height = l.height;
    f.width = l.width;
    f.height = l.height;
    // read_inner_tiff picks Plain only for 12-bit strips; other codings report 16 whatever depth
    // the file states.
    f.bits_per_sample = std::holds_alternative<coding::Plain>(l.coding) ? 12 : 16;
    f.coding = l.coding;
    return f;
}

}  // namespace tervix::rawdec
