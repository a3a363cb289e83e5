// The values that travel on wires between nodes, the gathered inputs of one node evaluation, and
// the table of already decoded source images that the caller hands to every render.
//
// Values are shared and never changed in place: passing a value on shares its buffer; a step
// that changes pixels makes a new buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/buffers.h"

namespace tervix::engine {

using SharedImage = std::shared_ptr<const RgbaImage>;
using SharedMask = std::shared_ptr<const MaskPlane>;

// The value on a wire: an image (variant index 0) or a mask (index 1). Never null.
using NodeValue = std::variant<SharedImage, SharedMask>;

// Null when the value is a mask (resp. an image).
inline const SharedImage* as_image(const NodeValue& v) {
    return std::get_if<SharedImage>(&v);
}
inline const SharedMask* as_mask(const NodeValue& v) {
    return std::get_if<SharedMask>(&v);
}

// Float count x 4; the largest u64 when the product does not fit.
std::uint64_t value_byte_size(const NodeValue& value);
// Width and height of the value's buffer.
std::uint64_t value_width(const NodeValue& value);
std::uint64_t value_height(const NodeValue& value);
// The buffer's identity (for "same buffer" tests and the budget's retained table).
const void* value_buffer(const NodeValue& value);

// Wraps a freshly made buffer as a shared value.
NodeValue make_image_value(RgbaImage image);
NodeValue make_mask_value(MaskPlane mask);

// One gathered input: the input port name and its value.
struct InputEntry {
    std::string name;
    NodeValue value;
};
// A node's gathered inputs, in the order of its input ports (entries the executor adds go last).
// Lookups take the first entry of a name.
using GatheredInputs = std::vector<InputEntry>;

// The first entry named `name`, or null.
const InputEntry* find_input(const GatheredInputs& inputs, std::string_view name);
InputEntry* find_input(GatheredInputs& inputs, std::string_view name);

// Hash of texts that also accepts string_view lookups.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// One decoded image handed to a render.
struct RegisteredSource {
    SharedImage image;
    // Chosen by whoever registers the image; enters cache keys, so a different image under the
    // same key must come with a different stamp.
    std::uint64_t stamp = 0;
    // For an entry under "<node>@depth": the depth input of the consumer is measured.
    bool measured = false;
};

// Keys: a source node's id; "<node>@<port>" for a planted output port; "<node>@normal" for a
// key light; a planted raster's `planted_as` text (or its node id). Read only during a render.
using SourceTable = TextMap<RegisteredSource>;

// The entry under the key, or null.
const RegisteredSource* find_source(const SourceTable& sources, std::string_view key);

}  // namespace tervix::engine
