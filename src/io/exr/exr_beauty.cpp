// Pictures of OpenEXR files: the beauty (with the fallbacks of renders whose beauty is black or
// missing) and named RGB layers, converted from the file's chromaticities.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/numeric.h"
#include "engine/parallel.h"
#include "io/color/chromaticity.h"
#include "io/exr/exr_decode.h"

namespace tervix::io {

namespace {

using ImageResult = std::expected<engine::RgbaImage, ImageIoError>;
using PlanesResult = std::expected<std::vector<ExrPlane>, ImageIoError>;


// The conversion to the target and whether it is exactly the identity.
struct Conversion {
    Matrix3 matrix;
    bool identity = false;
};

// Gives nothing when the file's chromaticities yield no matrix; both decoders report that as the
// degenerate error. The identity test is an exact comparison, so a matrix that is merely close to
// identity is still applied.
std::optional<Conversion> conversion_of(const ExrChromaticities& c, const WorkingSpace& target) {
    Chromaticities source;
    source.xy = c.xy;
    const auto matrix = chromaticities_to_target_matrix(source, target);
    if (!matrix) return std::nullopt;
    return Conversion{*matrix, *matrix == kIdentityMatrix3};
}

// One output pixel: colour divided by an alpha that is finite, above 1e-6 and not 1, then the
// matrix unless identity; alpha unchanged.
inline void store_pixel(float r, float g, float b, float alpha, const Matrix3& m, bool identity,
                        float* out) {
    // Undoes premultiplied alpha: a red of 0.25 at alpha 0.5 becomes 0.5. Where alpha is zero,
    // negative, tiny, NaN or infinite the colour stays as stored, which avoids a division that
    // would blow it up or wipe it out.
    if (alpha > 1e-6f && std::isfinite(alpha) && alpha != 1.0f) {
        r /= alpha;
        g /= alpha;
        b /= alpha;
    }
    // Skipping the matrix keeps the colour values exactly as they are, infinities included.
    if (identity) {
        out[0] = r;
        out[1] = g;
        out[2] = b;
    } else {
        apply_color_matrix(m, r, g, b, out);
    }
    out[3] = alpha;
}

// The same over an image that already holds the colour (channel 0, or 0 to 2) and, when
// has_alpha, the alpha (channel 3) of every pixel.
void convert_in_place(engine::RgbaImage& image, std::size_t color_planes, bool has_alpha,
                      const Matrix3& m, bool identity) {
    const std::uint64_t width = image.width;
    engine::parallel_rows(image.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i) {
            float* p = image.data.data() + i * 4;
            // The colour is read into locals first because store_pixel writes its result over the
            // same four floats.
            const float r = p[0];
            // A luminance picture has only channel 0 filled, so its value is repeated for green
            // and blue.
            const float g = color_planes == 3 ? p[1] : r;
            const float b = color_planes == 3 ? p[2] : r;
            // Without a file alpha, whatever channel 3 holds is ignored and the pixel becomes
            // opaque.
            store_pixel(r, g, b, has_alpha ? p[3] : 1.0f, m, identity, p);
        }
    });
}

// Whether any colour value of the image (channel 0, or 0 to 2) is non-zero (NaN counts).
bool any_non_zero_color(const engine::RgbaImage& image, std::size_t color_planes) {
    // Alpha is left out of the test, so an opaque black picture still counts as black. The scan
    // ends at the first lit value and runs to the end only for a black picture.
    const float* p = image.data.data();
    for (std::uint64_t i = 0; i < image.pixel_count(); ++i) {
        for (std::size_t c = 0; c < color_planes; ++c) {
            if (p[i * 4 + c] != 0.0f) return true;
        }
    }
    return false;
}

// The same test for separate planes. It looks at every plane it is given, so callers pass the
// colour planes without the alpha.
bool any_non_zero(std::span<const ExrPlane> planes) {
    for (const ExrPlane& plane : planes) {
        if (std::any_of(plane.data(), plane.data() + plane.size(),
                        [](float v) { return v != 0.0f; }))
            return true;
    }
    return false;
}

// A Cryptomatte preview: every value finite and within 0..1, at least one above 0.
bool is_preview(std::span<const ExrPlane> planes) {
    bool lit = false;
    for (const ExrPlane& plane : planes) {
        for (std::size_t i = 0; i < plane.size(); ++i) {
            const float v = plane.data()[i];
            // One NaN, infinite, negative or above-one sample rejects the whole set at once; a set
            // of zeros falls through and is rejected by `lit`.
            if (!std::isfinite(v) || v < 0.0f || v > 1.0f) return false;
            lit = lit || v > 0.0f;
        }
    }
    return lit;
}

// The names of an RGB set (alpha last when present).
std::vector<std::string> rgb_names(const ExrRgbBeauty& rgb) {
    // The order matters: users of these names take planes 0 to 2 as colour and plane 3 as alpha.
    std::vector<std::string> names = {rgb.r, rgb.g, rgb.b};
    if (rgb.a) names.push_back(*rgb.a);
    return names;
}

// Layers whose R, G, B the black-beauty fallback must not adopt.
std::vector<std::string_view> excluded_layers(const ExrPassLayout& layout) {
    // The list holds views, among them the names inside the layout, so it must not outlive the
    // layout.
    std::vector<std::string_view> out;
    // The beauty's own layer has already been found black, so decoding it again could not help.
    if (layout.beauty) {
        if (const auto* rgb = std::get_if<ExrRgbBeauty>(&*layout.beauty)) {
            out.push_back(channel_layer(rgb->r));
        } else {
            out.push_back(channel_layer(std::get<ExrLuminanceBeauty>(*layout.beauty).y));
        }
    }
    // Depth and normals are usually non-zero and would pass the black test, although they are data
    // and not a picture.
    if (layout.depth) out.push_back(channel_layer(layout.depth->channel));
    if (layout.normal) {
        for (const std::string* c : {&layout.normal->x, &layout.normal->y, &layout.normal->z})
            out.push_back(channel_layer(*c));
    }
    // Rank channels can sit in layers whose names differ from the Cryptomatte's own, such as
    // CryptoObject00 for CryptoObject, so both the name and the layer of every rank channel are
    // listed.
    for (const CryptomatteLayer& c : layout.cryptomattes) {
        out.push_back(c.name);
        for (const CryptomatteRank& rank : c.ranks) {
            out.push_back(channel_layer(rank.id_channel));
            out.push_back(channel_layer(rank.coverage_channel));
        }
    }
    return out;
}

// The colour planes (and alpha) a beauty decode settles on.
struct BeautyPlanes {
    // Colour planes first, then the alpha, if any, at index `colors`.
    std::vector<ExrPlane> planes;
    std::size_t colors = 3;
    bool alpha = false;
};

class BeautyDecode {
public:
    BeautyDecode(std::span<const std::uint8_t> bytes, std::span<const ExrPartHeader> headers,
                 const ExrPassLayout& layout, std::uint64_t reduction)
        : bytes_(bytes), headers_(headers), layout_(layout), reduction_(reduction) {}

    // Every search uses the same part and the same reduction, so the planes of any layer fit the
    // one output picture.
    PlanesResult channels(std::span<const std::string> names) const {
        return decode_exr_part_bytes(bytes_, headers_, layout_.beauty_part, names, reduction_);
    }

    // The first other RGB layer with a non-zero colour value, when the beauty came out black.
    std::expected<std::optional<BeautyPlanes>, ImageIoError> fallback_layer() const {
        const std::vector<std::string_view> excluded = excluded_layers(layout_);
        for (const std::string& layer : layer_names(layout_.channels)) {
            if (std::find(excluded.begin(), excluded.end(), layer) != excluded.end()) continue;
            const auto rgb = find_rgb_channels(layout_.channels, layer);
            if (!rgb) continue;
            // A candidate is decoded before it can be judged. Planes of a rejected layer are freed
            // at the end of the round, so only one candidate is held at a time.
            auto planes = channels(rgb_names(*rgb));
            if (!planes) return std::unexpected(std::move(planes.error()));
            // Only the three colour planes count; with the alpha included, an opaque black layer
            // would be adopted.
            if (any_non_zero(std::span(*planes).first(3)))
                return BeautyPlanes{std::move(*planes), 3, rgb->a.has_value()};
        }
        // Finding nothing is not an error: the callers then keep the black beauty.
        return std::nullopt;
    }

    // The first Cryptomatte layer whose red, green and blue form a preview.
    std::expected<std::optional<BeautyPlanes>, ImageIoError> display_rgb_layer() const {
        for (const CryptomatteLayer& c : layout_.cryptomattes) {
            std::vector<std::string> names;
            for (const auto& [letter, word] :
                 {std::pair{"r", "red"}, std::pair{"g", "green"}, std::pair{"b", "blue"}}) {
                // The one-letter channel name is tried first and the full word only when that is
                // missing.
                auto found = find_layer_channel(layout_.channels, c.name, letter);
                if (!found) found = find_layer_channel(layout_.channels, c.name, word);
                if (found) names.push_back(std::move(*found));
            }
            // A missing colour leaves fewer than three names and the layer is passed over. A
            // complete set is in red, green, blue order because the loop adds them that way.
            if (names.size() != 3) continue;
            auto planes = channels(names);
            if (!planes) return std::unexpected(std::move(planes.error()));
            // A preview is taken without alpha, so its pixels come out opaque.
            if (is_preview(*planes)) return BeautyPlanes{std::move(*planes), 3, false};
        }
        return std::nullopt;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::span<const ExrPartHeader> headers_;
    const ExrPassLayout& layout_;
    std::uint64_t reduction_;
};

// The beauty's channel names (colour, then alpha when it has one) and where each goes in a pixel.
struct BeautyNames {
    std::vector<std::string> names;
    // Runs parallel to `names`: entry i is the place of channel i in the four-float pixel.
    std::vector<std::uint8_t> pixel_channels;
    std::size_t colors = 3;
    bool alpha = false;
};

// A luminance beauty with alpha gives two names with pixel channels 0 and 3 and one colour; an RGB
// beauty without alpha gives three names with 0, 1 and 2.
BeautyNames beauty_names(const ExrBeauty& beauty) {
    BeautyNames out;
    std::optional<std::string> alpha;
    if (const auto* rgb = std::get_if<ExrRgbBeauty>(&beauty)) {
        out.names = {rgb->r, rgb->g, rgb->b};
        out.pixel_channels = {0, 1, 2};
        alpha = rgb->a;
    } else {
        const auto& luminance = std::get<ExrLuminanceBeauty>(beauty);
        out.names = {luminance.y};
        out.pixel_channels = {0};
        out.colors = 1;
        alpha = luminance.a;
    }
    if (alpha) {
        out.names.push_back(*alpha);
        out.pixel_channels.push_back(3);
        out.alpha = true;
    }
    return out;
}

// The beauty's planes: its own, a fallback layer's when its colour is all zero, a Cryptomatte
// preview's without a beauty; none: the placeholder.
std::expected<std::optional<BeautyPlanes>, ImageIoError> beauty_planes(
    const BeautyDecode& decode, const ExrPassLayout& layout) {
    // Without a beauty only the preview search applies, and its empty result leads to the
    // placeholder.
    if (!layout.beauty) return decode.display_rgb_layer();
    const BeautyNames wanted = beauty_names(*layout.beauty);
    BeautyPlanes own;
    own.colors = wanted.colors;
    own.alpha = wanted.alpha;
    auto planes = decode.channels(wanted.names);
    if (!planes) return std::unexpected(std::move(planes.error()));
    own.planes = std::move(*planes);
    // The other layers are decoded only when the beauty's colour is entirely zero, so an ordinary
    // file is decoded once.
    if (any_non_zero(std::span(own.planes).first(own.colors))) return own;
    auto adopted = decode.fallback_layer();
    if (!adopted) return std::unexpected(std::move(adopted.error()));
    if (*adopted) return std::move(**adopted);
    // No better layer was found, so the black beauty is returned with its own alpha.
    return own;
}

}  // namespace

ImageIoError degenerate_chromaticities_error() {
    return ImageIoError::unsupported_detail("OpenEXR chromaticities are degenerate");
}

// Writes all four channels of every pixel, so nothing of the picture's earlier content remains.
// The full-size fallback relies on this, as its picture already holds the black beauty. Each plane
// must have at least width x height samples.
void fill_rgba_from_planes(engine::RgbaImage& image, std::span<const ExrPlane> planes,
                           std::size_t color_planes, const ExrPlane* alpha, const Matrix3& m,
                           bool identity) {
    const float* p0 = planes[0].data();
    // With a single colour plane all three pointers name it, so the loop needs no separate grey
    // case.
    const float* p1 = color_planes == 3 ? planes[1].data() : p0;
    const float* p2 = color_planes == 3 ? planes[2].data() : p0;
    const float* a = alpha ? alpha->data() : nullptr;
    const std::uint64_t width = image.width;
    engine::parallel_rows(image.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i)
            store_pixel(p0[i], p1[i], p2[i], a ? a[i] : 1.0f, m, identity,
                        image.data.data() + i * 4);
    });
}

std::expected<ExrPassLayout, ImageIoError> inspect_exr_passes_bytes(
    std::span<const std::uint8_t> bytes) {
    auto headers = read_exr_meta(bytes);
    if (!headers)
        return std::unexpected(
            ImageIoError::unsupported_detail(fmt::format("OpenEXR header: {}", headers.error())));
    return discover_exr_passes(*headers);
}

ImageResult decode_exr_beauty(std::span<const std::uint8_t> bytes, const ExrPassLayout& layout,
                              const WorkingSpace& target, std::uint64_t reduction) {
    // A reduction of 0 is taken as 1, which means full size.
    const std::uint64_t r = std::max<std::uint64_t>(reduction, 1);
    const std::uint64_t width = exr_reduced_side(layout.display_width, r);
    const std::uint64_t height = exr_reduced_side(layout.display_height, r);
    std::uint64_t plane_count = 1;
    if (layout.beauty) {
        if (const auto* rgb = std::get_if<ExrRgbBeauty>(&*layout.beauty)) {
            plane_count = rgb->a ? 4 : 3;
        } else {
            plane_count = std::get<ExrLuminanceBeauty>(*layout.beauty).a ? 2 : 1;
        }
    }
    auto headers = read_exr_meta(bytes);
    if (!headers)
        return std::unexpected(
            ImageIoError::unsupported_detail(fmt::format("OpenEXR header: {}", headers.error())));
    // The layout comes from the caller and the headers are read anew from the bytes, so the part
    // index is checked before it is used.
    const std::uint64_t block = layout.beauty_part < headers->size()
                                    ? exr_largest_block_bytes((*headers)[layout.beauty_part])
                                    : 0;

    // Four channels of 4 bytes: 1920 x 1080 pixels take 33177600 bytes. A size that cannot be
    // computed ends the decode here.
    auto image_bytes = engine::buffer_byte_size(width, height, 4, 4);
    if (!image_bytes) return std::unexpected(std::move(image_bytes.error()));
    auto plane_bytes = engine::buffer_byte_size(width, height, plane_count, 4);
    if (!plane_bytes) return std::unexpected(std::move(plane_bytes.error()));
    std::uint64_t counts_bytes = 0;
    // Only a reduced decode is charged this additional 4 bytes per output pixel.
    if (r >= 2) {
        auto counts = engine::buffer_byte_size(width, height, 1, 4);
        if (!counts) return std::unexpected(std::move(counts.error()));
        counts_bytes = *counts;
    }
    // The doubling saturates, so a huge block size cannot wrap round to a small total. The file
    // bytes themselves are part of the sum.
    auto total = sum_working_bytes_5(*image_bytes, *plane_bytes, counts_bytes,
                                     engine::sat_mul(block, 2), bytes.size());
    if (!total) return std::unexpected(std::move(total.error()));
    // Reserved before the picture is created and held until the function returns, so the decodes
    // below run inside the reservation.
    auto scope = engine::reserve_memory_scoped(*total, kExrBeautyDecodeLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));

    auto image = engine::RgbaImage::try_create(width, height);
    if (!image) return std::unexpected(std::move(image.error()));
    // Worked out before any pixel is decoded, so unusable chromaticities fail without that work.
    const auto conversion = conversion_of(layout.chromaticities, target);
    if (!conversion) return std::unexpected(degenerate_chromaticities_error());

    const BeautyDecode decode(bytes, *headers, layout, r);
    // Reduced decodes and files without a beauty take the route through separate planes further
    // down.
    if (r == 1 && layout.beauty) {
        // Full size: the beauty's channels go straight into the picture and are converted there;
        // only a black beauty takes the planes of the fallback search.
        const BeautyNames wanted = beauty_names(*layout.beauty);
        auto read = decode_exr_part_into_image(bytes, *headers, layout.beauty_part, wanted.names,
                                               wanted.pixel_channels, *image);
        if (!read) return std::unexpected(std::move(read.error()));
        // The test sees the values as stored, before convert_in_place changes them, just as
        // beauty_planes tests its planes before conversion.
        if (!any_non_zero_color(*image, wanted.colors)) {
            auto adopted = decode.fallback_layer();
            if (!adopted) return std::unexpected(std::move(adopted.error()));
            if (*adopted) {
                const BeautyPlanes& layer = **adopted;
                // The layer's planes overwrite the black beauty and are converted in the same
                // pass, so convert_in_place must not run after this.
                fill_rgba_from_planes(*image, layer.planes, layer.colors,
                                      layer.alpha ? &layer.planes[layer.colors] : nullptr,
                                      conversion->matrix, conversion->identity);
                return std::move(*image);
            }
        }
        // Also reached when the beauty is black and no other layer was lit; the picture then stays
        // black and keeps its alpha.
        convert_in_place(*image, wanted.colors, wanted.alpha, conversion->matrix,
                         conversion->identity);
        return std::move(*image);
    }
    auto planes = beauty_planes(decode, layout);
    if (!planes) return std::unexpected(std::move(planes.error()));
    // Empty without an error means there was neither a beauty nor a usable preview. The caller
    // still gets a picture of the expected size, filled with one value.
    if (!*planes) {
        engine::parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) {
                for (std::uint64_t x = 0; x < width; ++x) image->set_pixel(x, y, kExrPlaceholder);
            }
        });
        return std::move(*image);
    }
    const BeautyPlanes& chosen = **planes;
    fill_rgba_from_planes(*image, chosen.planes, chosen.colors,
                          chosen.alpha ? &chosen.planes[chosen.colors] : nullptr,
                          conversion->matrix, conversion->identity);
    return std::move(*image);
}

// Decodes the beauty in linear sRGB, reduced by a whole factor so that its longer side comes down
// to about max_edge.
ImageResult decode_exr_bounded(std::span<const std::uint8_t> bytes, std::uint64_t max_edge) {
    auto layout = inspect_exr_passes_bytes(bytes);
    if (!layout) return std::unexpected(std::move(layout.error()));
    const std::uint64_t longer = std::max(layout->display_width, layout->display_height);
    // Division rounded up: a longer side of 4000 with max_edge 1500 gives 2 + 1 = 3, where 2 would
    // leave 2000 pixels. Adding the remainder test avoids the overflow that longer + max_edge - 1
    // could cause. A max_edge of 0 means no limit.
    const std::uint64_t reduction =
        max_edge != 0 && max_edge < longer ? longer / max_edge + (longer % max_edge != 0) : 1;
    return decode_exr_beauty(bytes, *layout, linear_srgb_space(), reduction);
}

// Reads one named layer at full size. Unlike the beauty decode it has no fallback: a black layer
// is returned black, and an unknown name is an error.
ImageResult decode_exr_rgb_layer(const std::filesystem::path& path, std::string_view layer) {
    auto layout = inspect_exr_passes(path);
    if (!layout) return std::unexpected(std::move(layout.error()));
    const auto rgb = find_rgb_channels(layout->channels, layer);
    if (!rgb)
        return std::unexpected(ImageIoError::unsupported_detail(
            fmt::format("the file has no RGB layer named '{}'", layer)));
    // Only the layer's own three or four channels are requested, and they are looked for in the
    // beauty part.
    auto planes = decode_exr_part(path, layout->beauty_part, rgb_names(*rgb));
    if (!planes) return std::unexpected(std::move(planes.error()));
    const auto conversion = conversion_of(layout->chromaticities, linear_srgb_space());
    if (!conversion) return std::unexpected(degenerate_chromaticities_error());
    auto image = engine::RgbaImage::try_create(layout->display_width, layout->display_height);
    if (!image) return std::unexpected(std::move(image.error()));
    // Plane 3 exists only when the layer has an alpha, which rgb_names puts last; otherwise the
    // null pointer makes the picture opaque.
    fill_rgba_from_planes(*image, *planes, 3, rgb->a ? &(*planes)[3] : nullptr, conversion->matrix,
                          conversion->identity);
    return std::move(*image);
}

}  // namespace tervix::io
