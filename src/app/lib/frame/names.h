// Names built from values: the filters that make a text safe inside a file name, the letter-case
// swap, and the small fixed texts other code finds files and records again by (matte cache names,
// digests, recipe category folders, USB interface labels). Every function is pure and never fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app {

// ---- file-name filters ----
// Both work per character (Unicode scalar value; an ill-formed byte counts as one) and never
// change the length in characters: each refused character becomes one "_". Neither trims nor
// changes case.

// The strict filter of image keys and cache names: ASCII letters, digits, "-" and "_" kept.
std::string sanitize_identifier(std::string_view text);
// The lenient filter of names people type: letters and digits of every script (the Unicode
// Alphabetic and Numeric properties), space, "-", "_", "&", "(" and ")" kept.
std::string sanitize_file_name(std::string_view text);
// Preset and chart file stems: sanitize_file_name trimmed of white space, "Preset" when empty.
std::string sanitized_export_name(std::string_view name);
// Recipe and tone-profile file stems: the same, "Recipe" when empty.
std::string sanitized_recipe_name(std::string_view name);
// Exported file names: the nine characters < > : " / \ | ? * and the controls below U+0020
// become "_"; everything else (non-ASCII letters, U+007F) passes.
std::string safe_export_file_name(std::string_view name);

// ---- letter case ----

// Each character with the Unicode Lowercase property becomes its full upper-case mapping, every
// other character its full lower-case mapping, one character at a time (no context: a capital
// sigma becomes the medial form). "ß" becomes "SS", so the text can grow; ill-formed bytes pass.
std::string swap_letter_case(std::string_view text);
// Every character in its full upper-case mapping ("straße" becomes "STRASSE"); ill-formed bytes
// pass.
std::string full_upper_case(std::string_view text);

// ---- fixed texts ----

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_text(std::span<const std::uint8_t> bytes);
// A 64-bit value as 16 lower-case hexadecimal digits, zero-padded.
std::string hex16(std::uint64_t value);
// The full-resolution matte cache file of a matte key: the FNV-1a 64 hash of "fullres|" and the
// key's 16 hex digits, as 16 hex digits followed by ".png".
std::string fullres_matte_file_name(std::uint64_t matte_key);
// Where that file lies, relative to the application-data folder: "vision/smartmasks/{name}".
inline constexpr std::string_view kSmartMasksFolder = "vision/smartmasks";
// The folder names a recipe category files under: split at "/", each piece trimmed of Unicode
// white space, empty pieces, "." and ".." dropped (none left: the caller files under "Personal").
std::vector<std::string> recipe_category_segments(std::string_view category);
// An interface class as the camera scan lists it: "6 (still image / PTP)", "8 (mass storage /
// card)", or the number.
std::string usb_interface_label(std::uint8_t interface_class);
// The labels of a device's interface classes joined with ", ".
std::string usb_interface_labels(std::span<const std::uint8_t> classes);

}  // namespace tervix::app
