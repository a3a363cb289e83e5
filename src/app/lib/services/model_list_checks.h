// Checks of the entries of the downloaded model list: each turns a value from outside into
// itself when it is safe and well formed, and into nothing otherwise (the entry is then
// rejected). A file name that passes can only name a file directly inside the model's folder.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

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

// The strings among `values` that begin with "https://" (exactly so), in order; everything else
// is passed over.
std::vector<std::string> collect_https_urls(std::span<const json::JsonValue> values);
// The (file name, SHA-256 text) pins of an entry's "files" list: each value an array of exactly
// two strings. The first that is not refuses the entry, "the model list's entry for {key} is not
// usable: {reason}" with the reason "files", "file name" or "file hash".
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_model_file_pins(
    std::string_view model_key, std::span<const json::JsonValue> files);
// The refusal of a model-list entry for `reason`.
std::string unusable_entry_text(std::string_view model_key, std::string_view reason);

}  // namespace tervix::app
