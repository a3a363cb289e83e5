#include "io/metadata/export_metadata.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace tervix::io {
namespace {

template <class T>
void take_if_absent(std::optional<T>& into, std::optional<T>& from) {
    if (!into && from) into = std::move(from);
}

double ratio(std::int64_t num, std::int64_t den) {
    return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
}

// Half away from zero, saturating to the signed 64-bit range (NaN gives 0).
std::int64_t round_away_saturating(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace

bool ExportMetadata::is_empty() const {
    return !rendered && !raw_file_name && !make && !model && !lens_model && !date_time && !iso &&
           !f_number && !exposure_time && !focal_length && !focal_length_35mm && !exposure_bias &&
           !orientation && !pixel_width && !pixel_height && !sensor_borders && !artist &&
           !copyright;
}

void ExportMetadata::fill_missing_from(ExportMetadata other) {
    take_if_absent(make, other.make);
    take_if_absent(model, other.model);
    take_if_absent(lens_model, other.lens_model);
    take_if_absent(date_time, other.date_time);
    take_if_absent(iso, other.iso);
    take_if_absent(f_number, other.f_number);
    take_if_absent(exposure_time, other.exposure_time);
    take_if_absent(focal_length, other.focal_length);
    take_if_absent(focal_length_35mm, other.focal_length_35mm);
    take_if_absent(exposure_bias, other.exposure_bias);
    take_if_absent(orientation, other.orientation);
    take_if_absent(pixel_width, other.pixel_width);
    take_if_absent(pixel_height, other.pixel_height);
    take_if_absent(artist, other.artist);
    take_if_absent(copyright, other.copyright);
}

void merge_missing_metadata(ExportMetadata& into, ExportMetadata from) {
    into.fill_missing_from(std::move(from));
}

std::optional<std::string> camera_name(const ExportMetadata& meta) {
    if (!meta.make && !meta.model) return std::nullopt;
    if (!meta.make) return std::string(base::trim_white_space(*meta.model));
    if (!meta.model) return std::string(base::trim_white_space(*meta.make));
    const std::string_view make = base::trim_white_space(*meta.make);
    const std::string_view model = base::trim_white_space(*meta.model);
    // First run of non-white-space characters of the make: cut at the first white space.
    std::string_view word = make;
    for (std::size_t i = 0; i < make.size(); ++i) {
        if (base::trim_white_space(make.substr(i)).size() != make.size() - i) {
            word = make.substr(0, i);
            break;
        }
    }
    if (word.empty()) word = make;
    if (base::ascii_lower(model).starts_with(base::ascii_lower(word))) return std::string(model);
    return fmt::format("{} {}", make, model);
}

std::string format_exposure_bias(std::int64_t num, std::int64_t den) {
    const double v = ratio(num, den);
    if (std::fabs(v) < 0.005) return "0 EV";
    return fmt::format("{:+.1f} EV", v);
}

std::string format_focal_length(std::int64_t num, std::int64_t den) {
    const double v = ratio(num, den);
    if (!(v > 0.0)) return {};
    return fmt::format("{} mm", round_away_saturating(v));
}

std::string format_shutter(std::int64_t num, std::int64_t den) {
    const double t = ratio(num, den);
    if (!(t > 0.0)) return {};
    if (t < 1.0) return fmt::format("1/{}", round_away_saturating(1.0 / t));
    const double n = std::round(t);
    if (std::fabs(t - n) <= 0.05) return fmt::format("{}s", round_away_saturating(n));
    return fmt::format("{:.1f}s", t);
}

std::string format_aperture(std::int64_t num, std::int64_t den) {
    const double t = ratio(num, den);
    if (!(t > 0.0)) return {};
    if (round_away_saturating(10.0 * t) % 10 == 0)
        return fmt::format("f/{}", round_away_saturating(t));
    return fmt::format("f/{:.1f}", t);
}

}  // namespace tervix::io
