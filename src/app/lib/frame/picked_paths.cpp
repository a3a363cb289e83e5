#include "app/lib/frame/picked_paths.h"

#include <cctype>
#include <optional>
#include <system_error>

namespace tervix::app {

namespace {

std::optional<std::string_view> url_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':') return text.substr(0, i);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-escapes decoded; none for a NUL byte, which no path can hold.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                c = static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> picked_path_to_file_path(
    std::string_view picked) {
    const auto scheme = picked.starts_with('/') ? std::nullopt : url_scheme(picked);
    if (!scheme) return std::filesystem::path(std::string(picked));
    const auto refused = [&] {
        return std::unexpected("the chosen file is not a local path: " + std::string(picked));
    };
    std::string_view rest = picked.substr(scheme->size() + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (!rest.starts_with('/')) return refused();  // not hierarchical ("mailto:...")
    std::string_view host;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        host = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
        if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
            host.remove_prefix(at + 1);
        }
    }
    auto path = percent_decoded(rest);
    if (!path) return refused();
    if (host.empty() || equals_ignoring_case(host, "localhost"))
        return std::filesystem::path(*path);
    if (equals_ignoring_case(*scheme, "file")) {
        return std::filesystem::path("//" + std::string(host) + *path);
    }
    return refused();
}

std::optional<PathInFolder> canonical_path_inside(const std::filesystem::path& folder,
                                                  const std::filesystem::path& path) {
    std::error_code ec;
    PathInFolder resolved{std::filesystem::canonical(folder, ec), {}};
    if (ec) return std::nullopt;
    resolved.file = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    auto inner = resolved.file.begin();
    for (const auto& part : resolved.folder) {
        if (inner == resolved.file.end() || *inner != part) return std::nullopt;
        ++inner;
    }
    if (inner == resolved.file.end()) return std::nullopt;
    return resolved;
}

}  // namespace tervix::app
