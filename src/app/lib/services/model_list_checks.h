// Checks of the entries of the downloaded model list: each turns a value from outside into
// itself when it is safe and well formed, and into nothing otherwise (the entry is then
// rejected). A file name that passes can only name a file directly inside the model's folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervix::app {

// The text when, after trimming white space, it reads as two or three "."-separated parts, each
// an unsigned 32-bit decimal number (an optional leading "+"; a missing third part counts as 0).
std::optional<std::string> valid_version_text(const std::optional<std::string>& text);
// (major, minor, patch) of a version text of that form, or nothing.
std::optional<std::array<std::uint32_t, 3>> version_triple(std::string_view text);
// The text when it is exactly 64 characters, each a decimal digit or a letter a to f in either
// case.
std::optional<std::string> is_sha256_hex(const std::optional<std::string>& text);
// The text when it is not empty and holds no "/", no backslash, no ":" and no "..".
std::optional<std::string> is_plain_file_name(const std::optional<std::string>& text);
// A name an extra download may be saved under: only letters, digits, ".", "_" and "-", no leading
// dot, and not one of the names the installer itself writes ("installed.json", "archive.zip").
bool is_extra_file_name(std::string_view name);

}  // namespace tervix::app
