#include "app/lib/export/export_naming.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/text.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Format text to the extension a path without one gets; unlisted formats give "jpg".
struct FormatExtension {
    std::string_view format;
    std::string_view extension;
};
constexpr FormatExtension kFormatExtensions[] = {
    {"png", "png"},  {"png16", "png"},  {"dng", "dng"},   {"exr", "exr"},
    {"tiff", "tif"}, {"tiff32", "tif"}, {"webp", "webp"},
};
constexpr std::string_view kDefaultExtension = "jpg";

// Extension to its encoder code; `refined` is the code when the format is `refining_format`.
struct ExtensionCode {
    std::string_view extension;
    std::uint8_t code;
    std::string_view refining_format;
    std::uint8_t refined;
};
constexpr ExtensionCode kExtensionCodes[] = {
    {"png", kFormatPng8, "png16", kFormatPng16},
    {"tif", kFormatTiff16, "tiff32", kFormatFloat},
    {"tiff", kFormatTiff16, "tiff32", kFormatFloat},
    {"webp", kFormatWebp, "", kFormatWebp},
    {"dng", kFormatDng, "", kFormatDng},
    {"exr", kFormatFloat, "", kFormatFloat},
};

struct ExtensionCapsRow {
    std::string_view extension;
    ExtensionCaps caps;
};
constexpr ExtensionCapsRow kExtensionCaps[] = {
    {"png", {true, false}},
    {"tif", {true, true}},
    {"tiff", {true, true}},
    {"exr", {true, true}},
};

constexpr std::string_view kNamingOutputType = "tervix.output";
constexpr std::string_view kNamingExportLayerType = "tervix.export_layer";
constexpr std::string_view kNumberedStemFallback = "export";

// The file name's extension bytes; none without a dot, or for a name that is only a leading dot
// followed by the rest.
std::optional<std::string> path_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Components with "." dropped, for comparing two spellings of a path that may not exist.
std::vector<std::string> path_components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        if (part == ".") continue;
        out.push_back(part.string());
    }
    return out;
}

}  // namespace

std::string_view format_extension(std::string_view format) {
    for (const auto& row : kFormatExtensions) {
        if (row.format == format) return row.extension;
    }
    return kDefaultExtension;
}

std::string export_file_extension(const fs::path& path, std::string_view format) {
    if (auto own = path_extension(path); own && base::is_valid_utf8(*own)) {
        return base::ascii_lower(*own);
    }
    return std::string(format_extension(format));
}

std::uint8_t format_code_for_extension(std::string_view extension, std::string_view format) {
    for (const auto& row : kExtensionCodes) {
        if (row.extension != extension) continue;
        return !row.refining_format.empty() && row.refining_format == format ? row.refined
                                                                             : row.code;
    }
    return kFormatJpeg;
}

ExtensionCaps extension_capabilities(std::string_view extension) {
    for (const auto& row : kExtensionCaps) {
        if (row.extension == extension) return row.caps;
    }
    return {};
}

fs::path numbered_export_path(const fs::path& path) {
    const fs::path folder = path.parent_path();
    std::string stem = path.stem().string();
    if (path.filename().empty() || stem.empty()) stem = std::string(kNumberedStemFallback);
    const auto extension = path_extension(path);
    const std::string suffix = extension ? "." + *extension : std::string();
    for (std::uint32_t n = 2;; ++n) {
        fs::path candidate = folder / fmt::format("{}-{}{}", stem, n, suffix);
        std::error_code ec;
        (void)fs::symlink_status(candidate, ec);
        if (ec) return candidate;
        if (n == UINT32_MAX) return candidate;
    }
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    std::error_code ea;
    std::error_code eb;
    const fs::path ca = fs::canonical(a, ea);
    const fs::path cb = fs::canonical(b, eb);
    if (!ea && !eb) return path_components(ca) == path_components(cb);
    return path_components(a) == path_components(b);
}

std::string export_default_name(const std::optional<std::string>& listed_path,
                                std::string_view image_id, std::string_view format) {
    std::string name;
    if (listed_path) {
        const fs::path path(*listed_path);
        const std::string file = path.filename().string();
        const auto dot = file.rfind('.');
        name = base::utf8_lossy(dot == std::string::npos || dot == 0 ? file : file.substr(0, dot));
    }
    if (name.empty()) name = std::string(image_id);
    return name + "." + std::string(format_extension(format));
}

std::string export_filter_name(std::string_view format) {
    std::string name(format_extension(format));
    std::ranges::transform(name, name.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return name;
}

bool export_uses_alpha_or_layers(const UiGraphWire& graph, bool carries_alpha,
                                 bool carries_layers) {
    if (graph.nodes.empty()) return false;
    const auto output = std::ranges::find(graph.nodes, kNamingOutputType, &UiNode::type);
    if (output != graph.nodes.end()) {
        const bool alpha_wired = std::ranges::any_of(graph.connections, [&](const auto& wire) {
            return wire.to_node() == output->id && wire.to_port() == "alpha";
        });
        if (!carries_layers || (alpha_wired && carries_alpha)) return alpha_wired && carries_alpha;
    } else if (!carries_layers) {
        return false;
    }
    return std::ranges::any_of(graph.nodes, [](const UiNode& node) {
        return node.type == kNamingExportLayerType && node.enabled;
    });
}

std::string export_not_built_text(std::string_view what) {
    return fmt::format("{} is not built yet", what);
}

}  // namespace tervix::app
