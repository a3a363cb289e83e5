// Camera-name matching of the calibration tables. Kept free of the generated tables so that the
// table generator checks its rows with the same normalisation the lookups use.
#include "base/text.h"
#include "rawdec/camera_tables.h"

namespace tervix::rawdec {
namespace {

// Byte length of the character at i (an ill-formed byte counts as one non-space character).
std::size_t char_length(std::string_view text, std::size_t i) {
    const std::size_t n = base::utf8_sequence_length(text, i);
    return n == 0 ? 1 : n;
}

bool is_space_at(std::string_view text, std::size_t i, std::size_t n) {
    return base::trim_white_space(text.substr(i, n)).empty();
}

}  // namespace

std::string normalize_camera_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = char_length(text, i);
        if (is_space_at(text, i, n)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return base::ascii_lower(out);
}

const CameraCalibration* find_calibration_in(std::span<const CameraCalibration> table,
                                             std::string_view make, std::string_view model) {
    for (const CameraCalibration& row : table) {
        if (row.make == make && row.model == model) return &row;
    }
    const std::string query_make = normalize_camera_name(make);
    const std::string query_model = normalize_camera_name(model);
    for (const CameraCalibration& row : table) {
        // The model is normalised only for rows whose make matched.
        if (normalize_camera_name(row.make) == query_make &&
            normalize_camera_name(row.model) == query_model) {
            return &row;
        }
    }
    return nullptr;
}

const CameraCalibration* find_calibration_main_in(std::span<const CameraCalibration> main,
                                                  std::string_view make, std::string_view model) {
    if (const auto* row = find_calibration_in(main, make, model)) return row;
    if (model.size() > make.size() && model.starts_with(make) && model[make.size()] == ' ') {
        if (const auto* row = find_calibration_in(main, make, model.substr(make.size() + 1))) {
            return row;
        }
    }
    if (make == kAliasMake) {
        for (const CalibrationAlias& alias : kCalibrationAliases) {
            if (model == alias.model) return find_calibration_in(main, make, alias.same_as);
        }
    }
    return nullptr;
}

}  // namespace tervix::rawdec
