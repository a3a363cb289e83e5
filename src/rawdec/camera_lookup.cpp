/*
 * Answers camera queries by scanning the built-in tables from the front, so the first matching row
 * wins and row order matters. Geometry, level and four-colour queries compare names exactly, while
 * calibration queries go through the more tolerant matching of find_calibration_in. Calibrations
 * and four-colour rows come back as pointers into the tables, but a geometry comes back as a copy,
 * because a size-free row has to be resolved against the frame first. The require forms turn a
 * miss into a refusal that a reader can pass straight on. No lookup here changes any state.
 */
#include <algorithm>

#include "rawdec/camera_tables.h"

namespace tervix::rawdec {
namespace {

template <class Row>
bool same_camera(const Row& row, std::string_view make, std::string_view model) {
    return row.make == make && row.model == model;
}

// One dimension of a size-free row against the frame: the fixed active size when it fits, else
// the frame less the margin and the cut; none when nothing remains.
std::optional<std::uint32_t> resolve_active(std::uint32_t frame, std::uint32_t margin,
                                            std::uint32_t fixed, std::uint32_t cut) {
    // The sum is taken in 64 bits so that a large margin and size cannot wrap and seem to fit. For
    // a frame of 5000 and a margin of 100, a fixed size of 4900 just fits and 4901 does not; with
    // no fixed size and a cut of 60, 4840 remain.
    const std::uint64_t used = std::uint64_t{margin} + (fixed > 0 ? fixed : cut);
    if (fixed > 0) return used <= frame ? std::optional(fixed) : std::nullopt;
    // Equality is refused too, since it would leave an empty active area; the test also keeps the
    // subtraction below from wrapping.
    if (used >= frame) return std::nullopt;
    return static_cast<std::uint32_t>(frame - used);
}

}  // namespace

const CameraCalibration* find_calibration_main(std::string_view make, std::string_view model) {
    return find_calibration_main_in(main_calibration_table(), make, model);
}

const CameraCalibration* find_calibration(std::string_view make, std::string_view model) {
    // Any row of the main table ends the search, even a partial one without matrices, so the
    // supplementary table cannot complete a main row.
    if (const auto* row = find_calibration_main(make, model)) return row;
    return find_calibration_in(supplementary_calibration_table(), make, model);
}

// One matrix is enough to make a partial row usable, so a row with only ColorMatrix1 passes.
bool lacks_calibration(const CameraCalibration& row) {
    return row.partial && !row.color_matrix1 && !row.color_matrix2 && !row.forward_matrix1 &&
           !row.forward_matrix2;
}

std::expected<const CameraCalibration*, RawdecError> require_calibration(std::string_view make,
                                                                         std::string_view model) {
    const auto* row = find_calibration(make, model);
    if (row != nullptr && !lacks_calibration(*row)) return row;
    return std::unexpected(RawdecError::not_here("a camera without calibrations"));
}

std::optional<CameraGeometry> find_geometry_in(std::span<const CameraGeometry> table,
                                               std::string_view make, std::string_view model,
                                               std::uint32_t raw_width, std::uint32_t raw_height) {
    // The sized rows get a full pass of their own, so an exact size wins even when a size-free row
    // of the same camera stands earlier in the table.
    for (const CameraGeometry& row : table) {
        // The test for a width above 0 keeps a 0 x 0 query from matching a size-free row here,
        // which would return it unresolved.
        if (same_camera(row, make, model) && row.raw_width == raw_width &&
            row.raw_height == raw_height && row.raw_width > 0) {
            return row;
        }
    }
    for (const CameraGeometry& row : table) {
        if (!same_camera(row, make, model) || row.raw_width != 0 || row.raw_height != 0) continue;
        const auto width = resolve_active(raw_width, row.left, row.active_width, row.cut_right);
        const auto height = resolve_active(raw_height, row.top, row.active_height, row.cut_bottom);
        // A size-free row that does not fit is passed over rather than ending the search, so a
        // later row of the same camera can still match.
        if (!width || !height) continue;
        // Only the raw and active sizes change in the copy; the margins, pattern, white level and
        // cuts stay as the row gives them.
        CameraGeometry resolved = row;
        resolved.raw_width = raw_width;
        resolved.raw_height = raw_height;
        resolved.active_width = *width;
        resolved.active_height = *height;
        return resolved;
    }
    return std::nullopt;
}

std::optional<CameraGeometry> find_geometry(std::string_view make, std::string_view model,
                                            std::uint32_t raw_width, std::uint32_t raw_height) {
    return find_geometry_in(geometry_table(), make, model, raw_width, raw_height);
}

std::optional<CameraGeometry> find_alt_geometry(std::string_view make, std::string_view model,
                                                std::uint32_t raw_width, std::uint32_t raw_height) {
    return find_geometry_in(alt_geometry_table(), make, model, raw_width, raw_height);
}

std::expected<CameraGeometry, RawdecError> require_geometry(std::string_view make,
                                                            std::string_view model,
                                                            std::uint32_t raw_width,
                                                            std::uint32_t raw_height,
                                                            std::span<const CameraGeometry> table) {
    if (auto row = find_geometry_in(table, make, model, raw_width, raw_height)) return *row;
    return std::unexpected(RawdecError::not_here("a camera and frame size without geometry"));
}

std::optional<std::array<std::uint32_t, 4>> find_black_levels_in(
    std::span<const CameraBlackLevels> table, std::string_view make, std::string_view model) {
    for (const CameraBlackLevels& row : table) {
        if (same_camera(row, make, model)) return row.levels;
    }
    return std::nullopt;
}

std::optional<std::array<std::uint32_t, 4>> find_black_levels(std::string_view make,
                                                              std::string_view model) {
    return find_black_levels_in(black_level_table(), make, model);
}

// With the pattern 1, 0, 2, 1 and the levels 10, 11, 12, 13 the result is 11, 10, 13, 12: the
// first green shares its row with red and takes 11, the second shares its row with blue and takes
// 12.
std::optional<std::array<double, 4>> cfa_black_levels(const CameraGeometry& geometry,
                                                      const std::array<double, 4>& levels) {
    if (!geometry.cfa) return std::nullopt;
    const auto& cfa = *geometry.cfa;
    std::array<double, 4> out{};
    for (std::size_t p = 0; p < 4; ++p) {
        const std::size_t row = p / 2;
        switch (cfa[p]) {
            case 0:
                out[p] = levels[0];
                break;
            case 2:
                out[p] = levels[3];
                break;
            // Every code other than 0 and 2 is treated as green, and the two cells of its pattern
            // row decide which green level it takes.
            default:
                out[p] = (cfa[2 * row] == 0 || cfa[2 * row + 1] == 0) ? levels[1] : levels[2];
                break;
        }
    }
    return out;
}

std::optional<std::uint32_t> find_white_level(std::string_view make, std::string_view model,
                                              std::uint32_t bits) {
    // The bit depth is part of the key, so a camera listed only for another depth yields none
    // rather than a level on the wrong scale.
    for (const CameraWhiteLevel& row : white_level_table()) {
        if (same_camera(row, make, model) && row.bits == bits) return row.white;
    }
    return std::nullopt;
}

const FourColorGeometry* find_four_color_geometry_in(std::span<const FourColorGeometry> table,
                                                     std::string_view make, std::string_view model,
                                                     std::uint32_t raw_width,
                                                     std::uint32_t raw_height) {
    for (const FourColorGeometry& row : table) {
        if (same_camera(row, make, model) && row.raw_width == raw_width &&
            row.raw_height == raw_height) {
            return &row;
        }
    }
    return nullptr;
}

const FourColorGeometry* find_four_color_geometry(std::string_view make, std::string_view model,
                                                  std::uint32_t raw_width,
                                                  std::uint32_t raw_height) {
    return find_four_color_geometry_in(four_color_geometry_table(), make, model, raw_width,
                                       raw_height);
}

const FourColorCalibration* find_four_color_calibration(std::string_view make,
                                                        std::string_view model) {
    for (const FourColorCalibration& row : four_color_calibration_table()) {
        if (same_camera(row, make, model)) return &row;
    }
    return nullptr;
}

const HeaderlessSize* find_headerless_size(std::uint64_t file_size) {
    const auto table = headerless_size_table();
    const auto it = std::find_if(table.begin(), table.end(), [&](const HeaderlessSize& row) {
        return row.file_size == file_size;
    });
    // The pointer leads to the row in the table's storage, not into the local span, so it stays
    // usable after the return.
    return it == table.end() ? nullptr : &*it;
}

}  // namespace tervix::rawdec
