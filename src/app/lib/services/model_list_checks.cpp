#include "app/lib/services/model_list_checks.h"

#include <cstdint>
#include <string_view>

namespace tervix::app {

namespace {

bool is_u32_part(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFF'FFFFu) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

std::optional<std::string> valid_version_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view rest = trimmed(*text);
    int parts = 0;
    while (true) {
        const std::size_t dot = rest.find('.');
        if (!is_u32_part(rest.substr(0, dot))) return std::nullopt;
        ++parts;
        if (dot == std::string_view::npos) break;
        if (parts == 3) return std::nullopt;
        rest.remove_prefix(dot + 1);
    }
    if (parts < 2) return std::nullopt;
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
    if (text->find("..") != std::string::npos) return std::nullopt;
    return text;
}

}  // namespace tervix::app
