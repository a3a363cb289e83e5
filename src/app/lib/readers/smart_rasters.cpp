/*
 * Works out which cached rasters a saved document refers to, what their files are called and how
 * much disk they take. collect_smart_ids visits the document's objects, collect_node picks the
 * nodes that use rasters, and their text parameters become 64-bit ids in the caller's set.
 * smart_raster_file turns an id into a name that the name tests accept. Both usage totals share
 * one directory walk and differ only in the name test.
 */
#include "app/lib/readers/smart_rasters.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "app/lib/frame/names.h"
#include "base/fnv.h"
#include "base/json_walk.h"
#include "base/text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBakedPointerPrefix = "baked:";

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Needs a character that is_hex_digit accepts; anything else falls through to the last line and
// gives a meaningless number. 'F' gives 5 + 10 = 15.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// A node parameter: "textParams" when it holds the key (even a value of another kind, which
// then reads as no text), else "params"; none when neither is text.
const std::string* node_text(const json::JsonValue& node, std::string_view key) {
    if (const json::JsonValue* text_params = node.find("textParams")) {
        if (const json::JsonValue* value = text_params->find(key)) return value->if_string();
    }
    const json::JsonValue* params = node.find("params");
    const json::JsonValue* value = params != nullptr ? params->find(key) : nullptr;
    return value != nullptr ? value->if_string() : nullptr;
}

// A "baked:" pointer adds its number; any other text (empty, another source) refers to no raster.
std::expected<void, std::string> add_baked_pointer(const std::string* text,
                                                   std::set<std::uint64_t>& ids) {
    if (text == nullptr || !text->starts_with(kBakedPointerPrefix)) return {};
    std::string_view digits = std::string_view(*text).substr(kBakedPointerPrefix.size());
    // Kept with its sign and zeros for the error message, since `digits` may lose its sign below.
    const std::string_view written = digits;
    // One plus sign is dropped; a second one or a minus then fails the digit test.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // A number that fits in 64 bits: at most 16 digits after any leading zeros.
    const std::string_view significant =
        digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    // `digits` is tested for emptiness, not `significant`: "baked:0" has no significant digit yet
    // is id 0, while "baked:" is refused. all_of alone would accept the empty text.
    const bool valid =
        !digits.empty() && std::ranges::all_of(digits, is_hex_digit) && significant.size() <= 16;
    std::uint64_t value = 0;
    if (valid) {
        // Four bits a digit, highest first: "baked:+001F" leaves "1F", so 1, then 16 | 15 = 31.
        // Sixteen digits just fill the 64 bits, so none is shifted out.
        for (char c : significant) value = (value << 4) | static_cast<std::uint64_t>(hex_value(c));
    }
    if (!valid)
        return std::unexpected(fmt::format("invalid baked selection pointer: baked:{}",
                                           base::utf8_lossy(std::string(written))));
    ids.insert(value);
    return {};
}

// An object without a text "type", or of another type, adds nothing and is no error, so any object
// of a document may be passed in.
std::expected<void, std::string> collect_node(const json::JsonValue& node,
                                              std::set<std::uint64_t>& ids) {
    const json::JsonValue* type_value = node.find("type");
    const std::string* type = type_value != nullptr ? type_value->if_string() : nullptr;
    if (type == nullptr) return {};
    if (*type == "tervix.inpaint") {
        const std::string* fill = node_text(node, "fill_id");
        // Inpaint ids are hashes of text, so an empty text must be skipped or it would add a hash
        // of nothing.
        if (fill != nullptr && !fill->empty()) ids.insert(base::fnv1a64(*fill));
        return {};
    }
    if (*type != "tervix.selection_mask" && *type != "tervix.brush_mask") return {};
    // The frozen base selection is read before either pointer is taken.
    const std::string* frozen_matte = nullptr;
    // Declared outside the block because `frozen_matte` points into it and is used in the last
    // line.
    std::optional<json::JsonValue> frozen;
    if (const std::string* base = node_text(node, "base_selection"); base && !base->empty()) {
        auto parsed = json::parse_json_value(*base);
        if (!parsed) {
            return std::unexpected(
                fmt::format("invalid frozen selection: {}", parsed.error().text()));
        }
        frozen = std::move(*parsed);
        if (const json::JsonValue* matte = frozen->find("matte_id")) {
            frozen_matte = matte->if_string();
        }
    }
    // A bad pointer on the node itself ends the work before the frozen one is added; a null
    // `frozen_matte` adds nothing.
    if (auto added = add_baked_pointer(node_text(node, "matte_id"), ids); !added) return added;
    return add_baked_pointer(frozen_matte, ids);
}

}  // namespace

namespace {

// 16 hexadecimal digits (either case) and ".png".
bool is_raster_png_name(std::string_view name) {
    // The length is tested first, so begin() + 16 stays within the name.
    return name.size() == 20 && name.ends_with(".png") &&
           std::all_of(name.begin(), name.begin() + 16, is_hex_digit);
}

}  // namespace

bool is_smart_raster_name(std::string_view name) {
    if (name == "exportdepth-next.f32") return true;
    // 12 characters of prefix, one digit and 4 of suffix make 17, so the digit is at index 12, as
    // in "exportdepth-3.f32".
    if (name.size() == 17 && name.starts_with("exportdepth-") && name.ends_with(".f32")) {
        return name[12] >= '0' && name[12] <= '9';
    }
    return is_raster_png_name(name);
}

fs::path smart_raster_file(const fs::path& folder, std::uint64_t id) {
    return folder / (hex16(id) + ".png");
}

fs::path smart_mask_source_path(const fs::path& vision, std::uint64_t id) {
    const fs::path kept = smart_raster_file(vision / kSmartInputsName, id);
    std::error_code ec;
    // The error code keeps exists from throwing; a failed lookup counts as absent. The fallback
    // path is returned without a check that it exists.
    if (fs::exists(kept, ec)) return kept;
    return smart_raster_file(vision / kSmartMasksName, id);
}

std::expected<void, std::string> collect_smart_ids(const json::JsonValue& document,
                                                   std::set<std::uint64_t>& ids) {
    std::expected<void, std::string> outcome;
    json::for_each_object(document, [&](const json::JsonValue& object) {
        // Each visit overwrites `outcome`, so the walk must stop at the first false for the
        // failure to reach the caller.
        outcome = collect_node(object, ids);
        return outcome.has_value();
    });
    return outcome;
}


namespace {

// Wider than is_smart_raster_name: "exportdepth-10.f32" counts here but not there.
bool is_depth_slot_like_name(std::string_view name) {
    return (name.starts_with("exportdepth-") && name.ends_with(".f32") && name.size() >= 16) ||
           is_raster_png_name(name);
}

// (files, bytes) of the folder's entries whose name `counts`; sizes come from the listing.
std::pair<std::uint64_t, std::uint64_t> usage_of(const fs::path& folder,
                                                 bool (*counts)(std::string_view)) {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::error_code ec;
    fs::directory_iterator walk(folder, ec);
    // An error while listing ends the loop, and the totals so far are returned.
    for (; !ec && walk != fs::directory_iterator(); walk.increment(ec)) {
        if (!counts(walk->path().filename().native())) continue;
        // A separate code, so that one unreadable size does not end the walk through `ec`.
        std::error_code size_ec;
        const std::uintmax_t size = walk->file_size(size_ec);
        ++files;
        if (!size_ec) bytes += size;
    }
    return {files, bytes};
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> raster_usage(const fs::path& folder) {
    return usage_of(folder, &is_depth_slot_like_name);
}

std::pair<std::uint64_t, std::uint64_t> smart_raster_usage(const fs::path& folder) {
    return usage_of(folder, &is_smart_raster_name);
}


std::optional<CachedDepthRaster> reusable_depth_raster(std::optional<CachedDepthRaster> cached,
                                                       std::uint32_t width, std::uint32_t height) {
    // Both sides must match: a 640 x 480 raster does not serve for 480 x 640, though it holds as
    // many values.
    if (!cached || cached->width != width || cached->height != height) return std::nullopt;
    return cached;
}

}  // namespace tervix::app
