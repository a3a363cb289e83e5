// Names and format choices of an export: the extension a written file gets, the encoder code it
// selects, what the extension can carry (alpha, layers), the free numbered name beside a taken
// one, whether two paths name one file, the save dialog's default name and filter, and whether a
// graph's export needs its alpha port or its export layers. Pure functions of their arguments
// and the file system's answers; none fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/graph/ui_graph.h"

namespace tervix::app {

// ---- encoder codes ----

inline constexpr std::uint8_t kFormatJpeg = 0;
inline constexpr std::uint8_t kFormatPng8 = 1;
inline constexpr std::uint8_t kFormatPng16 = 2;
inline constexpr std::uint8_t kFormatWebp = 3;
inline constexpr std::uint8_t kFormatTiff16 = 4;
inline constexpr std::uint8_t kFormatDng = 5;
// A 32-bit float output (OpenEXR, or TIFF with float samples): never streamed.
inline constexpr std::uint8_t kFormatFloat = 255;

// ---- extensions ----

// The extension a format text gives when the path carries none: "png"/"png16" png, "dng",
// "exr", "tiff"/"tiff32" tif, "webp"; anything else (exact, case-sensitive) jpg.
std::string_view format_extension(std::string_view format);
// The path's own extension (after the last dot of its file name; a name that is only a leading
// dot has none) with A-Z lower-cased, when it is valid UTF-8; else format_extension(format). A
// name ending in a dot gives the empty text.
std::string export_file_extension(const std::filesystem::path& path, std::string_view format);
// The encoder code of an extension, refined by the format ("png16", "tiff32").
std::uint8_t format_code_for_extension(std::string_view extension, std::string_view format);

// What an extension (lower case, compared exactly) can carry.
struct ExtensionCaps {
    bool alpha = false;   // png, tif, tiff, exr
    bool layers = false;  // tif, tiff, exr
};
ExtensionCaps extension_capabilities(std::string_view extension);

// ---- names ----

// The first "<stem>-<n><.ext>" beside the path, n from 2, whose status cannot be read; the stem
// is "export" when the path has none. Never the plain name.
std::filesystem::path numbered_export_path(const std::filesystem::path& path);
// True when both paths name one file: their canonical forms when both resolve, else the two
// paths component by component (single-dot components ignored, case kept).
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The save dialog's default file name: the stem of the listed photograph's path (none: the image
// key), a dot and the extension of the format.
std::string export_default_name(const std::optional<std::string>& listed_path,
                                std::string_view image_id, std::string_view format);
// The dialog filter's name: the format's extension in upper case ("JPG", "TIF").
std::string export_filter_name(std::string_view format);

// ---- graph questions ----

// Whether an export to an extension with these capabilities needs its Output node's wired alpha
// port or an enabled export layer.
bool export_uses_alpha_or_layers(const UiGraphWire& graph, bool carries_alpha, bool carries_layers);
// The text of a part of the export road that comes with a later step: "<what> is not built yet".
std::string export_not_built_text(std::string_view what);

}  // namespace tervix::app
