// OpenEXR pass discovery over part headers.
#include "io/exr/exr_passes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "io/exr/exr_source.h"

namespace tervix::io {

namespace {

constexpr std::uint32_t kExrMagic = 20000630;
// Layer words that name the beauty, tried in this order (rule 2 of the beauty search).
constexpr std::array<std::string_view, 4> kBeautyWords = {"Combined", "beauty", "rgba", "rgb"};
// Layer texts whose channels never count as scalar passes (motion and disparity data).
constexpr std::array<std::string_view, 5> kVectorLayerWords = {"disparity", "forward", "backward",
                                                               "motion", "vector"};

ImageIoError exr_pass_detail(std::string text) {
    return ImageIoError::unsupported_detail(std::move(text));
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && base::ascii_lower(a) == base::ascii_lower(b);
}

// The qualified form of a name under a label: the label, "." and the name, unless the name already
// begins with them.
std::string qualify(const std::string& label, const std::string& name) {
    // Label part0 and name Z give part0.Z; label diffuse and name diffuse.R stay diffuse.R, so a
    // file that already repeats the part name in its channels does not get it twice.
    const std::string prefix = label + ".";
    return name.starts_with(prefix) ? name : prefix + name;
}

// A Cryptomatte rank layer: a layer name followed by exactly two ASCII digits.
bool is_rank_layer(std::string_view layer, const std::vector<CryptomatteLayer>& cryptomattes) {
    for (const CryptomatteLayer& c : cryptomattes) {
        // CryptoObject00 is a rank layer of CryptoObject, CryptoObject0 is not. The size test runs
        // first and guarantees the two characters that are indexed; the casts are there because
        // isdigit is undefined for negative char values.
        if (layer.size() == c.name.size() + 2 && layer.starts_with(c.name) &&
            std::isdigit(static_cast<unsigned char>(layer[layer.size() - 2])) &&
            std::isdigit(static_cast<unsigned char>(layer[layer.size() - 1])))
            return true;
    }
    return false;
}

// Subsampled (luminance/chroma) channels are refused. A data window reaching past the display
// window is no refusal: renderers write overscan beyond the frame, and the decode keeps what
// falls inside the display window.
std::expected<void, ImageIoError> refuse_unsupported_parts(std::span<const ExrPartHeader> headers,
                                                           std::span<const std::uint32_t> flat) {
    for (const std::uint32_t p : flat) {
        for (const ExrHeaderChannel& c : headers[p].channels) {
            if (c.x_sampling != 1 || c.y_sampling != 1)
                return std::unexpected(exr_pass_detail(fmt::format(
                    "OpenEXR subsampled channel {} (luminance/chroma) is not supported", c.name)));
        }
    }
    return {};
}

// Tries plain R, G, B first, then the named layers, then other layers with a full R, G, B set, and
// last a plain Y. Word order beats file order: with layers rgb and Combined, Combined is taken
// even when rgb comes first. With two or more flat parts the names carry part labels, so the plain
// channels of a part called beauty are found through the word search.
std::optional<ExrBeauty> find_beauty(std::span<const std::string> channels,
                                     const std::vector<std::string>& layers,
                                     const std::vector<CryptomatteLayer>& cryptomattes) {
    if (auto rgb = find_rgb_channels(channels, "")) return *rgb;
    for (const std::string_view word : kBeautyWords) {
        // Compares the last component, so ViewLayer.Combined matches. Only the first such layer is
        // tried per word; if it lacks a colour, the search moves on to the next word.
        const auto layer = std::find_if(layers.begin(), layers.end(), [&](const std::string& l) {
            return equals_ascii_nocase(channel_component(l), word);
        });
        if (layer == layers.end()) continue;
        if (auto rgb = find_rgb_channels(channels, *layer)) return *rgb;
    }
    for (const std::string& layer : layers) {
        // The empty layer was tried at the start. Rank layers can hold R, G and B too, but those
        // are Cryptomatte ids and coverage, not colour.
        if (layer.empty() || is_rank_layer(layer, cryptomattes)) continue;
        if (auto rgb = find_rgb_channels(channels, layer)) return *rgb;
    }
    if (auto y = find_layer_channel(channels, "", "Y"))
        return ExrLuminanceBeauty{*y, find_layer_channel(channels, "", "A")};
    return std::nullopt;
}

// Runs two searches so that a real depth channel wins over mist wherever they stand in the file;
// the flag in the result tells the two apart. The component must be a capital Z, and for depth the
// layer must be empty or named like it: Z, ViewLayer.Depth.Z and depth_cam.Z match, mydepth.Z does
// not.
std::optional<ExrDepthPass> find_depth(std::span<const std::string> channels) {
    for (const std::string& name : channels) {
        if (channel_component(name) != "Z") continue;
        const std::string_view layer = channel_layer(name);
        const std::string own = base::ascii_lower(channel_component(layer));
        if (layer.empty() || own == "depth" || own.starts_with("depth_") || own.ends_with("_depth"))
            return ExrDepthPass{name, true};
    }
    for (const std::string& name : channels) {
        if (channel_component(name) == "Z" &&
            equals_ascii_nocase(channel_component(channel_layer(name)), "mist"))
            return ExrDepthPass{name, false};
    }
    return std::nullopt;
}

std::optional<ExrNormalPass> find_normal(std::span<const std::string> channels,
                                         const std::vector<std::string>& layers) {
    constexpr std::array<std::array<std::string_view, 3>, 2> kTriples = {
        {{"X", "Y", "Z"}, {"R", "G", "B"}}};
    for (const std::string& layer : layers) {
        const std::string_view own = channel_component(layer);
        // The last component has to contain normal, in any case, or be exactly a capital N.
        if (base::ascii_lower(own).find("normal") == std::string::npos && own != "N") continue;
        for (const auto& triple : kTriples) {
            auto x = find_layer_channel(channels, layer, triple[0]);
            auto y = find_layer_channel(channels, layer, triple[1]);
            auto z = find_layer_channel(channels, layer, triple[2]);
            if (x && y && z) return ExrNormalPass{std::move(*x), std::move(*y), std::move(*z)};
        }
    }
    return std::nullopt;
}

// Returns a row-major 3 by 3 matrix that camera_space_normals multiplies with a column vector.
// Translation is left out, since normals are directions. worldToCamera is preferred when both
// attributes exist.
std::optional<std::array<double, 9>> find_camera_rotation(const ExrPartHeader& header) {
    std::array<double, 9> r{};
    if (const auto m = header_matrix_attribute(header, "worldToCamera")) {
        for (int row = 0; row < 3; ++row) {
            // Transposes: r[1] comes from element 4. OpenEXR matrices are applied to row vectors
            // standing on their left, whereas the result here is applied to column vectors.
            for (int col = 0; col < 3; ++col) r[row * 3 + col] = (*m)[col * 4 + row];
        }
        return r;
    }
    if (const auto m = header_matrix_attribute(header, "cameraTransform")) {
        for (int row = 0; row < 3; ++row) {
            // Copies without transposing: r[1] comes from element 1. For a pure rotation this is
            // the inverse of what the branch above would make of the same numbers.
            for (int col = 0; col < 3; ++col) r[row * 3 + col] = (*m)[row * 4 + col];
        }
        return r;
    }
    return std::nullopt;
}

// The colour (not alpha) channel names of the beauty.
std::vector<std::string> beauty_colors(const std::optional<ExrBeauty>& beauty) {
    // Red, or Y for luminance, comes first; discover_exr_passes uses that entry to find the
    // beauty's part. Alpha is absent, so is_scalar_pass can still list it as a pass of its own.
    if (!beauty) return {};
    if (const auto* rgb = std::get_if<ExrRgbBeauty>(&*beauty)) return {rgb->r, rgb->g, rgb->b};
    return {std::get<ExrLuminanceBeauty>(*beauty).y};
}

// Works by exclusion, so the layout's depth, normal and Cryptomattes have to be filled in before
// the call, and the colours taken from a beauty already found.
bool is_scalar_pass(const std::string& name, const ExrPassLayout& layout,
                    const std::vector<std::string>& colors) {
    if (std::find(colors.begin(), colors.end(), name) != colors.end()) return false;
    if (layout.depth && layout.depth->channel == name) return false;
    if (layout.normal &&
        (layout.normal->x == name || layout.normal->y == name || layout.normal->z == name))
        return false;
    const std::string_view layer = channel_layer(name);
    for (const CryptomatteLayer& c : layout.cryptomattes) {
        if (c.name == layer) return false;
        for (const CryptomatteRank& rank : c.ranks) {
            if (rank.id_channel == name || rank.coverage_channel == name) return false;
        }
    }
    // The words are looked for anywhere in the layer path, part label included, so
    // ViewLayer.Vector.X is dropped.
    const std::string lower_layer = base::ascii_lower(layer);
    for (const std::string_view word : kVectorLayerWords) {
        if (lower_layer.find(word) != std::string::npos) return false;
    }
    const std::string component = base::ascii_lower(channel_component(name));
    // A colour channel is dropped here only when its layer has all three: mask.R on its own is
    // listed, diffuse.R beside diffuse.G and diffuse.B is not.
    if ((component == "r" || component == "g" || component == "b") &&
        find_rgb_channels(layout.channels, layer))
        return false;
    return !component.empty();
}

}  // namespace

// The result indexes the full header list, in order: with a deep part 0 and two flat parts after
// it, it is 1, 2.
std::vector<std::uint32_t> flat_part_indices(std::span<const ExrPartHeader> headers) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t p = 0; p < headers.size(); ++p) {
        if (!headers[p].deep) out.push_back(p);
    }
    return out;
}

std::string part_label(std::span<const ExrPartHeader> headers, std::uint32_t part) {
    if (part < headers.size() && headers[part].name) return latin1_text(*headers[part].name);
    return fmt::format("part{}", part);
}

std::vector<ExrChannelEntry> collect_channel_entries(std::span<const ExrPartHeader> headers) {
    const std::vector<std::uint32_t> flat = flat_part_indices(headers);
    std::vector<ExrChannelEntry> out;
    for (const std::uint32_t p : flat) {
        const std::string label = part_label(headers, p);
        for (const ExrHeaderChannel& c : headers[p].channels) {
            // The condition counts flat parts, so one flat part beside a deep one keeps its plain
            // names. The raw name is kept next to the qualified one, as it is what the part's own
            // header holds.
            out.push_back({flat.size() >= 2 ? qualify(label, c.name) : c.name, p, c.name});
        }
    }
    return out;
}

// The steps depend on each other: channel names first, then Cryptomattes, whose rank layers the
// beauty search skips, and the scalar passes last, as what the other searches have not claimed.
std::expected<ExrPassLayout, ImageIoError> discover_exr_passes(
    std::span<const ExrPartHeader> headers) {
    if (headers.empty()) return std::unexpected(exr_pass_detail("OpenEXR file with no parts"));
    const std::vector<std::uint32_t> flat = flat_part_indices(headers);
    if (flat.empty()) return std::unexpected(exr_pass_detail("OpenEXR file holds only deep data"));
    if (auto refused = refuse_unsupported_parts(headers, flat); !refused)
        return std::unexpected(std::move(refused.error()));

    ExrPassLayout layout;
    const std::vector<ExrChannelEntry> entries = collect_channel_entries(headers);
    for (const ExrChannelEntry& e : entries) layout.channels.push_back(e.qualified);

    for (const std::uint32_t p : flat) {
        const std::optional<std::string> label =
            flat.size() >= 2 ? std::optional(part_label(headers, p)) : std::nullopt;
        for (const std::string& id : cryptomatte_ids(headers[p])) {
            if (auto layer = build_cryptomatte_layer(headers[p], label, layout.channels, id))
                layout.cryptomattes.push_back(std::move(*layer));
        }
    }

    const std::vector<std::string> layers = layer_names(layout.channels);
    layout.beauty = find_beauty(layout.channels, layers, layout.cryptomattes);
    layout.depth = find_depth(layout.channels);
    layout.normal = find_normal(layout.channels, layers);

    // The first flat part stands in when there is no beauty. Otherwise its first colour decides:
    // if part 1 holds red, then window, chromaticities and camera are all read from part 1.
    layout.beauty_part = flat.front();
    const std::vector<std::string> colors = beauty_colors(layout.beauty);
    if (!colors.empty()) {
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e.qualified == colors.front();
        });
        if (entry != entries.end()) layout.beauty_part = entry->part;
    }
    const ExrPartHeader& shown = headers[layout.beauty_part];
    layout.display_width = shown.display_window.width;
    layout.display_height = shown.display_window.height;
    if (shown.chromaticities) {
        for (std::size_t i = 0; i < 8; ++i)
            layout.chromaticities.xy[i] = (*shown.chromaticities)[i];
    }
    layout.camera_rotation = find_camera_rotation(shown);

    for (const std::string& name : layout.channels) {
        if (is_scalar_pass(name, layout, colors)) layout.scalar_passes.push_back(name);
    }
    return layout;
}

std::expected<std::vector<ExrPartHeader>, ImageIoError> read_exr_headers(
    const std::filesystem::path& path) {
    auto source = ExrSource::open_file(path);
    if (!source) return std::unexpected(std::move(source.error()));
    std::array<std::uint8_t, 4> magic{};
    const auto got = source->read_at(0, magic);
    // A failed read, a file under 4 bytes and a wrong magic give three different errors. errno is
    // read straight after the failed call, before another one can overwrite it.
    if (!got) return std::unexpected(ImageIoError::io(IoError::from_errno(errno)));
    if (*got < magic.size()) return std::unexpected(ImageIoError::io(IoError::unexpected_eof()));
    const std::uint32_t value = std::uint32_t{magic[0]} | std::uint32_t{magic[1]} << 8 |
                                std::uint32_t{magic[2]} << 16 | std::uint32_t{magic[3]} << 24;
    if (value != kExrMagic) return std::unexpected(ImageIoError::unsupported());
    auto headers = read_exr_meta(*source);
    if (!headers)
        return std::unexpected(exr_pass_detail(fmt::format("OpenEXR header: {}", headers.error())));
    return std::move(*headers);
}

std::expected<ExrPassLayout, ImageIoError> inspect_exr_passes(const std::filesystem::path& path) {
    auto headers = read_exr_headers(path);
    if (!headers) return std::unexpected(std::move(headers.error()));
    auto layout = discover_exr_passes(*headers);
    if (!layout) return layout;
    load_sidecar_manifests(*layout, *headers, path);
    return layout;
}

// Splits at the last dot: ViewLayer.Combined.R gives ViewLayer.Combined, and channel_component of
// that gives Combined. The result is a view into name, so the caller must keep that string alive.
std::string_view channel_layer(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}

std::string_view channel_component(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

std::optional<std::string> find_layer_channel(std::span<const std::string> names,
                                              std::string_view layer, std::string_view suffix) {
    for (const std::string& name : names) {
        // The layer must match exactly, the suffix in any case: diffuse.r answers for R, but
        // Diffuse.R does not answer for layer diffuse. The first match in list order wins.
        if (channel_layer(name) == layer && equals_ascii_nocase(channel_component(name), suffix))
            return name;
    }
    return std::nullopt;
}

std::optional<ExrRgbBeauty> find_rgb_channels(std::span<const std::string> names,
                                              std::string_view layer) {
    auto r = find_layer_channel(names, layer, "R");
    auto g = find_layer_channel(names, layer, "G");
    auto b = find_layer_channel(names, layer, "B");
    if (!r || !g || !b) return std::nullopt;
    return ExrRgbBeauty{std::move(*r), std::move(*g), std::move(*b),
                        find_layer_channel(names, layer, "A")};
}

std::vector<std::string> layer_names(std::span<const std::string> names) {
    std::vector<std::string> out;
    for (const std::string& name : names) {
        const std::string_view layer = channel_layer(name);
        // Keeps the order of first appearance, which decides between equal candidates in
        // find_beauty and find_normal. Channels without a dot contribute the empty layer.
        if (std::find(out.begin(), out.end(), layer) == out.end()) out.emplace_back(layer);
    }
    return out;
}

std::vector<std::array<float, 3>> camera_space_normals(
    std::span<const float> xs, std::span<const float> ys, std::span<const float> zs,
    const std::optional<std::array<double, 9>>& rotation) {
    // Planes of different lengths are cut to the shortest, so the loop stays within all three.
    const std::size_t n = std::min({xs.size(), ys.size(), zs.size()});
    std::vector<std::array<float, 3>> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::array<double, 3> v = {xs[i], ys[i], zs[i]};
        if (rotation) {
            const auto& m = *rotation;
            v = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                 m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
        }
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // NaN fails the comparison too, so zero, tiny, NaN and infinite vectors all become 0, 0, 0
        // instead of being divided. For the rest y changes sign: without a rotation, 0, 3, 4 has
        // length 5 and gives 0, -0.6, 0.8.
        if (length > 0.000001 && !std::isinf(length)) {
            out[i] = {static_cast<float>(v[0] / length), static_cast<float>(-v[1] / length),
                      static_cast<float>(v[2] / length)};
        } else {
            out[i] = {0.0f, 0.0f, 0.0f};
        }
    }
    return out;
}

}  // namespace tervix::io
