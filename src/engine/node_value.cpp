/*
 * Answers size and identity questions about wire values through one visitor for both kinds, wraps
 * new buffers as shared constants, and looks up inputs by linear scan and sources by hash.
 */
#include "engine/node_value.h"

#include <limits>

#include "engine/numeric.h"

namespace tervix::engine {

namespace {
template <class Buffer>
std::uint64_t float_bytes(const Buffer& b) {
    // Counts the floats actually stored, not width times height: 16 floats give 64 bytes.
    return sat_mul(static_cast<std::uint64_t>(b.data.size()), 4);
}
}  // namespace

std::uint64_t value_byte_size(const NodeValue& value) {
    return std::visit([](const auto& p) { return float_bytes(*p); }, value);
}

std::uint64_t value_width(const NodeValue& value) {
    return std::visit([](const auto& p) { return p->width; }, value);
}

std::uint64_t value_height(const NodeValue& value) {
    return std::visit([](const auto& p) { return p->height; }, value);
}

// Identity is the address of the shared buffer object, so it is meaningful only while some holder
// keeps that buffer alive; a later buffer may reuse the address.
const void* value_buffer(const NodeValue& value) {
    return std::visit([](const auto& p) -> const void* { return p.get(); }, value);
}

NodeValue make_image_value(RgbaImage image) {
    return NodeValue{std::in_place_index<0>, std::make_shared<const RgbaImage>(std::move(image))};
}

NodeValue make_mask_value(MaskPlane mask) {
    return NodeValue{std::in_place_index<1>, std::make_shared<const MaskPlane>(std::move(mask))};
}

const InputEntry* find_input(const GatheredInputs& inputs, std::string_view name) {
    for (const auto& e : inputs)
        if (e.name == name) return &e;
    return nullptr;
}

// The pointer goes into the vector, so appending an entry can invalidate it.
InputEntry* find_input(GatheredInputs& inputs, std::string_view name) {
    for (auto& e : inputs)
        if (e.name == name) return &e;
    return nullptr;
}

const RegisteredSource* find_source(const SourceTable& sources, std::string_view key) {
    // An empty table is answered without hashing the key.
    if (sources.empty()) return nullptr;
    auto it = sources.find(key);
    return it == sources.end() ? nullptr : &it->second;
}

}  // namespace tervix::engine
