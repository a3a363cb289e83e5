// The catalogue as constant tables: one row per parameter declaration, one per port and one per
// node type, turned into owned `NodeType` records when a registry is built. Used only by the
// graph library's own sources.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "graph/param.h"
#include "graph/port.h"

namespace tervix::graph::types {

using Options = std::span<const std::string_view>;

enum class RowShape : std::uint8_t { Number, Boolean, Text, Choice };

// One parameter declaration.
struct ParamRow {
    std::string_view name{};
    RowShape shape = RowShape::Number;
    double number = 0.0;  // Number: default
    double min = 0.0;     // Number: nominal range
    double max = 0.0;
    bool flag = false;        // Boolean: default
    std::string_view text{};  // Text, Choice: default
    Options options{};        // Choice: allowed values in stored order
    bool strict = false;      // Choice: refuse values outside `options`
};

constexpr ParamRow num(std::string_view name, double def, double min, double max) {
    return {.name = name, .shape = RowShape::Number, .number = def, .min = min, .max = max};
}
constexpr ParamRow boolean(std::string_view name, bool def) {
    return {.name = name, .shape = RowShape::Boolean, .flag = def};
}
constexpr ParamRow text(std::string_view name, std::string_view def = {}) {
    return {.name = name, .shape = RowShape::Text, .text = def};
}
constexpr ParamRow choice(std::string_view name, std::string_view def, Options options) {
    return {.name = name, .shape = RowShape::Choice, .text = def, .options = options};
}
constexpr ParamRow strict_choice(std::string_view name, std::string_view def, Options options) {
    ParamRow row = choice(name, def, options);
    row.strict = true;
    return row;
}

struct PortRow {
    std::string_view name{};
    PortKind kind = PortKind::Image;
    bool optional = false;
};

// The most segments one type's parameter list is joined from.
inline constexpr std::size_t kMaxSegments = 4;

// One node type: its parameter list is the concatenation of `params` in order (shared groups
// are segments of their own, so every type that carries one carries the same rows).
struct TypeRow {
    std::string_view id{};
    std::string_view label{};
    std::array<std::span<const ParamRow>, kMaxSegments> params{};
    std::span<const PortRow> inputs{};
    std::span<const PortRow> outputs{};
};

// ---- Ports shared by many types ----

inline constexpr PortRow kImageIn[] = {{"in", PortKind::Image}};
inline constexpr PortRow kImageInMask[] = {{"in", PortKind::Image}, {"mask", PortKind::Mask, true}};
inline constexpr PortRow kImageInDepth[] = {{"in", PortKind::Image},
                                            {"depth", PortKind::Mask, true}};
inline constexpr PortRow kImageInMaskDepth[] = {
    {"in", PortKind::Image}, {"mask", PortKind::Mask, true}, {"depth", PortKind::Mask, true}};
inline constexpr PortRow kMaskIn[] = {{"in", PortKind::Mask}};
inline constexpr PortRow kOptionalMaskIn[] = {{"in", PortKind::Mask, true}};
inline constexpr PortRow kOptionalMaskInFg[] = {{"in", PortKind::Mask, true},
                                                {"fg", PortKind::Mask, true}};
inline constexpr PortRow kImageOut[] = {{"out", PortKind::Image}};
inline constexpr PortRow kMaskOut[] = {{"out", PortKind::Mask}};
inline constexpr PortRow kChannelOut[] = {{"out", PortKind::Channel}};

// ---- Option lists shared by several parameters ----

inline constexpr std::string_view kEdgesOptions[] = {"clamp", "transparent"};

// ---- Parameter groups shared by several types ----

// The eleven declarations of the layer-warp types; grid and shape warps take slices of it.
inline constexpr std::string_view kWarpSpaceOptions[] = {"frame", "picture"};
inline constexpr std::string_view kWarpKindOptions[] = {"auto", "grid", "shapes"};
inline constexpr ParamRow kWarpRows[] = {
    num("cols", 4, 1, 64),
    num("rows", 3, 1, 64),
    text("cols_u"),
    text("rows_v"),
    text("mesh", "[]"),
    text("lattice"),
    text("shapes", "[]"),
    choice("edges", "clamp", kEdgesOptions),
    choice("space", "frame", kWarpSpaceOptions),
    num("room", 25, 0, 100),
    choice("kind", "auto", kWarpKindOptions),
};

// Key colour that opens both chroma-key types.
inline constexpr ParamRow kKeyColorRows[] = {
    num("key_r", 0, 0, 1),
    num("key_g", 0.694, 0, 1),
    num("key_b", 0.251, 0, 1),
};

// Per-band weights of texture, clarity and dehaze (effect, then band: shadows, midtones,
// highlights, red, green, blue), after the three strengths of the colour and detail types.
inline constexpr ParamRow kDetailWeightRows[] = {
    num("texture_shadows", 100, 0, 200),    num("texture_midtones", 100, 0, 200),
    num("texture_highlights", 100, 0, 200), num("texture_red", 100, 0, 200),
    num("texture_green", 100, 0, 200),      num("texture_blue", 100, 0, 200),
    num("clarity_shadows", 100, 0, 200),    num("clarity_midtones", 100, 0, 200),
    num("clarity_highlights", 100, 0, 200), num("clarity_red", 100, 0, 200),
    num("clarity_green", 100, 0, 200),      num("clarity_blue", 100, 0, 200),
    num("dehaze_shadows", 100, 0, 200),     num("dehaze_midtones", 100, 0, 200),
    num("dehaze_highlights", 100, 0, 200),  num("dehaze_red", 100, 0, 200),
    num("dehaze_green", 100, 0, 200),       num("dehaze_blue", 100, 0, 200),
};

// Depth gating group of the mask makers with a `depth` input; its five middle rows are the depth
// levels group that closes the depth effects.
inline constexpr ParamRow kDepthGatingRows[] = {
    boolean("depth_on", false),          boolean("depth_invert", false),
    num("depth_black", 0, 0, 0.99),      num("depth_white", 1, 0.01, 1),
    num("depth_gamma", 1, 0.1, 10),      num("depth_black_soft", 0, 0, 100),
    num("depth_white_soft", 0, 0, 100),  boolean("depth_band", false),
    num("depth_center", 0.5, 0, 1),      num("depth_range", 0.1, 0, 0.5),
    num("depth_band_soft", 0.1, 0, 0.5),
};
inline constexpr std::span<const ParamRow> kDepthLevelsRows =
    std::span(kDepthGatingRows).subspan(2, 5);

// Region of interest, full form (every edge from 0 to 1).
inline constexpr ParamRow kRoiFullRows[] = {
    num("roi_x", 0, 0, 1),
    num("roi_y", 0, 0, 1),
    num("roi_w", 1, 0, 1),
    num("roi_h", 1, 0, 1),
};
// Region of interest, inset form (origin up to 0.95, size from 0.05).
inline constexpr ParamRow kRoiInsetRows[] = {
    num("roi_x", 0, 0, 0.95),
    num("roi_y", 0, 0, 0.95),
    num("roi_w", 1, 0.05, 1),
    num("roi_h", 1, 0.05, 1),
};

// ---- The catalogue, in build order ----

// Image source, tone and colour adjustments, detail, grain and crop.
std::span<const TypeRow> tone_types();
// Denoising, warps, sources, detail, mask filters and channel maths.
std::span<const TypeRow> filter_types();
// Masks, toning, print, tone profile and depth effects.
std::span<const TypeRow> mask_types();
// Flare, halation, inpainting, masks, colour and tone tools, paint.
std::span<const TypeRow> color_types();
// Retouching, fills and gradients, layer effects, blending, lens correction, filters, output.
std::span<const TypeRow> layer_types();

// ---- Packed form ----
//
// Each catalogue file writes its rows as above but keeps them packed: every text in one block of
// characters and every list in one array, rows holding places and counts instead of addresses. A
// table of addresses is relocated by every program at start, touching its pages whether or not the
// program ever builds a registry; the packed catalogue is plain constant data, unpacked into the
// rows above (their texts pointing into the block) by the first registry built.

struct PackedText {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct PackedParam {
    PackedText name;
    RowShape shape = RowShape::Number;
    double number = 0.0;
    double min = 0.0;
    double max = 0.0;
    bool flag = false;
    PackedText text;
    std::uint32_t first_option = 0;
    std::uint32_t options = 0;
    bool strict = false;
};

struct PackedPort {
    PackedText name;
    PortKind kind = PortKind::Image;
    bool optional = false;
};

struct PackedType {
    PackedText id;
    PackedText label;
    std::array<std::uint32_t, kMaxSegments> first_param{};
    std::array<std::uint32_t, kMaxSegments> params{};
    std::uint32_t first_input = 0;
    std::uint32_t inputs = 0;
    std::uint32_t first_output = 0;
    std::uint32_t outputs = 0;
};

struct CatalogueSizes {
    std::size_t types = 0;
    std::size_t params = 0;
    std::size_t options = 0;
    std::size_t ports = 0;
    std::size_t chars = 0;
};

template <CatalogueSizes S>
struct PackedCatalogue {
    std::array<PackedType, S.types> types{};
    std::array<PackedParam, S.params> params{};
    std::array<PackedText, S.options> options{};
    std::array<PackedPort, S.ports> ports{};
    std::array<char, S.chars> text{};
};

// (Index loops: g++ 12 refuses a range-for over an empty span member in constant evaluation.)
consteval CatalogueSizes catalogue_sizes(std::span<const TypeRow> rows) {
    CatalogueSizes s{.types = rows.size()};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TypeRow& row = rows[i];
        s.chars += row.id.size() + row.label.size();
        for (std::size_t k = 0; k < kMaxSegments; ++k) {
            s.params += row.params[k].size();
            for (std::size_t j = 0; j < row.params[k].size(); ++j) {
                const ParamRow& p = row.params[k][j];
                s.chars += p.name.size() + p.text.size();
                s.options += p.options.size();
                for (std::size_t o = 0; o < p.options.size(); ++o) s.chars += p.options[o].size();
            }
        }
        s.ports += row.inputs.size() + row.outputs.size();
        for (std::size_t j = 0; j < row.inputs.size(); ++j) s.chars += row.inputs[j].name.size();
        for (std::size_t j = 0; j < row.outputs.size(); ++j) s.chars += row.outputs[j].name.size();
    }
    return s;
}

template <CatalogueSizes S>
consteval PackedCatalogue<S> pack_catalogue(std::span<const TypeRow> rows) {
    PackedCatalogue<S> out{};
    std::uint32_t chars = 0;
    std::uint32_t params = 0;
    std::uint32_t options = 0;
    std::uint32_t ports = 0;
    const auto put = [&](std::string_view text) {
        const PackedText place{chars, static_cast<std::uint32_t>(text.size())};
        for (std::size_t c = 0; c < text.size(); ++c) out.text[chars++] = text[c];
        return place;
    };
    const auto put_ports = [&](std::span<const PortRow> list, std::uint32_t& first,
                               std::uint32_t& count) {
        first = ports;
        count = static_cast<std::uint32_t>(list.size());
        for (std::size_t j = 0; j < list.size(); ++j)
            out.ports[ports++] = {put(list[j].name), list[j].kind, list[j].optional};
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TypeRow& row = rows[i];
        PackedType& type = out.types[i];
        type.id = put(row.id);
        type.label = put(row.label);
        for (std::size_t k = 0; k < kMaxSegments; ++k) {
            type.first_param[k] = params;
            type.params[k] = static_cast<std::uint32_t>(row.params[k].size());
            for (std::size_t j = 0; j < row.params[k].size(); ++j) {
                const ParamRow& p = row.params[k][j];
                out.params[params++] = {.name = put(p.name),
                                        .shape = p.shape,
                                        .number = p.number,
                                        .min = p.min,
                                        .max = p.max,
                                        .flag = p.flag,
                                        .text = put(p.text),
                                        .first_option = options,
                                        .options = static_cast<std::uint32_t>(p.options.size()),
                                        .strict = p.strict};
                for (std::size_t o = 0; o < p.options.size(); ++o)
                    out.options[options++] = put(p.options[o]);
            }
        }
        put_ports(row.inputs, type.first_input, type.inputs);
        put_ports(row.outputs, type.first_output, type.outputs);
    }
    return out;
}

// The rows of a packed catalogue, their texts and lists pointing into its block and into the
// vectors here.
struct UnpackedCatalogue {
    std::vector<std::string_view> options;
    std::vector<ParamRow> params;
    std::vector<PortRow> ports;
    std::vector<TypeRow> types;
};

// A packed catalogue of any size, as unpack_catalogue reads it.
struct PackedCatalogueView {
    std::span<const PackedType> types;
    std::span<const PackedParam> params;
    std::span<const PackedText> options;
    std::span<const PackedPort> ports;
    std::string_view text;
};

UnpackedCatalogue unpack_catalogue(const PackedCatalogueView& packed);

// The packed form of a catalogue file's rows (used in constant evaluation only, so the rows with
// their addresses never reach the program).
template <const auto& rows>
inline constexpr auto kPackedCatalogue = pack_catalogue<catalogue_sizes(rows)>(rows);

// The catalogue file's rows, unpacked on the first call.
template <const auto& rows>
std::span<const TypeRow> unpacked_types() {
    constexpr const auto& packed = kPackedCatalogue<rows>;
    static const UnpackedCatalogue catalogue =
        unpack_catalogue({packed.types, packed.params, packed.options, packed.ports,
                          std::string_view(packed.text.data(), packed.text.size())});
    return catalogue.types;
}

// ---- Materialising ----

ParamSpec make_spec(const ParamRow& row);
std::vector<ParamSpec> make_specs(std::span<const ParamRow> rows);

}  // namespace tervix::graph::types
