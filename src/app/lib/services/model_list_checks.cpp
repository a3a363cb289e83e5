/*
 * Tests single values of the model list: versions, hashes, file names, addresses and file pins.
 * The functions keep no state and need no order between them; the version check accepts exactly
 * what the version parser can read. Reading the pins settles only their shape, not what the name
 * and hash texts hold.
 */
#include "app/lib/services/model_list_checks.h"

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

namespace tervix::app {

namespace {

// The limit is tested after every digit, so the 64-bit value cannot overflow however long the text
// is: 4294967295 passes and 4294967296 does not. A lone "+" leaves an empty part and is refused;
// leading zeros are accepted.
std::optional<std::uint32_t> u32_part(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFF'FFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The result is a view into the caller's text, valid only as long as that text is; a text of
// blanks alone gives an empty view.
std::string_view blank_trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

// " 1.2 " gives {1, 2, 0}: the array starts as zeros, so a third part that is not given stays 0.
std::optional<std::array<std::uint32_t, 3>> version_triple(std::string_view text) {
    std::string_view rest = blank_trimmed(text);
    std::array<std::uint32_t, 3> triple{};
    std::size_t parts = 0;
    while (true) {
        const std::size_t dot = rest.find('.');
        const auto part = u32_part(rest.substr(0, dot));
        if (!part) return std::nullopt;
        triple[parts++] = *part;
        if (dot == std::string_view::npos) break;
        if (parts == 3) return std::nullopt;
        rest.remove_prefix(dot + 1);
    }
    // A single number such as "7" is not a version.
    if (parts < 2) return std::nullopt;
    return triple;
}

// The text comes back as it was given, with the blanks that the parser skipped.
std::optional<std::string> valid_version_text(const std::optional<std::string>& text) {
    if (!text || !version_triple(*text)) return std::nullopt;
    return text;
}

std::optional<std::string> is_sha256_hex(const std::optional<std::string>& text) {
    if (!text || text->size() != 64) return std::nullopt;
    for (const char c : *text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return std::nullopt;
    }
    return text;
}

std::optional<std::string> is_plain_file_name(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    if (text->find_first_of("/\\:") != std::string::npos) return std::nullopt;
    // Refuses two dots in a row anywhere, so "a..b" fails as well.
    if (text->find("..") != std::string::npos) return std::nullopt;
    return text;
}

bool is_extra_file_name(std::string_view name) {
    // The empty test must stay first, since front() needs at least one character.
    if (name.empty() || name.front() == '.') return false;
    if (name == "installed.json" || name == "archive.zip") return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

// An empty result means that no usable address was given; whether that is an error is left to the
// caller.
std::vector<std::string> collect_https_urls(std::span<const json::JsonValue> values) {
    std::vector<std::string> urls;
    for (const json::JsonValue& value : values) {
        const std::string* text = value.if_string();
        if (text != nullptr && text->starts_with("https://")) urls.push_back(*text);
    }
    return urls;
}

std::string unusable_entry_text(std::string_view model_key, std::string_view reason) {
    return fmt::format("the model list's entry for {} is not usable: {}", model_key, reason);
}

// One bad value drops the pins already read: [["a", "h"], ["b"]] answers the "files" refusal, not
// a list of one. Order and repeated names are kept.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_model_file_pins(
    std::string_view model_key, std::span<const json::JsonValue> files) {
    std::vector<std::pair<std::string, std::string>> pins;
    for (const json::JsonValue& value : files) {
        const json::JsonValue::Array* pair = value.if_array();
        if (pair == nullptr || pair->size() != 2) {
            return std::unexpected(unusable_entry_text(model_key, "files"));
        }
        const std::string* name = (*pair)[0].if_string();
        if (name == nullptr) return std::unexpected(unusable_entry_text(model_key, "file name"));
        const std::string* hash = (*pair)[1].if_string();
        if (hash == nullptr) return std::unexpected(unusable_entry_text(model_key, "file hash"));
        pins.emplace_back(*name, *hash);
    }
    return pins;
}

}  // namespace tervix::app
