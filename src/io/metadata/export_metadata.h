#pragma once
// The camera facts a photograph carries from its source file into the outputs the program
// writes, with the display texts built from them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tervix::io {

// A TIFF rational widened to signed 64-bit parts (RATIONAL parts zero-extended, SRATIONAL
// parts sign-extended). The denominator may be 0.
struct Rational {
    std::int64_t num = 0;
    std::int64_t den = 0;
    bool operator==(const Rational&) const = default;
};

// Camera metadata read from EXIF/TIFF directories. Every field but `rendered` is optional; texts
// are UTF-8, trimmed, and never empty when present.
struct ExportMetadata {
    bool rendered = false;  // an output this program rendered (Software or XMP marker)
    std::optional<std::string> raw_file_name;  // DNG OriginalRawFileName
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> lens_model;
    std::optional<std::string> date_time;  // "YYYY:MM:DD HH:MM:SS"
    std::optional<std::uint32_t> iso;
    std::optional<Rational> f_number;
    std::optional<Rational> exposure_time;  // seconds
    std::optional<Rational> focal_length;   // millimetres
    std::optional<std::uint32_t> focal_length_35mm;
    std::optional<Rational> exposure_bias;     // EV, signed
    std::optional<std::uint16_t> orientation;  // EXIF code 1..8
    std::optional<std::uint32_t> pixel_width;
    std::optional<std::uint32_t> pixel_height;
    std::optional<std::array<std::uint32_t, 4>> sensor_borders;  // top, left, bottom, right
    std::optional<std::string> artist;
    std::optional<std::string> copyright;

    // True when every optional field is absent and `rendered` is false.
    bool is_empty() const;
    // Copies each camera field of `other` that this record lacks; raw_file_name, sensor_borders
    // and rendered of `other` are never taken.
    void fill_missing_from(ExportMetadata other);

    bool operator==(const ExportMetadata&) const = default;
};

// The same merge as ExportMetadata::fill_missing_from, as a free function.
void merge_missing_metadata(ExportMetadata& into, ExportMetadata from);

// --- Display texts -----------------------------------------------------------------------------

// "Canon EOS R5" from make "Canon" and model "Canon EOS R5"; "SONY ILCE-7M3" from "SONY" and
// "ILCE-7M3"; none when both are absent.
std::optional<std::string> camera_name(const ExportMetadata& meta);
// "0 EV" below 0.005 in size, else a signed one-decimal value: "+0.7 EV", "-1.3 EV".
std::string format_exposure_bias(std::int64_t num, std::int64_t den);
// "35 mm"; empty when the value is not above 0.
std::string format_focal_length(std::int64_t num, std::int64_t den);
// "1/250", "2s", "1.1s"; empty when not positive.
std::string format_shutter(std::int64_t num, std::int64_t den);
// "f/2.8", "f/4"; empty when not positive.
std::string format_aperture(std::int64_t num, std::int64_t den);

}  // namespace tervix::io
